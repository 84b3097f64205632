#include "dialogs/CKELlinkDialog.h"

#include <commctrl.h>

#include "engine/contracts/archeon_path.h"
#include "engine/contracts/parameter_names.h"
#include "engine/contracts/rack_objects.h"
#include "engine/contracts/result_codes.h"
#include "engine/contracts/runner_window.h"
#include "engine/trace/traced_runner.h"
#include "engine/trace/watched_runner.h"
#include "support/resource_ids.h"
#include "support/clock.h"
#include "support/help.h"
#include "support/host_message.h"
#include "support/module.h"
#include "support/registry_key.h"
#include "support/text_format.h"

namespace pontis {
namespace {

constexpr DWORD kAllContexts = 23;  // CLSCTX_ALL: in-process, handler, local and remote server
static_assert(kAllContexts == CLSCTX_ALL, "the runner object is created in any context");

constexpr wchar_t kRunnerVersionKey[] = L"SOFTWARE\\Vantix\\Kovrin\\CurrentVersion";
constexpr wchar_t kRunnerVersionValue[] = L"Version";
constexpr DWORD kRunnerVersionBytes = 40;  // at most 19 characters and the terminator

constexpr int kStartingPolls = 7;
// WaitForOpenRunner sleeps this long after each poll that finds the runner still starting, so
// seven such polls hold the caller for about seven seconds.
constexpr std::uint32_t kStartingPollMs = 1000;

// Every file of the test but its db, exp, chklist and debug folders.
constexpr wchar_t kDownloadFilter[] = L"*,-r db\\*.*,-r exp\\*.*,-r chklist\\*.*,-r debug\\*.*";

// RememberFolders reads and writes the host's options under these two names. Changing a name loses
// the folder already stored under it.
constexpr wchar_t kLastFolderOption[] = L"LastKovrinOpenFolder";
constexpr wchar_t kLastArcheonFolderOption[] = L"LastKovrinArcheonOpenFolder";

// The host's open dialog is set up with these values; their meaning is the host's.
constexpr long kOpenDialogKind = 1;
// The whole array of this length goes to InitOpenDialog. BrowseForTest sets its first three
// values, and the language fills the other 46 with zeros.
constexpr long kOpenDialogValueCount = 49;
constexpr short kOpenDialogFlags = 18;

constexpr wchar_t kTestHelpTopic[] = L"KEL_Link.htm";
constexpr wchar_t kFunctionHelpTopic[] = L"KEL_Link_Call_Func.htm";

constexpr UINT kExclamation = MB_OK | MB_ICONEXCLAMATION;  // 0x30
constexpr UINT kInformation = MB_OK | MB_ICONINFORMATION;  // 0x40

// These indexes serve both for inserting the columns and for reading the cells. The type column
// exists only in the function form, so code that touches it checks IsFunctionForm first.
constexpr int kColumnName = 0;
constexpr int kColumnValue = 1;
constexpr int kColumnType = 2;

// The installed runner's version as the registry holds it; false when the key or the value
// cannot be read within the buffer, and when the value is not a text (a number or binary
// data is no version text). Of several texts (REG_MULTI_SZ) the first is the version.
bool ReadRunnerVersion(std::wstring* version) {
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunnerVersionKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return false;
  wchar_t buffer[kRunnerVersionBytes / sizeof(wchar_t)] = {};
  // Goes in as the buffer's size and comes back as the size of the data. A longer value makes the
  // query fail with ERROR_MORE_DATA, which is answered with false and not with a cut version.
  DWORD bytes = kRunnerVersionBytes;
  DWORD type = REG_NONE;
  const LONG read =
      RegQueryValueExW(key.get(), kRunnerVersionValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) return false;
  // Registry text need not end in a terminator, so the scan is bounded by the bytes returned as
  // well as by the first null. For "12.5" stored with its terminator, bytes is 10, the bound is 5
  // and the scan stops at length 4.
  size_t length = 0;
  while (length < bytes / sizeof(wchar_t) && buffer[length] != L'\0') ++length;
  version->assign(buffer, length);
  return true;
}

}  // namespace

// One table serves both forms, so handlers that differ between them test IsFunctionForm
// themselves. The runner notice is no control's message: the dialog posts it to itself with code
// 0, which is why its entry has that code. OK and Cancel are not listed because they arrive
// through the OnOK and OnCancel overrides.
const MessageEntry<CKELlinkDialog> CKELlinkDialog::kMessageTable[] = {
    {WM_COMMAND, EN_KILLFOCUS, IDC_PATH, &CKELlinkDialog::OnPathLeft},
    {WM_COMMAND, EN_KILLFOCUS, IDC_FUNCTION, &CKELlinkDialog::OnFunctionNameLeft},
    {WM_COMMAND, BN_CLICKED, IDC_BROWSE, &CKELlinkDialog::OnBrowse},
    {WM_COMMAND, EN_CHANGE, IDC_VALUE, &CKELlinkDialog::OnValueChanged},
    {WM_COMMAND, BN_CLICKED, IDHELP, &CKELlinkDialog::OnHelp},
    {WM_COMMAND, 0, IDC_RUNNER_NOTICE, &CKELlinkDialog::OnRunnerNotice},
    {WM_NOTIFY, LVN_ITEMCHANGED, IDC_PARAMETERS, &CKELlinkDialog::OnRowChanged},
    {WM_NOTIFY, NM_CLICK, IDC_PARAMETERS, &CKELlinkDialog::OnListClicked},
    {WM_COMMAND, CBN_SELCHANGE, IDC_TYPE, &CKELlinkDialog::OnTypeChanged},
};

CKELlinkDialog::CKELlinkDialog(IArcheonManager* archeonManager, IObjectRack* rack, long callType, bool trace,
                               DWORD answerGrace, HWND parent)
    : ModalDialog(callType == 1 ? IDD_FUNCTION_CALL : IDD_TEST_CALL),
      m_spArcheonManager(archeonManager),
      m_spRack(rack),
      m_nCallType(callType),
      m_hParent(parent),
      m_bTrace(trace),
      m_nAnswerGrace(answerGrace) {}

CKELlinkDialog::~CKELlinkDialog() {
  // The flag is set only when WaitForOpenRunner saw a starting runner become ready by polling. A
  // runner that was ready at the first question is therefore not released here. The call has to be
  // made in this body, while m_spRunner still holds its reference.
  if (m_bRunnerAttached && m_spRunner) {
    long stillHeld = 0;
    m_spRunner->ReleaseRunner(&stillHeld);
  }
}

bool CKELlinkDialog::OnMessageTable(UINT message, UINT code, UINT id) {
  return RunMessageTable(this, kMessageTable, message, code, id);
}

// Runs for both directions of UpdateData and binds the control handles as it goes. In the test
// form m_comboType and m_strFuncName keep their initial state.
void CKELlinkDialog::DoDataExchange(DataExchange& dx) {
  dx.Control(IDC_NAME, &m_editName);
  dx.Control(IDC_VALUE, &m_editValue);
  dx.Control(IDC_PATH, &m_editPath);
  HWND list = nullptr;
  dx.Control(IDC_PARAMETERS, &list);
  m_listParams = ListView(list);
  dx.Text(IDC_PATH, &m_strPath);
  dx.Check(IDC_RUN_MINIMIZED, &m_bRunMinimized);
  dx.Check(IDC_CLOSE_APP, &m_bCloseApp);
  if (IsFunctionForm()) {
    dx.Text(IDC_FUNCTION, &m_strFuncName);
    HWND combo = nullptr;
    dx.Control(IDC_TYPE, &combo);
    m_comboType = ComboBox(combo);
  }
}

int CKELlinkDialog::OnCreate() {
  ConnectToRunner();
  std::wstring version;
  if (!m_spRunner || !ReadRunnerVersion(&version) || !IsAcceptedRunnerVersion(version)) {
    ShowMessage(IDS_INSTALL_LATER_KOVRIN, kExclamation);
    return -1;
  }
  return 0;
}

void CKELlinkDialog::ConnectToRunner() {
  const HRESULT created = CreateRunner(IID_IRunnerAutomation, m_spRunner.receive_void(), m_bTrace);
  if (FAILED(created)) m_spRunner.reset();  // nothing a failing creation left is used
  // The watched view right in front of the runner object, the traced one in front of it.
  m_spRunnerWatch = WatchRunnerViews(FixedCallTimeoutSec(), m_nAnswerGrace, m_bTrace, &m_spRunner);
  if (m_bTrace) TraceRunnerViews(&m_spRunner);
}

void CKELlinkDialog::TellIfRunnerEnded() {
  if (!RunnerEnded(m_spRunnerWatch)) return;
  const std::wstring bound = std::to_wstring(m_spRunnerWatch->BoundSeconds());
  // Its process is gone, and the hold the dialog took on it with it.
  m_bRunnerAttached = false;
  ShowMessage(IDS_KOVRIN_DID_NOT_ANSWER, kExclamation, {bound});
  ConnectToRunner();
}

BOOL CKELlinkDialog::OnInitDialog() {
  ModalDialog::OnInitDialog();
  const int columns = IsFunctionForm() ? 3 : 2;
  const int width = (m_listParams.ClientWidth() - GetSystemMetrics(SM_CXVSCROLL)) / columns;
  m_listParams.InsertColumn(kColumnName, LoadText(IDS_NAME), width);
  m_listParams.InsertColumn(kColumnValue, LoadText(IDS_VALUE), width);
  if (IsFunctionForm()) {
    m_listParams.InsertColumn(kColumnType, LoadText(IDS_TYPE), width);
  } else {
    FillParameterList({});
    WarnIfArcheonDisconnected();
  }
  m_listParams.AddExtendedStyle(LVS_EX_FULLROWSELECT);
  return TRUE;
}

void CKELlinkDialog::OnOK() {
  if (!m_bShowingMessage) ComposeScriptLine();
}

void CKELlinkDialog::OnCancel() {
  if (!m_bShowingMessage) ModalDialog::OnCancel();
}

void CKELlinkDialog::ComposeScriptLine() {
  ClearRowsNotice();
  UpdateData(true);
  // Neither Enter (which leaves the focus where it is) nor a click (whose edit's loss of focus
  // leaves the rows to OK) has read the rows for texts changed since: OK reads them, and when
  // the author has something new to see, shows it instead of composing with rows unseen.
  // Without a path (or function name) there is nothing to read them for: 130 says so.
  const long callType = IsFunctionForm() ? 1 : 0;
  if (NamesTheCall(callType, m_strPath, m_strFuncName) && RowsAreStale() && RefreshRows()) {
    ShowRowsReadAgain();
    return;
  }
  ScriptLineFields fields;
  // OK asks the host about its connection first, whatever the path: the refreshes ask only
  // for an Archeon path.
  const PathPlace place = PlaceOf(m_strPath, IsArcheonDisconnected());
  if (place == PathPlace::kArcheon && !ComposeCommentBlock(&fields.commentBlock)) return;
  fields.callType = callType;
  fields.path = m_strPath;
  fields.functionName = m_strFuncName;
  fields.runMinimized = m_bRunMinimized != FALSE;
  fields.closeApp = m_bCloseApp != FALSE;
  fields.rows = ReadParameterList();
  std::wstring line;
  size_t failedRow = kNoRow;
  size_t earlierRow = kNoRow;
  const ScriptLineOutcome outcome = ComposeScriptLineText(fields, &line, &failedRow, &earlierRow);
  if (outcome != ScriptLineOutcome::kComposed) {
    TellWhyNotComposed(outcome, fields.rows, failedRow, earlierRow);
    return;
  }
  m_strScriptLine = line;
  RememberFolderOf(m_strPath, place != PathPlace::kFileSystem);
  EndDialog(IDOK);
}

bool CKELlinkDialog::ComposeCommentBlock(std::wstring* commentBlock) {
  if (m_spArcheonManager) {
    Bstr path(m_strPath);
    long id = -1;
    m_spArcheonManager->GetTestId(path.get(), &id);
    if (id < 0) {
      ShowMessage(IsFunctionForm() ? IDS_MODULE_NOT_IN_ARCHEON : IDS_TEST_NOT_IN_ARCHEON, kExclamation, {m_strPath});
      FocusControl(m_editPath);
      return false;
    }
  }
  std::wstring server, domain, project, user, password;
  GetArcheonConnection(&server, &domain, &project, &user, &password);
  *commentBlock = FormatText(LoadText(IDS_ARCHEON_COMMENT_BLOCK),
                             {CommentLineValue(server), CommentLineValue(domain), CommentLineValue(project)});
  return true;
}

void CKELlinkDialog::TellWhyNotComposed(ScriptLineOutcome outcome, const std::vector<ParameterRow>& rows,
                                        size_t failedRow, size_t earlierRow) {
  // Rows are dropped only at the end, so an index is the row's place in the list.
  const auto number = [](size_t row) { return std::to_wstring(row + 1); };
  switch (outcome) {
    case ScriptLineOutcome::kComposed:
      return;
    case ScriptLineOutcome::kIncomplete:
      ShowMessage(IDS_COMPLETE_REQUIRED_INFO, kExclamation);
      FocusMissing(failedRow);
      return;
    case ScriptLineOutcome::kNotAVariable:
      ShowMessage(IDS_NOT_A_SCRIPT_VARIABLE, kExclamation, {number(failedRow), rows[failedRow].name});
      FocusRow(static_cast<int>(failedRow), IDC_TYPE);
      return;
    case ScriptLineOutcome::kSameVariable:
      ShowMessage(IDS_SAME_SCRIPT_VARIABLE, kExclamation,
                  {number(failedRow), rows[failedRow].name, number(earlierRow)});
      FocusRow(static_cast<int>(failedRow), IDC_TYPE);
      return;
  }
}

std::vector<ParameterRow> CKELlinkDialog::ReadParameterList() {
  std::vector<ParameterRow> rows = ListRows();
  DropTrailingRows(&rows);
  return rows;
}

std::vector<ParameterRow> CKELlinkDialog::ListRows() {
  const std::vector<std::wstring> items = m_comboType.Items();
  std::vector<ParameterRow> rows;
  const int count = m_listParams.Count();
  for (int row = 0; row < count; ++row) {
    ParameterRow parameter;
    parameter.name = m_listParams.Text(row, kColumnName);
    parameter.value = m_listParams.Text(row, kColumnValue);
    parameter.direction = IsFunctionForm() ? DirectionOf(m_listParams.Text(row, kColumnType), items) : kDirectionIn;
    rows.push_back(std::move(parameter));
  }
  return rows;
}

bool CKELlinkDialog::GetArcheonConnection(std::wstring* server, std::wstring* domain, std::wstring* project,
                                          std::wstring* user, std::wstring* password) {
  if (!m_spArcheonManager) return false;
  // GetConnectionInfo fills server, project, user, password and domain in that order, which is not
  // the order of this method's parameters. Local texts take the answer first, so a failed call
  // changes nothing for the caller.
  Bstr s, p, u, w, d;
  if (FAILED(m_spArcheonManager->GetConnectionInfo(s.receive(), p.receive(), u.receive(), w.receive(), d.receive()))) {
    return false;
  }
  *server = s.str();
  *domain = d.str();
  *project = p.str();
  *user = u.str();
  *password = w.str();
  return true;
}

void CKELlinkDialog::FillParameterList(const std::vector<ParameterRow>& rows) {
  m_listParams.DeleteAllRows();
  ClearRowEditors();
  for (const ParameterRow& parameter : rows) {
    const int row = m_listParams.AppendRow(parameter.name);
    m_listParams.SetText(row, kColumnValue, parameter.value);
    if (IsFunctionForm()) m_listParams.SetText(row, kColumnType, m_comboType.Item(parameter.direction));
  }
}

// Without a runner object the default names stand in, while an empty path, a failed download or a
// failed call gives no rows at all. Only a connected Archeon path is downloaded first; in the
// other two places the typed path goes to the runner as it is.
std::wstring CKELlinkDialog::GetTestParamNames(PathPlace place) {
  if (!m_spRunner) return kDefaultParameterNames;
  if (m_strPath.empty()) return std::wstring();
  std::wstring location = m_strPath;
  if (place == PathPlace::kArcheon) {
    // Cleared before the download so that a failure leaves it empty and the check below gives up,
    // where otherwise the runner would be asked about the Archeon path itself.
    location.clear();
    DownloadArcheonTest(m_strPath, &location);
  }
  if (location.empty()) return std::wstring();
  Bstr path(location);
  Bstr names;
  if (FAILED(m_spRunner->GetTestParams(path.get(), 0, names.receive()))) return std::wstring();
  return names.str();
}

std::wstring CKELlinkDialog::GetFunctionArgNames(bool mayWait, RunnerState* runner) {
  *runner = RunnerState::kReady;
  UpdateData(true);
  if (!m_spRunner || m_strFuncName.empty() || m_strPath.empty()) return std::wstring();
  *runner = WaitForOpenRunner(mayWait);
  if (*runner != RunnerState::kReady) return kDefaultParameterNames;
  // The placeholders of a runner ended at the bound of one of these calls stand for names it
  // could not give.
  const auto unanswered = [this, runner] {
    if (RunnerEnded(m_spRunnerWatch)) *runner = RunnerState::kNotReady;
    return std::wstring(kDefaultParameterNames);
  };
  // A load answering that the script is of the other kind still lets the runner name the
  // function's arguments.
  Bstr module(DoubleBackslashes(m_strPath));
  long rc = 0;
  const HRESULT loaded = m_spRunner->LoadModule(module.get(), 0, &rc);
  if (FAILED(loaded) || (rc != kRunnerRcSuccess && rc != kRunnerRcWrongScriptKind)) return unanswered();
  Bstr function(m_strFuncName);
  Bstr names;
  if (FAILED(m_spRunner->GetFunctionParams(function.get(), 0, names.receive())) || names.empty()) {
    return unanswered();
  }
  return names.str();
}

CKELlinkDialog::RunnerState CKELlinkDialog::WaitForOpenRunner(bool mayWait) {
  if (!RunnerWindowExists()) {
    if (!m_bRunnerNoticeShown) {
      m_bRunnerNoticeShown = true;
      // Posted, so that the notice comes after the list shows the names it stands for.
      PostMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDC_RUNNER_NOTICE, 0), 0);
    }
    return RunnerState::kWindowClosed;
  }
  if (!m_spRunner) return RunnerState::kNotReady;
  Bstr status;
  if (SUCCEEDED(m_spRunner->GetRunnerStatus(kApplicationStatus, 0, status.receive())) &&
      status.view() == kStatusReady) {
    return RunnerState::kReady;
  }
  // A runner ended at its bound never becomes ready: no wait for it.
  if (!mayWait || RunnerEnded(m_spRunnerWatch)) return RunnerState::kNotReady;
  WaitCursor wait;
  if (!status.empty()) return RunnerState::kNotReady;  // "BUSY" and the like
  int polls = 0;
  do {
    ++polls;
    long starting = 1;
    if (SUCCEEDED(m_spRunner->IsStarting(0, &starting)) && starting == 0) break;
    if (RunnerEnded(m_spRunnerWatch)) return RunnerState::kNotReady;
    CurrentClock().Sleep(kStartingPollMs);
  } while (polls < kStartingPolls);
  // A runner that says it has started only at the last poll still counts as not ready.
  if (polls >= kStartingPolls) return RunnerState::kNotReady;
  m_bRunnerAttached = true;
  return RunnerState::kReady;
}

