// Messages through the host shell service and the system's box when it is absent, and the
// host's installation folder kept once the service has named it. The system's box is a
// real window: these cases need a display.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "standins/standin_shell.h"
#include "support/com/owners.h"
#include "support/host_message.h"

namespace pontis::test {
namespace {

using standins::Call;
using standins::ShellClassRegistration;

std::string Utf8(const std::wstring& text) { return standins::Utf8(text); }

TEST(HostMessage, ServiceShowsTheMessageWithItsFixedArguments) {
  ShellClassRegistration registration;
  ASSERT_EQ(registration.status(), S_OK);
  standins::StandinShell& shell = registration.shell();
  // Both counts are read before any message, so the comparison at the end shows that every
  // reference taken during the three calls was given back.
  const long refsBefore = shell.ref_count();
  const long factoryRefsBefore = registration.factory().ref_count();

  shell.state().button = IDCANCEL;
  EXPECT_EQ(ShowHostMessage(L"Line one\nline two", MB_ICONEXCLAMATION), IDCANCEL);
  shell.state().button = IDOK;
  EXPECT_EQ(ShowHostMessage(L"Done.", MB_ICONINFORMATION, L"Open Kovrin Report"), IDOK);
  // An empty caption still counts as one: the service receives it as it is, whereas the caption
  // omitted in the first call is logged as (null).
  EXPECT_EQ(ShowHostMessage(L"", 0, L""), IDOK);

  // Numbers are logged in decimal, so MB_ICONEXCLAMATION (0x30) reads 48 and MB_ICONINFORMATION
  // (0x40) reads 64.
  const std::vector<Call> expected = {
      {"ShellMessageBox", {L"0", L"Line one\nline two", L"48", L"0", L"-1", L"(null)"}},
      {"ShellMessageBox", {L"0", L"Done.", L"64", L"0", L"-1", L"Open Kovrin Report"}},
      {"ShellMessageBox", {L"0", L"", L"0", L"0", L"-1", L""}},
  };
  EXPECT_EQ(shell.log().calls(), expected) << shell.log().Render();
  // A factory and an instance of their own for each call, both let go before it returns.
  EXPECT_EQ(registration.factory().log().calls(),
            std::vector<Call>(3, Call{"CreateInstance", {standins::GuidText(IID_IHostShell)}}));
  EXPECT_EQ(shell.ref_count(), refsBefore);
  EXPECT_EQ(registration.factory().ref_count(), factoryRefsBefore);
}

TEST(HostMessage, ServiceThatWritesNoButtonGivesMinusOne) {
  ShellClassRegistration registration;
  registration.shell().state().button.reset();
  EXPECT_EQ(ShowHostMessage(L"text", 0), -1);
  // Its HRESULT is not looked at either.
  registration.shell().SetResult("ShellMessageBox", E_FAIL);
  registration.shell().state().button = IDNO;
  EXPECT_EQ(ShowHostMessage(L"text", 0), IDNO);
  EXPECT_EQ(registration.shell().log().Count("ShellMessageBox"), 2u);
}

// The system's message box of this process as a helper thread finds it: its text, whether
// it has an owner, and the button the helper pressed.
struct SeenBox {
  bool found = false;
  std::wstring text;
  // Starts true so that a box never examined cannot pass for one without an owner.
  bool owned = true;
};

// Presses a button of a message box that blocks the calling thread. The helper thread starts with
// the object, polls for the box, records it in seen_ and posts the click; Seen waits for that and
// returns the record. Construct it before the call that shows the box, because that call returns
// only after the press.
class BoxCloser {
 public:
  // The title is captured as a bare pointer and read on the helper thread, so its text must
  // outlive the object.
  BoxCloser(const wchar_t* title, int button) : thread_([this, title, button] { Run(title, button); }) {}
  ~BoxCloser() {
    // A test that leaves before Seen still owns the thread, and destroying a joinable std::thread
    // ends the program.
    if (thread_.joinable()) thread_.join();
  }
  SeenBox Seen() {
    // The join also makes the helper's writes to seen_ visible here without a lock. Call Seen
    // once: a second join on the same thread throws.
    thread_.join();
    return seen_;
  }

 private:
  void Run(const wchar_t* title, int button) {
    // 200 tries with 50 ms between them give the box about ten seconds to appear; after that found
    // stays false.
    for (int tries = 0; tries < 200 && !seen_.found; ++tries) {
      // #32770 is the window class of system dialogs, message boxes among them. The search covers
      // other programs' windows too, hence the process check below.
      HWND box = FindWindowW(L"#32770", title);
      DWORD process = 0;
      if (box) GetWindowThreadProcessId(box, &process);
      if (box && process == GetCurrentProcessId() && IsWindowVisible(box)) {
        seen_.found = true;
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));  // the box's text control
        seen_.text = text;
        seen_.owned = GetWindow(box, GW_OWNER) != nullptr;
        // Posted, so the helper does not wait for the box to handle it. The low word carries the
        // button, as in a real click: IDCANCEL gives a wParam of 2, since BN_CLICKED is 0.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
        return;
      }
      Sleep(50);
    }
  }

