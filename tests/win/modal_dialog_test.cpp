// The modal-dialog layer: what its modal loop answers when the window is refused or cannot
// be made at all, which the dialog wrapper turns into S_FALSE or E_FAIL.

#include <windows.h>

#include <gtest/gtest.h>

#include "dialogs/modal_dialog.h"
#include "frame/resource.h"

namespace pontis::test {
namespace {

class ProbeDialog : public ModalDialog {
 public:
  ProbeDialog(UINT templateId, int creationAnswer) : ModalDialog(templateId), creationAnswer_(creationAnswer) {}
  int creations = 0;
  int initialisations = 0;

 protected:
  int OnCreate() override {
    ++creations;
    return creationAnswer_;
  }
  BOOL OnInitDialog() override {
    ++initialisations;
    EndDialog(IDCANCEL);
    return TRUE;
  }

 private:
  int creationAnswer_;
};

TEST(ModalDialog, RefusedAndFailedWindowsAreTold) {
  struct Case {
    const char* name;
    UINT templateId;
    int creationAnswer;
    INT_PTR end;
    bool refused;
    int creations, initialisations;
  } cases[] = {
      {"accepted", IDD_TEST_CALL, 0, IDCANCEL, false, 1, 1},
      {"refused at creation", IDD_TEST_CALL, -1, -1, true, 1, 0},
      {"no such template", 9999, 0, -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeDialog dialog(c.templateId, c.creationAnswer);
    EXPECT_EQ(c.end, dialog.DoModal(nullptr));
    EXPECT_EQ(c.refused, dialog.refused());
    EXPECT_EQ(c.creations, dialog.creations);
    EXPECT_EQ(c.initialisations, dialog.initialisations);
  }
}

}  // namespace
}  // namespace pontis::test