bool CKELlinkDialog::RefreshRows() {
  const std::vector<ParameterRow> previous = ListRows();
  RememberTypedRows(previous, &m_typedRows);
  ClearRowsNotice();
  const unsigned messagesBefore = m_nMessagesShown;
  RowsSource source;
  std::wstring names;
  if (IsFunctionForm()) {
    // A runner not ready for these texts was waited for once already: now its status decides.
    const bool waited = RowsReadForTheseTexts() && m_rowsSource.runner == RunnerState::kNotReady;
    names = GetFunctionArgNames(!waited, &source.runner);
    source.function = m_strFuncName;
  } else {
    const PathPlace place = WarnIfArcheonDisconnected();
    source.archeonOffline = place == PathPlace::kArcheonDisconnected;
    names = GetTestParamNames(place);
  }
  source.path = m_strPath;
  m_rowsSource = source;
  const std::vector<ParameterRow> rows = RowsForNames(SplitNames(names), m_typedRows);
  bool sameNames = rows.size() == previous.size();
  for (size_t i = 0; sameNames && i < rows.size(); ++i) sameNames = rows[i].name == previous[i].name;
  // The same names keep their rows as they are, the selection included.
  if (!sameNames) FillParameterList(rows);
  TellIfRunnerEnded();
  return !sameNames || m_nMessagesShown != messagesBefore;
}