  SeenBox seen_;
  // Declared after seen_, because members are built in order and the thread may write seen_ as
  // soon as it starts.
  std::thread thread_;
};

TEST(HostMessage, WithoutTheServiceTheSystemBoxShowsIt) {
  struct Case {
    const wchar_t* caption;  // as the caller gives it
    const wchar_t* title;    // as the box shows it
    UINT style;
    int button;              // pressed, and answered
  } cases[] = {
      {nullptr, L"Orvale", MB_ICONINFORMATION, IDOK},
      {L"Open Kovrin Report", L"Open Kovrin Report", MB_OKCANCEL, IDCANCEL},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    BoxCloser closer(cases[i].title, cases[i].button);
    EXPECT_EQ(ShowHostMessage(L"Unable to start Kovrin", cases[i].style, cases[i].caption), cases[i].button);
    const SeenBox seen = closer.Seen();
    ASSERT_TRUE(seen.found) << "no box titled " << Utf8(cases[i].title);
    EXPECT_EQ(seen.text, L"Unable to start Kovrin");
    EXPECT_FALSE(seen.owned);
  }
}

TEST(HostMessage, ServiceThatCannotBeCreatedFallsBackToTheSystemBox) {
  ShellClassRegistration registration;
  // The class is registered here and only making the instance fails, unlike the test above, which
  // registers nothing.
  registration.factory().SetResult("CreateInstance", E_OUTOFMEMORY);
  BoxCloser closer(L"Orvale", IDOK);
  EXPECT_EQ(ShowHostMessage(L"Cannot start Kovrin.", MB_ICONEXCLAMATION), IDOK);
  const SeenBox seen = closer.Seen();
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.text, L"Cannot start Kovrin.");
  EXPECT_EQ(registration.factory().log().Count("CreateInstance"), 1u);
  EXPECT_EQ(registration.shell().log().Count("ShellMessageBox"), 0u);
}

// The folder is kept for the module's life, so every case starts from a forgotten one.
class HostMessageInstallationDir : public ::testing::Test {
 protected:
  void SetUp() override { ForgetInstallationDir(); }
  void TearDown() override { ForgetInstallationDir(); }
};

TEST_F(HostMessageInstallationDir, AskedUntilKnownThenKept) {
  // The old text shows that a failed call empties the string rather than leaving it as it was.
  std::wstring folder = L"stale";
  EXPECT_FALSE(GetInstallationDir(&folder)) << "no service";
  EXPECT_EQ(folder, L"");

  ShellClassRegistration registration;
  standins::StandinShell& shell = registration.shell();
  struct Unusable {
    const char* name;
    Variant value;
    HRESULT hr;
  } unusable[] = {
      {"nothing", Variant(), S_OK},
      {"a number", Variant::FromLong(5), S_OK},
      {"an empty text", Variant::FromText(L""), S_OK},
      {"a failure that still wrote a folder", Variant::FromText(L"C:\\Wrong"), E_FAIL},
  };
  shell.state().value_despite_failure = true;
  for (size_t i = 0; i < std::size(unusable); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << unusable[i].name);
    shell.state().installation_dir = std::move(unusable[i].value);
    shell.SetResult("GetShellValue", unusable[i].hr);
    folder = L"stale";
    EXPECT_FALSE(GetInstallationDir(&folder));
    EXPECT_EQ(folder, L"");
  }
  // Four unusable answers, four questions: none of these failures is remembered.
  EXPECT_EQ(shell.log().Count("GetShellValue"), std::size(unusable)) << "asked again while none is known";

  shell.SetResult("GetShellValue", S_OK);
  shell.state().installation_dir = Variant::FromText(L"C:\\Program Files\\Zentrik");
  EXPECT_TRUE(GetInstallationDir(&folder));
  EXPECT_EQ(folder, L"C:\\Program Files\\Zentrik");
  EXPECT_EQ(*shell.log().Last("GetShellValue"), (Call{"GetShellValue", {L"Installation Dir"}}));

  // The answer is changed so that asking the service again would show up as D:\Elsewhere.
  shell.state().installation_dir = Variant::FromText(L"D:\\Elsewhere");
  const size_t asked = shell.log().Count("GetShellValue");
  const size_t created = registration.factory().log().Count("CreateInstance");
  folder.clear();
  EXPECT_TRUE(GetInstallationDir(&folder));
  EXPECT_EQ(folder, L"C:\\Program Files\\Zentrik");
  EXPECT_EQ(shell.log().Count("GetShellValue"), asked) << "answered from the kept folder";
  EXPECT_EQ(registration.factory().log().Count("CreateInstance"), created) << "the service is not even created";
  EXPECT_FALSE(GetInstallationDir(nullptr));
}

}  // namespace
}  // namespace pontis::test
