/*
 * Joins folder, outer help file, inner help file and topic into one address, without checking that
 * they exist.
 */
#include "support/help_address.h"

namespace pontis {

std::wstring HelpTopicAddress(std::wstring_view installationFolder, std::wstring_view topic) {
  std::wstring address(installationFolder);
  address += L"\\Help";
  address += L"\\";
  address += L"GeneralHelp.chm::\\";
  address += L"MainUsersGuide.chm";
  address += L"::\\";
  address += topic;
  return address;
}

}  // namespace pontis