bool CKELlinkDialog::RowsAreStale() {
  if (!RowsReadForTheseTexts()) return true;
  return m_rowsSource.runner != RunnerState::kReady || (m_rowsSource.archeonOffline && !IsArcheonDisconnected());
}

bool CKELlinkDialog::RowsReadForTheseTexts() const {
  return m_strPath == m_rowsSource.path && (!IsFunctionForm() || m_strFuncName == m_rowsSource.function);
}

bool CKELlinkDialog::BrowseForTest() {
  if (!m_spArcheonManager) return false;
  ComPtr<ITestOpenDialog> openDialog;
  if (FAILED(m_spArcheonManager.query(IID_ITestOpenDialog, &openDialog)) || !openDialog) return false;
  UpdateData(true);
  std::wstring archeonStart;
  if (m_strPath.empty()) {
    RememberFolders(&m_strPath, &archeonStart, false);
    if (m_strPath.empty()) {
      if (!m_spRunner) return false;
      Bstr home;
      if (FAILED(m_spRunner->GetHomeFolder(0, home.receive()))) home.reset();
      TellIfRunnerEnded();
      m_strPath = BrowseStartFolder(home.view());
    }
  }
  long values[kOpenDialogValueCount] = {2, 3, 10};
  Bstr folder(m_strPath);
  HRESULT hr = openDialog->InitOpenDialog(kOpenDialogKind, kOpenDialogValueCount, values, folder.get(), L"",
                                          kOpenDialogFlags);
  if (!archeonStart.empty()) {
    Bstr start(archeonStart);
    hr = openDialog->SetStartArcheonFolder(start.get());
  }
  if (FAILED(hr)) return false;
  short chosen = 0;
  {
    WaitCursor wait;
    hr = openDialog->ShowOpenDialog(&chosen);
  }
  if (FAILED(hr) || chosen != 1) return false;
  Bstr archeonPath;
  if (FAILED(openDialog->GetSelectedArcheonPath(archeonPath.receive()))) archeonPath.reset();
  m_strPath = archeonPath.str();
  const bool archeon = !m_strPath.empty();
  if (!archeon) {
    Bstr fileSystemPath;
    if (FAILED(openDialog->GetSelectedPath(fileSystemPath.receive()))) fileSystemPath.reset();
    m_strPath = fileSystemPath.str();
  }
  RememberFolderOf(m_strPath, archeon);
  return !m_strPath.empty();
}

