// A few runs of the real authoring dialog under the display, driven from a second thread of
// the test program as a user's keyboard would drive it: the dialog's composed line, its
// refusal without an accepted runner version, and its conversation with the runner.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "dialogs/CKELlinkDlgWrapper.h"
#include "frame/com/object.h"
#include "frame/resource.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_shell.h"
#include "standins/virtual_clock.h"

namespace pontis::test {
namespace {

using standins::RunnerClassRegistration;
using standins::ShellClassRegistration;
using standins::StandinHost;

constexpr wchar_t kVersionKey[] = L"SOFTWARE\\Vantix\\Kovrin\\CurrentVersion";

// The installed runner's version for the life of the object; null: no value at all.
class InstalledVersion {
 public:
  explicit InstalledVersion(const wchar_t* version) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVersionKey);
    if (!version) return;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                   static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  ~InstalledVersion() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVersionKey); }
};

// Waits for the visible dialog titled title and runs steps on it from a second thread.
class DialogDriver {
 public:
  DialogDriver(const wchar_t* title, std::function<void(HWND)> steps)
      : thread_([title, steps] {
          for (int i = 0; i < 200; ++i) {
            HWND dialog = FindWindowW(L"#32770", title);
            if (dialog && IsWindowVisible(dialog)) {
              steps(dialog);
              return;
            }
            Sleep(25);
          }
        }) {}
  ~DialogDriver() { thread_.join(); }

 private:
  std::thread thread_;
};

// Moves the focus as Tab would (the dialog's own thread does it, so focus messages follow).
void Focus(HWND dialog, int id) { SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE); }
void Type(HWND dialog, int id, const wchar_t* text) {
  Focus(dialog, id);
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}
void SelectRow(HWND dialog, int row) {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(GetDlgItem(dialog, IDC_PARAMETERS), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}
void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class DialogSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, runners_.status());
    ASSERT_EQ(S_OK, shell_.status());
    ASSERT_EQ(S_OK, CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IZorShowDialog, dialog_.receive_void()));
    ASSERT_EQ(S_OK, dialog_.query(IID_IKELlinkDlgWrapper2, &wrapper_));
  }
  std::wstring Line() {
    Bstr line;
    EXPECT_EQ(S_OK, wrapper_->GetScriptLine(line.receive()));
    return line.str();
  }

  RunnerClassRegistration runners_{1};
  ShellClassRegistration shell_;
  StandinHost host_;
  ComPtr<IZorShowDialog> dialog_;
  ComPtr<IKELlinkDlgWrapper2> wrapper_;
};

TEST_F(DialogSmoke, TestFormComposesTheTypedValuesAsLiterals) {
  InstalledVersion version(L"8.2.0.0");
  ASSERT_EQ(S_OK, wrapper_->SetCallType(typeRunTest));
  ASSERT_EQ(S_OK, dialog_->AttachRack(host_.rack_unknown()));
  // The runner object is made by the dialog: configure each one as it is made.
  runners_.created();
  {
    DialogDriver driver(L"Call to Kovrin Test", [this](HWND dialog) {
      runners_.created().back()->state().test_params = L"a\tb";
      Type(dialog, IDC_PATH, L"C:\\Work\\Login");
      Focus(dialog, IDC_PARAMETERS);  // leaving the path asks the runner for the parameters
      SelectRow(dialog, 1);
      Type(dialog, IDC_VALUE, L"say \"b\"");
      SelectRow(dialog, 0);
      Type(dialog, IDC_VALUE, L"a");
      Press(dialog, IDOK);
    });
    EXPECT_EQ(S_OK, dialog_->ShowDialog());
  }
  EXPECT_EQ(L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\", \"say \"\"b\"\"\"", Line());
  ASSERT_EQ(1u, runners_.created().size());
  EXPECT_EQ(1u, runners_.created().back()->log().Count("GetTestParams"));
  const VARIANT* folder = host_.options().Find(L"LastKovrinOpenFolder");
  ASSERT_NE(nullptr, folder);
  EXPECT_EQ(L"C:\\Work\\", std::wstring(BstrView(V_BSTR(folder))));
}

