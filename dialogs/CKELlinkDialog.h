#pragma once
// The authoring dialog in its two forms: the test call (template 240) and the function call
// (template 241, for call type 1). The user names a test or a compiled module, fills the
// values of the parameters or arguments the runner reports and confirms; OK composes the
// host script line that the dialog wrapper hands to the host.

#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_rules.h"
#include "dialogs/modal_dialog.h"
#include "engine/contracts/host.h"
#include "engine/contracts/runner.h"
#include "support/com/owners.h"

namespace pontis {

class CKELlinkDialog : public ModalDialog {
 public:
  // archeonManager is shared (a reference of the dialog's own); rack is not owned: the host
  // keeps it alive while the dialog is shown. callType 1 is the function call form; any other
  // value the test call form.
  CKELlinkDialog(IArcheonManager* archeonManager, IObjectRack* rack, long callType, HWND parent = nullptr);
  // Releases a runner the dialog waited for (ReleaseRunner), then its references.
  ~CKELlinkDialog() override;

  INT_PTR DoModal() { return ModalDialog::DoModal(m_hParent); }
  // The script line composed by OK.
  std::wstring GetScriptLine() const { return m_strScriptLine; }

 protected:
  bool OnMessageTable(UINT message, UINT code, UINT id) override;
  void DoDataExchange(DataExchange& dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override { ComposeScriptLine(); }
  // Creates the dialog's own runner object and checks the installed runner's version;
  // refuses the window (message 132) when either fails.
  int OnCreate() override;

  // OK: composes the script line and ends the dialog, or shows why not and stays open.
  void ComposeScriptLine();
  // The list's rows with their directions, trailing rows without a value dropped.
  std::vector<ParameterRow> ReadParameterList();
  // The host's Archeon connection; false (texts untouched) without a manager or answer.
  bool GetArcheonConnection(std::wstring* server, std::wstring* domain, std::wstring* project, std::wstring* user,
                            std::wstring* password);

  // One row per tab-separated name, values empty; the Name and Value edits emptied and
  // disabled.
  void FillParameterList(const std::wstring& names);
  std::wstring GetTestParamNames();
  std::wstring GetFunctionArgNames();
  // True when the runner is ready for calls; waits up to seven polls for one starting.
  bool WaitForOpenRunner();
  void RefreshParameters();

  bool BrowseForTest();
  // save false: loads the remembered folders into *fileSystem and *archeon (each only when
  // the host has one); save true: stores the folders of the non-empty paths given.
  bool RememberFolders(std::wstring* fileSystem, std::wstring* archeon, bool save);
  // True only when the host positively reports that it is not connected.
  bool IsArcheonDisconnected();
  void WarnIfArcheonDisconnected();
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
  // Puts text into the Value edit without taking it for the user's change of the value.
  void ShowValueText(const std::wstring& text);
  int ShowMessage(UINT id, UINT style, std::initializer_list<std::wstring_view> values = {});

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
  IObjectRack* m_spRack = nullptr;  // not owned
  std::wstring m_strScriptLine;
  long m_nCallType = 0;
  BOOL m_bRunMinimized = TRUE;

  HWND m_hParent = nullptr;
  bool m_bShowingValue = false;  // the dialog itself is writing the Value edit
};

}  // namespace pontis