// Both directions walk the same table, which ties each option to its text and to the function that
// cuts a path down to its folder. Loading answers true when at least one folder came back. Saving
// answers true unless the options cannot be reached or a write fails.
bool CKELlinkDialog::RememberFolders(std::wstring* fileSystem, std::wstring* archeon, bool save) {
  if (!m_spRack) return false;
  ComPtr<ITestOptions> options;
  if (FAILED(GetRackObject(m_spRack.get(), kTestOptions, IID_ITestOptions, &options))) return false;
  struct Folder {
    const wchar_t* option;
    std::wstring* path;
    std::wstring (*folderOf)(std::wstring_view path);
  };
  const Folder kFolders[] = {{kLastFolderOption, fileSystem, &FileSystemFolderOf},
                             {kLastArcheonFolderOption, archeon, &ArcheonFolderOf}};
  Bstr group(L"");
  bool taken = false;
  for (const Folder& folder : kFolders) {
    Bstr name(folder.option);
    if (save) {
      // RememberFolderOf relies on this skip: it passes an empty text for the kind of folder that
      // was not used, and the one stored for that kind stays.
      if (folder.path->empty()) continue;
      Variant value = Variant::FromText(folder.folderOf(*folder.path));
      if (FAILED(options->SetOption(group.get(), name.get(), value.get(), 0, 0, 0, 3, 0))) return false;
      continue;
    }
    // A text the host hands back counts even with a failing answer, as the host writes it.
    Variant value;
    options->GetOption(group.get(), name.get(), value.receive(), 0, 0);
    if (value.type() == VT_BSTR) {
      *folder.path = std::wstring(BstrView(V_BSTR(value.get())));
      taken = true;
    }
  }
  return save || taken;
}

