#pragma once
// The authoring dialog in its two forms: the test call (template 240) and the function call
// (template 241, for call type 1). The user names a test or a compiled module, fills the
// values of the parameters or arguments the runner reports and confirms; OK composes the
// host script line that the dialog wrapper hands to the host.

#include <windows.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_rules.h"
#include "dialogs/modal_dialog.h"
#include "engine/contracts/host.h"
#include "engine/contracts/runner.h"
#include "engine/trace/call_watch.h"
#include "support/com/owners.h"

namespace pontis {

class CKELlinkDialog : public ModalDialog {
 public:
  // archeonManager and rack are shared: the dialog takes a reference of its own to each, so
  // that a host that lets its rack go while the dialog is up cannot take it from under OK.
  // callType 1 is the function call form; any other value the test call form.
  // trace: the dialog's own runner object is traced too (support/trace.h). answerGrace: the
  // grace of the bound of its runner calls (engine/trace/call_watch.h).
  CKELlinkDialog(IArcheonManager* archeonManager, IObjectRack* rack, long callType, bool trace = false,
                 DWORD answerGrace = ReadAnswerGraceSeconds(), HWND parent = nullptr);
  // Releases a runner the dialog waited for (ReleaseRunner), then its references.
  ~CKELlinkDialog() override;

  INT_PTR DoModal() { return ModalDialog::DoModal(m_hParent); }
  // The script line composed by OK.
  std::wstring GetScriptLine() const { return m_strScriptLine; }

