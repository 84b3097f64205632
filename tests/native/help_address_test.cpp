/*
 * Pins the exact help topic address built from a folder and a page name; a trailing backslash on
 * the folder is not folded.
 */
#include "support/help_address.h"

#include <gtest/gtest.h>

namespace pontis {
namespace {

TEST(HelpTopicAddressTest, Cases) {
  EXPECT_EQ(L"C:\\Inst\\Help\\GeneralHelp.chm::\\MainUsersGuide.chm::\\KEL_Link.htm",
            HelpTopicAddress(L"C:\\Inst", L"KEL_Link.htm"));
  EXPECT_EQ(L"C:\\Inst\\\\Help\\GeneralHelp.chm::\\MainUsersGuide.chm::\\KEL_Link_Call_Func.htm",
            HelpTopicAddress(L"C:\\Inst\\", L"KEL_Link_Call_Func.htm"));
}

}  // namespace
}  // namespace pontis