void CKELlinkDialog::RememberFolderOf(const std::wstring& path, bool archeon) {
  // A copy, because RememberFolders takes pointers to changeable texts for loading, though it only
  // reads them when saving.
  std::wstring chosen = path;
  std::wstring none;
  if (archeon) {
    RememberFolders(&none, &chosen, true);
  } else {
    RememberFolders(&chosen, &none, true);
  }
}

bool CKELlinkDialog::IsArcheonDisconnected() {
  if (!m_spArcheonManager) return false;
  // Starts as connected, and a missing manager or failed call also answers false. A host that
  // cannot say therefore causes no warning, and its Archeon paths go on to the lookup and the
  // download.
  long connected = 1;
  if (FAILED(m_spArcheonManager->IsConnected(&connected))) return false;
  return connected == 0;
}

CKELlinkDialog::PathPlace CKELlinkDialog::PlaceOf(const std::wstring& path, bool disconnected) {
  if (!IsArcheonItemPath(path)) return PathPlace::kFileSystem;
  return disconnected ? PathPlace::kArcheonDisconnected : PathPlace::kArcheon;
}

CKELlinkDialog::PathPlace CKELlinkDialog::PlaceOf(const std::wstring& path) {
  return PlaceOf(path, IsArcheonItemPath(path) && IsArcheonDisconnected());
}