 protected:
  bool OnMessageTable(UINT message, UINT code, UINT id) override;
  void DoDataExchange(DataExchange& dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // Creates the dialog's own runner object and checks the installed runner's version;
  // refuses the window (message 132) when either fails.
  int OnCreate() override;
  // A new runner object of the dialog's own, behind its watched view (and traced view), in
  // place of the one it had; null when none can be created (the rows are then placeholders).
  void ConnectToRunner();
  // When the watch ended the runner at the bound of one of its calls: message 174, and a new
  // runner object for what comes next. Called where the runner's answers have been used.
  void TellIfRunnerEnded();

  // OK: composes the script line and ends the dialog, or shows why not and stays open. Rows
  // read for another path, module or function than the one typed now are read again first;
  // when that changes them (or shows a message) the dialog stays open and says so, with the
  // focus on the first value. After a refusal the focus goes to what is missing or wrong.
  void ComposeScriptLine();
  // The comment block of an Archeon item, after its existence check; false (message 146 or
  // 155 shown, the focus on the path) when the host does not find it.
  bool ComposeCommentBlock(std::wstring* commentBlock);
  // The message of a line not composed, and the focus to what the author must mend.
  void TellWhyNotComposed(ScriptLineOutcome outcome, const std::vector<ParameterRow>& rows, size_t failedRow,
                          size_t earlierRow);
  // The list's rows with their directions, trailing rows without a value dropped.
  std::vector<ParameterRow> ReadParameterList();
  // Every row of the list with its direction (a test call's are all in).
  std::vector<ParameterRow> ListRows();
  // The host's Archeon connection; false (texts untouched) without a manager or answer.
  bool GetArcheonConnection(std::wstring* server, std::wstring* domain, std::wstring* project, std::wstring* user,
                            std::wstring* password);

  // Where a path leads: the file system, an Archeon item (the host connected, or unable to
  // say), or an Archeon item while the host reports that it is not connected.
  enum class PathPlace { kFileSystem, kArcheon, kArcheonDisconnected };
  // How the function form's runner stood when it was asked for the rows: ready (the rows are
  // what it named, or placeholders it gave for the module or function), its window closed,
  // or not ready (busy, still starting after the wait, or ended at its bound). The rows of
  // the last two are placeholders that stand for names the runner could not give.
  enum class RunnerState { kReady, kWindowClosed, kNotReady };

  // One row per entry, with its value and, in the function form, its type; the row editors
  // emptied and disabled.
  void FillParameterList(const std::vector<ParameterRow>& rows);
  // The fields already hold the controls' contents; place is where m_strPath leads.
  std::wstring GetTestParamNames(PathPlace place);
  // *runner: how the runner stood (kReady also when it was not asked). mayWait: as for
  // WaitForOpenRunner.
  std::wstring GetFunctionArgNames(bool mayWait, RunnerState* runner);
  // kReady when the runner is ready for calls. mayWait: a runner still starting is waited
  // for, up to seven polls; without it, its status alone decides.
  RunnerState WaitForOpenRunner(bool mayWait);
  // Reads the rows of the form for the path (and function) now typed, the test form's
  // parameters (with the warning of a disconnected host) or the function form's arguments;
  // each row keeps what was typed for its name in this dialog, on any earlier list too. True
  // when the author has something new to see: other names, or a message.
  bool RefreshRows();
  // True when the rows must be read again: they were read for another path (or module or
  // function) than the fields hold, they are the placeholders of a runner that was not open
  // or not ready, or they were read for an Archeon test while the host, connected now, was not.
  bool RowsAreStale();
  // The rows were read for the path (and function) the fields hold.
  bool RowsReadForTheseTexts() const;

  bool BrowseForTest();
  // save false: loads the remembered folders into *fileSystem and *archeon (each only when
  // the host has one); save true: stores the folders of the non-empty paths given.
  bool RememberFolders(std::wstring* fileSystem, std::wstring* archeon, bool save);
  // Stores the folder of a chosen or confirmed path, as the Archeon folder or the file-system
  // one; the answer is not looked at.
  void RememberFolderOf(const std::wstring& path, bool archeon);
  // True only when the host positively reports that it is not connected.
  bool IsArcheonDisconnected();
  // Where path leads, disconnected being the host's answer.
  static PathPlace PlaceOf(const std::wstring& path, bool disconnected);
  // The same, asking the host about its connection only for an Archeon path.
  PathPlace PlaceOf(const std::wstring& path);
  // Moves the controls' contents into the fields and shows message 126 for an Archeon path
  // while the host is not connected; answers where the path leads (the host asked once).
  PathPlace WarnIfArcheonDisconnected();
  // The caller has found the host not disconnected.
  bool DownloadArcheonTest(const std::wstring& path, std::wstring* localPath);

  // Handlers of the message table.
  void OnPathLeft();
  void OnFunctionNameLeft();
  void OnBrowse();
  void OnValueChanged();
  void OnHelp();
  void OnRunnerNotice();
  void OnRowChanged();
  void OnListClicked();
  void OnTypeChanged();

 private:
  static const MessageEntry<CKELlinkDialog> kMessageTable[];

  bool IsFunctionForm() const noexcept { return m_nCallType == 1; }
  // Empties and disables the Name and Value edits and, in the function form, the Type box.
  void ClearRowEditors();
  // Selects the row and moves the focus to control, or to the Type box when control is
  // disabled (the Value edit of an out argument).
  void FocusRow(int row, int control);
  // The keyboard focus to a control, through the dialog, so that the default button and the
  // edit's selection follow.
  void FocusControl(HWND control);
  // After OK read the rows again: the line of text that says so, the focus on the first value.
  void ShowRowsReadAgain();
  // Empties the line of text that says the rows were read again: they are read anew.
  void ClearRowsNotice();
  // After message 130: the focus to the empty path or function name, or to the row.
  void FocusMissing(size_t failedRow);
  // Puts text into the Value edit without taking it for the user's change of the value.
  void ShowValueText(const std::wstring& text);
  // Shows a message of the string table. While it is up (a box of the system's, without an
  // owner, leaves the dialog usable) the dialog's buttons and refreshes do nothing, so that
  // nothing is composed twice and no second message comes.
  int ShowMessage(UINT id, UINT style, std::initializer_list<std::wstring_view> values = {});
  // True when the focus has gone to OK or Cancel (a click on one moves the focus first), so
  // that an edit's loss of focus refreshes nothing: Cancel reads nothing, and OK reads rows
  // that are stale itself and shows them (as after Enter) before it composes anything.
  bool FocusGoesToOkOrCancel() const;

  ComboBox m_comboType;
  HWND m_editName = nullptr;
  HWND m_editValue = nullptr;
  HWND m_editPath = nullptr;
  std::wstring m_strFuncName;
  ListView m_listParams;
  std::wstring m_strPath;
  BOOL m_bCloseApp = FALSE;
  bool m_bRunnerAttached = false;
  bool m_bRunnerNoticeShown = false;
  ComPtr<IArcheonManager> m_spArcheonManager;
  ComPtr<IRunnerAutomation> m_spRunner;
  // The watch over m_spRunner's calls: bounded by the fixed call time-out plus the grace.
  std::shared_ptr<CRunnerWatch> m_spRunnerWatch;
  ComPtr<IObjectRack> m_spRack;
  std::wstring m_strScriptLine;
  long m_nCallType = 0;
  BOOL m_bRunMinimized = TRUE;

  HWND m_hParent = nullptr;
  bool m_bTrace = false;
  DWORD m_nAnswerGrace = 0;
  bool m_bShowingValue = false;    // the dialog itself is writing the Value edit
  bool m_bShowingMessage = false;  // a message of the dialog is up
  bool m_bNoticePending = false;   // the runner notice waits for the message that is up
  unsigned m_nMessagesShown = 0;   // messages of the dialog so far, to see whether a refresh showed one
  // What the rows were last read for.
  struct RowsSource {
    std::wstring path;      // the path (test form), the module (function form)
    std::wstring function;  // function form
    RunnerState runner = RunnerState::kReady;  // function form
    bool archeonOffline = false;  // an Archeon test while the host said it was not connected
  };
  RowsSource m_rowsSource;
  // The value and direction typed for each name of every list this dialog read
  // (RememberTypedRows): the rows of a list read anew take them.
  std::vector<ParameterRow> m_typedRows;
};

}  // namespace pontis