TEST_F(DialogSmoke, FunctionFormCancelKeepsTheEarlierLine) {
  InstalledVersion version(L"9.0.0.0");
  ASSERT_EQ(S_OK, wrapper_->SetCallType(typeCallFunc));
  ASSERT_EQ(S_OK, dialog_->AttachRack(host_.rack_unknown()));
  {
    DialogDriver driver(L"Call to Kovrin Function", [](HWND dialog) {
      Type(dialog, IDC_PATH, L"C:\\Lib\\util");
      Type(dialog, IDC_FUNCTION, L"f");
      Focus(dialog, IDC_PARAMETERS);  // no runner window: the fifteen placeholders
      SelectRow(dialog, 0);
      Type(dialog, IDC_VALUE, L"1");
      Press(dialog, IDOK);
    });
    EXPECT_EQ(S_OK, dialog_->ShowDialog());
  }
  EXPECT_EQ(L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\"", Line());
  EXPECT_EQ(1u, shell_.shell().log().Count("ShellMessageBox"));  // message 152, once
  {
    DialogDriver driver(L"Call to Kovrin Function", [](HWND dialog) { Press(dialog, IDCANCEL); });
    EXPECT_EQ(S_FALSE, dialog_->ShowDialog());
  }
  EXPECT_EQ(L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\"", Line());
}

TEST_F(DialogSmoke, RefusedVersionsNeverShowTheDialog) {
  const wchar_t* kRefused[] = {nullptr, L"7.00.0.0", L"8.1.0.0"};
  ASSERT_EQ(S_OK, dialog_->AttachRack(host_.rack_unknown()));
  for (const wchar_t* refused : kRefused) {
    InstalledVersion version(refused);
    shell_.shell().log().Clear();
    EXPECT_EQ(S_FALSE, dialog_->ShowDialog()) << (refused ? "version" : "no version");
    ASSERT_EQ(1u, shell_.shell().log().Count("ShellMessageBox"));
    EXPECT_EQ(L"Please install Kovrin 8.2 or a later version.", shell_.shell().log().calls()[0].args[1]);
  }
  EXPECT_EQ(L"", Line());
}

TEST(DialogSmokeRunner, FunctionFormWaitsForAStartingRunnerAndReleasesIt) {
  InstalledVersion version(L"8.2.0.0");
  ShellClassRegistration shell;
  auto runner = standins::StandinRunner::Create(1);
  RunnerClassRegistration runners(runner);
  runner->SetWindowShown(true);
  runner->state().status[1] = L"";  // up, but not yet ready
  runner->state().starting = 1;
  runner->state().function_params = L"x\ty";
  runner->OnCall("IsStarting", [&](const standins::Call&) {
    if (runner->log().Count("IsStarting") == 3) runner->state().starting = 0;
  });
  standins::VirtualClock clock;
  StandinHost host;
  ComPtr<IZorShowDialog> dialog;
  ASSERT_EQ(S_OK, CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IZorShowDialog, dialog.receive_void()));
  ComPtr<IKELlinkDlgWrapper2> wrapper;
  ASSERT_EQ(S_OK, dialog.query(IID_IKELlinkDlgWrapper2, &wrapper));
  ASSERT_EQ(S_OK, wrapper->SetCallType(typeCallFunc));
  ASSERT_EQ(S_OK, dialog->AttachRack(host.rack_unknown()));
  {
    DialogDriver driver(L"Call to Kovrin Function", [](HWND dialog) {
      Type(dialog, IDC_PATH, L"C:\\Lib\\util");
      Type(dialog, IDC_FUNCTION, L"f");
      Focus(dialog, IDC_PARAMETERS);
      SelectRow(dialog, 1);
      SendMessageW(GetDlgItem(dialog, IDC_TYPE), CB_SETCURSEL, 2, 0);
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_TYPE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_TYPE)));
      Type(dialog, IDC_VALUE, L"3");
      SelectRow(dialog, 0);
      Type(dialog, IDC_VALUE, L"1");
      Press(dialog, IDOK);
    });
    EXPECT_EQ(S_OK, dialog->ShowDialog());
  }
  Bstr line;
  EXPECT_EQ(S_OK, wrapper->GetScriptLine(line.receive()));
  EXPECT_EQ(L"y = \"3\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\", y", line.str());
  EXPECT_EQ(3u, runner->log().Count("IsStarting"));
  EXPECT_EQ(2u, clock.sleeps());
  const standins::Call* load = runner->log().Find("LoadModule");
  ASSERT_NE(nullptr, load);
  EXPECT_EQ(L"C:\\\\Lib\\\\util", load->args[0]);
  EXPECT_EQ(1u, runner->log().Count("ReleaseRunner"));
  EXPECT_EQ(0u, shell.shell().log().Count("ShellMessageBox"));
  runner->SetWindowShown(false);
}

}  // namespace
}  // namespace pontis::test