CKELlinkDialog::PathPlace CKELlinkDialog::WarnIfArcheonDisconnected() {
  UpdateData(true);
  const PathPlace place = PlaceOf(m_strPath);
  if (place == PathPlace::kArcheonDisconnected) ShowMessage(IDS_CONNECT_TO_ARCHEON, kExclamation);
  return place;
}

bool CKELlinkDialog::DownloadArcheonTest(const std::wstring& path, std::wstring* localPath) {
  if (!m_spArcheonManager) return false;
  WaitCursor wait;
  Bstr archeonPath(path);
  Bstr local;
  if (FAILED(m_spArcheonManager->DownloadTest(archeonPath.get(), kDownloadFilter, local.receive()))) return false;
  *localPath = local.str();
  return true;
}

bool CKELlinkDialog::FocusGoesToOkOrCancel() const {
  HWND focus = GetFocus();
  return focus && (focus == GetDlgItem(hwnd(), IDOK) || focus == GetDlgItem(hwnd(), IDCANCEL));
}

// Passing through an edit whose text did not change reads nothing again: no wait, no message
// and no value typed into the rows is lost.
void CKELlinkDialog::OnPathLeft() {
  if (IsFunctionForm() || m_bShowingMessage || FocusGoesToOkOrCancel()) return;
  UpdateData(true);
  if (RowsAreStale()) RefreshRows();
}

