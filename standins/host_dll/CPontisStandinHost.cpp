/*
 * A COM object through which a caller plays the host for an engine: it sets the answers the host
 * will give, connects the host to the engine and reads back what the engine did. FinalConstruct
 * creates the host and a journal, then hooks the host's objects so that their calls land in that
 * journal. get_HostCalls lists the journal, get_ReportTree combines its depths with the report's
 * events, and the Event methods read the report alone.
 */
#include "standins/host_dll/CPontisStandinHost.h"

#include <cwchar>

#include "engine/contracts/host.h"
#include "standins/host_dll/report_tree.h"
#include "support/com/error_info.h"
#include "support/com/hresult.h"
#include "support/com/owners.h"

namespace pontis::standins {
namespace {

// The length is passed explicitly, so size counts no terminator. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::wstring RenderWide(const Call& call) { return FromUtf8(Render(call)); }

// The caller owns the string it receives. out is nulled before the copy is made, so it holds no
// stale pointer if copying throws.
HRESULT TextOut(const std::wstring& text, BSTR* out) {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  Bstr copy(text);
  *out = copy.release();
  return S_OK;
}

// Puts the break before a line and not after it, so the text has no trailing line end: a and b
// give a, break, b.
void AppendLine(std::wstring* text, const std::wstring& line) {
  if (!text->empty()) *text += L'\n';
  *text += line;
}

// The engine's SetRack with rack (null detaches).
HRESULT SetRackOf(IDispatch* engine, IUnknown* rack) {
  RETURN_HR_IF(E_POINTER, engine == nullptr);
  ComPtr<IObjectRackClient> client;
  RETURN_IF_FAILED(engine->QueryInterface(IID_IObjectRackClient, client.receive_void()));
  return client->SetRack(rack);
}

// One host object to hook: the name its calls carry in the journal, and the operations to be
// journaled. The object is borrowed from the host.
struct NamedObject {
  const wchar_t* name;
  StandinObject* object;
  std::vector<const char*> operations;
};

}  // namespace

// A query for IDispatch is answered with the IPontisStandinHost interface. The null pair marks the
// end of the table.
const InterfaceEntryFor<CPontisStandinHost>* CPontisStandinHost::Interfaces() noexcept {
  static const InterfaceEntryFor<CPontisStandinHost> table[] = {
      Entry<CPontisStandinHost, IPontisStandinHost>(IID_IPontisStandinHost),
      Entry<CPontisStandinHost, IPontisStandinHost>(IID_IDispatch),
      Entry<CPontisStandinHost, ISupportErrorInfo>(IID_ISupportErrorInfo),
      {nullptr, nullptr},
  };
  return table;
}

// The order matters: HookHostObjects dereferences host_ and copies journal_ into the hooks, so
// both must exist before it runs.
HRESULT CPontisStandinHost::FinalConstruct() noexcept {
  return ComBoundary([&] {
    host_ = std::make_unique<StandinHost>();
    journal_ = std::make_shared<HostJournal>();
    HookHostObjects();
    return S_OK;
  });
}

// All hooks write to one list, so the journal keeps the order of calls across objects. Each hook
// holds a share of the journal, which therefore lives as long as the last hook. An operation not
// named here gets no journal entry from this method.
void CPontisStandinHost::HookHostObjects() {
  StandinHost& host = *host_;
  const NamedObject objects[] = {
      {L"rack", &host.rack(), {"GetRackObject"}},
      {L"frame rack", &host.frame_rack(), {"GetRackObject"}},
      {L"options", &host.options(), {"GetOption", "SetOption"}},
      {L"locator", &host.file_locator(), {"LocateFile"}},
      {L"archeon", &host.archeon(),
       {"GetTestSetContext", "IsConnected", "GetTestId", "DownloadTest", "GetConnectionInfo",
        "FindTestInTestSet", "AddTestToTestSet", "ShowOpenDialog", "GetSelectedPath", "GetSelectedArcheonPath",
        "InitOpenDialog", "SetStartArcheonFolder"}},
  };
  std::shared_ptr<HostJournal> journal = journal_;
  for (const NamedObject& named : objects) {
    // The table is local and the hooks outlive it, so each hook captures its own copy of the name.
    const std::wstring name = named.name;
    for (const char* op : named.operations) {
      named.object->OnCall(op, [journal, name](const Call& call) { journal->calls.emplace_back(name, call); });
    }
  }
  // The report also keeps the nesting: an event belongs to the level open when it is added
  // (the id it is about to get is one past the events so far).
  StandinTestReport* report = &host.report();
  // With two events in the report and one open level, the new event gets id 3 and
  // depth_of_event[3] becomes 1. The entry must be made before the event is added, or the computed
  // id would be one too high.
  report->OnCall("AddEvent", [journal, report](const Call& call) {
    journal->calls.emplace_back(L"report", call);
    journal->depth_of_event[static_cast<long>(report->events().size()) + 1] = journal->depth;
  });
  // Event 1 added at depth 0 and then entered raises the depth to 1, so event 2 is stored with
  // depth 1; after LeaveNode, event 3 is stored with depth 0 again.
  report->OnCall("EnterNode", [journal, report](const Call& call) {
    journal->calls.emplace_back(L"report", call);
    const long id = call.args.empty() ? 0 : std::wcstol(call.args[0].c_str(), nullptr, 10);
    // Entering an id the report does not have is journaled but opens no level, so later events
    // keep their depth.
    if (report->Event(id)) ++journal->depth;
  });
  report->OnCall("LeaveNode", [journal](const Call& call) {
    journal->calls.emplace_back(L"report", call);
    // A surplus LeaveNode leaves the depth at 0, so it cannot become negative.
    if (journal->depth > 0) --journal->depth;
  });
  report->OnCall("SetEventStatus", [journal](const Call& call) { journal->calls.emplace_back(L"report", call); });
}

// The outcome of SetRack goes into result while the method itself returns S_OK, so a caller can
// compare the code without an error being raised. A null engine gives E_POINTER there, and an
// engine without IObjectRackClient gives the code of the failed query.
STDMETHODIMP CPontisStandinHost::Attach(IDispatch* engine, long* result) {
  RETURN_IF_NULL_OUT(result);
  *result = 0;
  return ComBoundary([&] {
    *result = SetRackOf(engine, host_->rack_unknown());
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::Detach(IDispatch* engine, long* result) {
  RETURN_IF_NULL_OUT(result);
  *result = 0;
  return ComBoundary([&] {
    *result = SetRackOf(engine, nullptr);
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::AttachDialog(IUnknown* wrapper, long* result) {
  RETURN_IF_NULL_OUT(result);
  *result = 0;
  return ComBoundary([&] {
    ComPtr<IZorShowDialog> dialog;
    // As in Attach, a failure is reported through result; a null wrapper gives E_POINTER.
    // AttachRack is called only when the query succeeded.
    HRESULT hr = wrapper ? wrapper->QueryInterface(IID_IZorShowDialog, dialog.receive_void()) : E_POINTER;
    if (SUCCEEDED(hr)) hr = dialog->AttachRack(host_->rack_unknown());
    *result = hr;
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::SetOption(BSTR name, VARIANT value) {
  return ComBoundary([&]() -> HRESULT {
    // A script variable arrives as a reference to it: the option keeps the value itself.
    Variant stored;
    // Copied before the option is touched, so a failed copy leaves the old value in place.
    RETURN_IF_FAILED(VariantCopyInd(stored.get(), &value));
    host_->options().Set(BstrText(name), std::move(stored));
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::RemoveOption(BSTR name) {
  return ComBoundary([&] {
    host_->options().Remove(BstrText(name));
    return S_OK;
  });
}

// An unknown name is no error: the value stays VT_EMPTY and the call succeeds. A known one is
// copied, so the caller may clear its value without touching the stored option.
STDMETHODIMP CPontisStandinHost::GetOption(BSTR name, VARIANT* value) {
  RETURN_IF_NULL_OUT(value);
  VariantInit(value);
  return ComBoundary([&]() -> HRESULT {
    const VARIANT* stored = host_->options().Find(BstrText(name));
    if (!stored) return S_OK;
    return VariantCopy(value, const_cast<VARIANT*>(stored));
  });
}

STDMETHODIMP CPontisStandinHost::MapPath(BSTR path, BSTR fileSystemPath, BSTR archeonPath) {
  return ComBoundary([&] {
    host_->file_locator().Map(BstrText(path), Location{BstrText(fileSystemPath), BstrText(archeonPath), S_OK});
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::SetArcheonConnection(VARIANT_BOOL connected, BSTR server, BSTR project,
                                                      BSTR user, BSTR password, BSTR domain) {
  return ComBoundary([&] {
    ArcheonState& state = host_->archeon().state();
    // VARIANT_TRUE is -1, so the flag is brought to 1 or 0 before it is stored.
    state.connected = connected ? 1 : 0;
    state.server = BstrText(server);
    state.project = BstrText(project);
    state.user = BstrText(user);
    state.password = BstrText(password);
    state.domain = BstrText(domain);
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::SetTestId(BSTR path, long id) {
  return ComBoundary([&] {
    host_->archeon().state().test_ids[BstrText(path)] = id;
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::OpenInputChannel() {
  return ComBoundary([&]() -> HRESULT {
    const HRESULT hr = channel_.Open();
    if (FAILED(hr)) return SetErrorText(L"The input-channel window cannot be created (is there a display?).", hr);
    return S_OK;
  });
}

// A channel that is not open gives an error with a text, not an empty title, so the two cases can
// be told apart.
STDMETHODIMP CPontisStandinHost::get_InputChannelTitle(BSTR* title) {
  RETURN_IF_NULL_OUT(title);
  *title = nullptr;
  return ComBoundary([&]() -> HRESULT {
    std::wstring text;
    const HRESULT hr = channel_.Title(&text);
    if (FAILED(hr)) return SetErrorText(L"The input channel is not open.", hr);
    return TextOut(text, title);
  });
}

STDMETHODIMP CPontisStandinHost::CloseInputChannel() {
  channel_.Close();
  return S_OK;
}

// The index is the event's id, so the first event is 1, not 0. On a miss the error text is already
// set when null comes back; callers only add the matching DISP_E_BADINDEX. The event still belongs
// to the report.
const ReportEvent* CPontisStandinHost::EventAt(long index) const {
  const ReportEvent* event = host_->report().Event(index);
  if (!event) SetErrorText(L"The report has no event " + std::to_wstring(index) + L".", DISP_E_BADINDEX);
  return event;
}

// Type, properties and status come from the report, the depth from the journal, joined by event
// id. Whatever an event lacks keeps the default of TreeEntry.
STDMETHODIMP CPontisStandinHost::get_ReportTree(BSTR* tree) {
  RETURN_IF_NULL_OUT(tree);
  *tree = nullptr;
  return ComBoundary([&] {
    std::vector<TreeEntry> entries;
    for (const ReportEvent& event : host_->report().events()) {
      TreeEntry entry;
      auto depth = journal_->depth_of_event.find(event.id);
      if (depth != journal_->depth_of_event.end()) entry.depth = depth->second;
      entry.type = event.type;
      if (const std::wstring* name = event.Property(L"NodeName")) entry.node_name = *name;
      if (const std::wstring* status = event.Property(L"Status")) entry.status = *status;
      // A status of -1 counts as not set and is not passed on to the tree.
      if (event.status != -1) entry.final_status = event.status;
      entries.push_back(std::move(entry));
    }
    return TextOut(FormatReportTree(entries), tree);
  });
}

STDMETHODIMP CPontisStandinHost::get_EventCount(long* count) {
  RETURN_IF_NULL_OUT(count);
  *count = static_cast<long>(host_->report().events().size());
  return S_OK;
}

STDMETHODIMP CPontisStandinHost::EventType(long index, BSTR* type) {
  RETURN_IF_NULL_OUT(type);
  *type = nullptr;
  return ComBoundary([&]() -> HRESULT {
    const ReportEvent* event = EventAt(index);
    RETURN_HR_IF(DISP_E_BADINDEX, !event);
    return TextOut(event->type, type);
  });
}

// The two kinds of miss differ: an unknown index fails with DISP_E_BADINDEX, while a known event
// without the key succeeds and leaves the value VT_EMPTY.
STDMETHODIMP CPontisStandinHost::EventProperty(long index, BSTR key, VARIANT* value) {
  RETURN_IF_NULL_OUT(value);
  VariantInit(value);
  return ComBoundary([&]() -> HRESULT {
    const ReportEvent* event = EventAt(index);
    RETURN_HR_IF(DISP_E_BADINDEX, !event);
    const std::wstring* text = event->Property(BstrText(key));
    if (!text) return S_OK;
    Variant::FromText(*text).release(value);
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::EventStatus(long index, long* status) {
  RETURN_IF_NULL_OUT(status);
  *status = -1;
  return ComBoundary([&]() -> HRESULT {
    const ReportEvent* event = EventAt(index);
    RETURN_HR_IF(DISP_E_BADINDEX, !event);
    *status = event->status;
    return S_OK;
  });
}

// Reads the report's own log, not the journal, so the lines carry no object name.
STDMETHODIMP CPontisStandinHost::get_ReportCalls(BSTR* calls) {
  RETURN_IF_NULL_OUT(calls);
  *calls = nullptr;
  return ComBoundary([&] {
    std::wstring text;
    for (const Call& call : host_->report().log().calls()) AppendLine(&text, RenderWide(call));
    return TextOut(text, calls);
  });
}

STDMETHODIMP CPontisStandinHost::SaveSnapshot(IDispatch* engine, BSTR folder, BSTR* fileName) {
  RETURN_IF_NULL_OUT(fileName);
  *fileName = nullptr;
  RETURN_HR_IF(E_POINTER, !engine);
  return ComBoundary([&]() -> HRESULT {
    ComPtr<ISnapshotHelper> snapshot;
    RETURN_IF_FAILED(ComPtr<IDispatch>(engine).query(IID_ISnapshotHelper, &snapshot));
    const std::wstring target(BstrView(folder));
    // Both strings are outputs of SaveSnapShot, but only the name goes on to the caller; kind is
    // dropped at the end of the scope. If the call fails, fileName stays null.
    Bstr name;
    Bstr kind;
    RETURN_IF_FAILED(snapshot->SaveSnapShot(target.c_str(), 0, 0, name.receive(), 0, kind.receive(), 0));
    *fileName = name.release();
    return S_OK;
  });
}

STDMETHODIMP CPontisStandinHost::get_HostCalls(BSTR* calls) {
  RETURN_IF_NULL_OUT(calls);
  *calls = nullptr;
  return ComBoundary([&] {
    std::wstring text;
    // A call of EnterNode on the report with the argument 1 reads report: EnterNode("1").
    for (const auto& entry : journal_->calls) AppendLine(&text, entry.first + L": " + RenderWide(entry.second));
    // Placeholder slots run no hook; a call on one is a fault of the caller, listed last.
    const std::pair<const wchar_t*, StandinObject*> objects[] = {
        {L"rack", &host_->rack()},         {L"frame rack", &host_->frame_rack()},
        {L"options", &host_->options()},   {L"locator", &host_->file_locator()},
        {L"archeon", &host_->archeon()},   {L"report", &host_->report()},
    };
    // These lines are grouped by object, so they do not show when the calls happened among those
    // above.
    for (const auto& object : objects) {
      for (const Call& call : object.second->log().unexpected()) {
        AppendLine(&text, std::wstring(object.first) + L": " + RenderWide(call) + L" (placeholder slot)");
      }
    }
    return TextOut(text, calls);
  });
}

// COM clients ask this before they read the error object, so the interface whose methods set error
// texts has to be named here.
STDMETHODIMP CPontisStandinHost::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IPontisStandinHost});
}

}  // namespace pontis::standins
