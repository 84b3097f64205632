// A few runs of the real authoring dialog under the display, driven from a second thread of
// the test program as a user's keyboard would drive it: the dialog's composed line, its
// refusal without an accepted runner version, and its conversation with the runner.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "dialogs/CKELlinkDlgWrapper.h"
#include "frame/resource.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_shell.h"
#include "standins/virtual_clock.h"
#include "support/com/object.h"

namespace pontis::test {
namespace {

using standins::RunnerClassRegistration;
using standins::ShellClassRegistration;
using standins::StandinHost;

constexpr wchar_t kVersionKey[] = L"SOFTWARE\\Vantix\\Kovrin\\CurrentVersion";

// The installed runner's version for the life of the object: a text value, or a value of
// another registry type, or the key without the value, or no key at all.
class InstalledVersion {
 public:
  explicit InstalledVersion(const wchar_t* version) {
    if (version) Write(REG_SZ, version, static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
  }
  InstalledVersion(DWORD type, const void* data, DWORD size) { Write(type, data, size); }
  ~InstalledVersion() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVersionKey); }

 private:
  void Write(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (data) RegSetValueExW(key, L"Version", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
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

// Cancels the dialog titled title if it shows up before the object goes, so that a test of
// a dialog that must not open cannot hang.
class DialogCanceller {
 public:
  explicit DialogCanceller(const wchar_t* title)
      : thread_([this, title] {
          while (!done_) {
            HWND dialog = FindWindowW(L"#32770", title);
            if (dialog && IsWindowVisible(dialog)) {
              cancelled_ = true;
              PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
              return;
            }
            Sleep(10);
          }
        }) {}
  ~DialogCanceller() {
    done_ = true;
    thread_.join();
  }
  bool cancelled() const { return cancelled_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> cancelled_{false};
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
  const DWORD number = 902;
  const wchar_t asBytes[] = L"9.0.0.0";  // a good text, stored as binary data
  const std::wstring tooLong(20, L'9');  // over the buffer of 19 characters and the terminator
  struct Case {
    const char* name;
    bool key;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"no key", false, REG_SZ, nullptr, 0},
      {"no value", true, REG_SZ, nullptr, 0},
      {"7.00.0.0", true, REG_SZ, L"7.00.0.0", sizeof(L"7.00.0.0")},
      {"8.1.0.0", true, REG_SZ, L"8.1.0.0", sizeof(L"8.1.0.0")},
      {"a number", true, REG_DWORD, &number, sizeof(number)},
      {"binary data", true, REG_BINARY, asBytes, sizeof(asBytes)},
      {"longer than the buffer", true, REG_SZ, tooLong.c_str(), static_cast<DWORD>((tooLong.size() + 1) * 2)},
  };
  ASSERT_EQ(S_OK, dialog_->AttachRack(host_.rack_unknown()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVersionKey);
    std::optional<InstalledVersion> version;
    if (c.key) version.emplace(c.type, c.data, c.size);
    shell_.shell().log().Clear();
    {
      DialogCanceller canceller(L"Call to Kovrin Test");
      EXPECT_EQ(S_FALSE, dialog_->ShowDialog());
      EXPECT_FALSE(canceller.cancelled()) << "the dialog was shown";
    }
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