void CKELlinkDialog::OnFunctionNameLeft() {
  if (!IsFunctionForm() || m_bShowingMessage || FocusGoesToOkOrCancel()) return;
  UpdateData(true);
  if (RowsAreStale()) RefreshRows();
}

void CKELlinkDialog::OnBrowse() {
  if (m_bShowingMessage || !BrowseForTest()) return;
  UpdateData(false);
  // The test form's refresh warns about a disconnected host itself.
  if (!IsFunctionForm() && RowsAreStale()) RefreshRows();
}

void CKELlinkDialog::OnValueChanged() {
  if (m_bShowingValue) return;
  const int row = m_listParams.SelectedRow();
  if (row < 0) return;
  UpdateData(true);
  const std::wstring value = WindowText(m_editValue);
  m_listParams.SetText(row, kColumnValue, value);
  if (!IsFunctionForm()) return;
  const std::vector<std::wstring> items = m_comboType.Items();
  std::wstring type = m_listParams.Text(row, kColumnType);
  // The type follows the value: the first character typed into a row without a type makes it an in
  // argument, and emptying the value removes the type again. An out row keeps its type, as it has
  // no value by nature.
  if (!value.empty() && type.empty()) {
    type = m_comboType.Item(kDirectionIn);
  } else if (value.empty() && DirectionOf(type, items) != kDirectionOut) {
    type.clear();
  }
  m_listParams.SetText(row, kColumnType, type);
}

void CKELlinkDialog::OnHelp() {
  if (!m_bShowingMessage) ShowHelpTopic(IsFunctionForm() ? kFunctionHelpTopic : kTestHelpTopic);
}

void CKELlinkDialog::OnRunnerNotice() {
  // The notice waits for a message that is up and comes once that one is answered.
  if (m_bShowingMessage) {
    m_bNoticePending = true;
    return;
  }
  ShowMessage(IDS_KOVRIN_MUST_BE_OPEN, kInformation);
}

void CKELlinkDialog::OnRowChanged() {
  const int row = m_listParams.SelectedRow();
  if (row < 0) {
    ClearRowEditors();
    return;
  }
  EnableWindow(m_editName, TRUE);
  EnableWindow(m_editValue, TRUE);
  if (IsFunctionForm()) {
    EnableWindow(m_comboType.window(), TRUE);
    const std::wstring type = m_listParams.Text(row, kColumnType);
    // A row without a type shows in as the box's choice, but its cell stays empty until a value is
    // typed or a type is picked.
    const int position = type.empty() ? kDirectionIn : DirectionOf(type, m_comboType.Items());
    m_comboType.Select(position);
    // Comes after the general enabling above and overrides it, as an out argument takes no value
    // from the user.
    EnableWindow(m_editValue, position == kDirectionOut ? FALSE : TRUE);
  }
  SetWindowTextW(m_editName, m_listParams.Text(row, kColumnName).c_str());
  ShowValueText(m_listParams.Text(row, kColumnValue));
}

void CKELlinkDialog::OnListClicked() { SetFocus(m_editValue); }

void CKELlinkDialog::OnTypeChanged() {
  const int row = m_listParams.SelectedRow();
  const int position = m_comboType.Selection();
  if (position == kDirectionOut) {
    EnableWindow(m_editValue, FALSE);
    // ShowValueText keeps OnValueChanged from running, so the row's value cell has to be emptied
    // here as well. Otherwise the list would keep the old value and OK would read it.
    if (!WindowText(m_editValue).empty()) {
      ShowValueText(std::wstring());
      m_listParams.SetText(row, kColumnValue, std::wstring());
    }
  } else {
    EnableWindow(m_editValue, TRUE);
  }
  m_listParams.SetText(row, kColumnType, m_comboType.Item(position));
}

void CKELlinkDialog::ClearRowEditors() {
  SetWindowTextW(m_editName, L"");
  ShowValueText(std::wstring());
  EnableWindow(m_editName, FALSE);
  EnableWindow(m_editValue, FALSE);
  if (IsFunctionForm()) EnableWindow(m_comboType.window(), FALSE);
}

void CKELlinkDialog::FocusRow(int row, int control) {
  m_listParams.Select(row);
  HWND target = GetDlgItem(hwnd(), control);
  if (!target || !IsWindowEnabled(target)) target = m_comboType.window();
  FocusControl(target);
}

void CKELlinkDialog::FocusControl(HWND control) {
  if (control) SendMessageW(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void CKELlinkDialog::ShowRowsReadAgain() {
  SetDlgItemTextW(hwnd(), IDC_ROWS_NOTICE, LoadText(IDS_ROWS_READ_AGAIN).c_str());
  if (m_listParams.Count() > 0) {
    FocusRow(0, IDC_VALUE);
  } else {
    FocusControl(GetDlgItem(hwnd(), IDOK));
  }
}

void CKELlinkDialog::ClearRowsNotice() { SetDlgItemTextW(hwnd(), IDC_ROWS_NOTICE, L""); }

void CKELlinkDialog::FocusMissing(size_t failedRow) {
  if (failedRow != kNoRow) {
    FocusRow(static_cast<int>(failedRow), IDC_VALUE);
    return;
  }
  FocusControl(GetDlgItem(hwnd(), m_strPath.empty() ? IDC_PATH : IDC_FUNCTION));
}

void CKELlinkDialog::ShowValueText(const std::wstring& text) {
  // An edit sends EN_CHANGE while SetWindowTextW is still running, so the flag needs to be up only
  // around this call. Without it, showing a selected row's value would be written back as if the
  // user had typed it.
  m_bShowingValue = true;
  SetWindowTextW(m_editValue, text.c_str());
  m_bShowingValue = false;
}

int CKELlinkDialog::ShowMessage(UINT id, UINT style, std::initializer_list<std::wstring_view> values) {
  const std::wstring text = FormatText(LoadText(id), values);
  ++m_nMessagesShown;
  m_bShowingMessage = true;
  const int answer = ShowHostMessage(text, style);
  m_bShowingMessage = false;
  if (m_bNoticePending) {
    m_bNoticePending = false;
    PostMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDC_RUNNER_NOTICE, 0), 0);
  }
  return answer;
}

}  // namespace pontis
