/*
 * Implements the host's objects that tests hand to the engine. A call goes through Answer first,
 * which takes the operation's name and arguments and yields its result; if that result is a
 * success, the method answers from the maps and state that the test filled beforehand. Out
 * parameters are checked after Answer, so a call with a null one still reaches it. StandinHost
 * creates the objects and links them by name: the main rack leads to the frame rack, and that one
 * to the Archeon manager. SetOption, AddTestToTestSet, AddEvent and SetEventStatus also change the
 * state that later calls and the test read.
 */
#include "standins/standin_host.h"

#include "support/com/hresult.h"

namespace pontis::standins {

namespace {

// QueryInterface of a stand-in with one interface besides IUnknown.
template <class Interface>
HRESULT QueryOne(Interface* self, REFIID own, REFIID iid, void** object) noexcept {
  RETURN_IF_NULL_OUT(object);
  *object = nullptr;
  // IUnknown and the object's own interface get the same pointer, so clients that compare IUnknown
  // pointers see one identity.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

// Uses attach instead of the ComPtr constructor, with which Put takes a further reference: the new
// object's first reference passes to the owner.
template <class T>
ComPtr<T> Make(T* object) {
  ComPtr<T> owner;
  owner.attach(object);
  return owner;
}

}  // namespace

// ---- StandinRack ----

StandinRack::StandinRack() : StandinObject({"GetRackObject"}) {}

ComPtr<StandinRack> StandinRack::Create() { return Make(new StandinRack()); }

void StandinRack::Put(const std::wstring& name, IUnknown* object) {
  // An object already under the name is replaced and its reference released. An entry made by
  // PutStale stays and still takes precedence.
  objects_[name] = ComPtr<IUnknown>(object);
}

// Erases only what Put stored; a name also given to PutStale goes on answering its stale pointer.
// Removing an unknown name does nothing.
void StandinRack::Remove(const std::wstring& name) { objects_.erase(name); }

HRESULT StandinRack::QueryInterface(REFIID iid, void** object) {
  return QueryOne<IObjectRack>(this, IID_IObjectRack, iid, object);
}

HRESULT StandinRack::GetRackObject(const wchar_t* name, REFIID iid, void** object) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("GetRackObject", {WideText(name), GuidText(iid)});
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    // The out pointer is already null here, so a failing result never leaves the caller's old
    // pointer in place.
    RETURN_IF_FAILED(r.hr);
    auto stale = stale_.find(WideText(name));
    if (stale != stale_.end()) {
      *object = stale->second;
      return E_FAIL;
    }
    auto it = objects_.find(WideText(name));
    // missing_ may have been set to a success code; the caller then sees success together with a
    // null object.
    if (it == objects_.end()) return missing_;
    // A name stored with a null object counts as found, so missing_ plays no part. Without this
    // test the next line would call through null.
    if (!it->second) return S_OK;
    // The stored object's own answer is returned, E_NOINTERFACE included, and the reference it
    // adds belongs to the caller. A success code in r.hr, such as S_FALSE, is not passed on.
    return it->second->QueryInterface(iid, object);
  });
}

// ---- StandinOptions ----

StandinOptions::StandinOptions() : StandinObject({"GetOption", "SetOption"}) {}

ComPtr<StandinOptions> StandinOptions::Create() { return Make(new StandinOptions()); }

void StandinOptions::Set(const std::wstring& name, Variant value, const std::wstring& group) {
  // The key puts the group first although the parameters put the name first; Find and Remove build
  // it the same way. An existing value is overwritten.
  values_[{group, name}] = std::move(value);
}

void StandinOptions::SetText(const std::wstring& name, const std::wstring& text) {
  Set(name, Variant::FromText(text));
}

// Like SetText and SetShort, this stores under Set's default group, so a GetOption that names
// another group does not find the value.
void StandinOptions::SetLong(const std::wstring& name, long value) {
  Set(name, Variant::FromLong(value));
}

void StandinOptions::SetShort(const std::wstring& name, short value) {
  Set(name, Variant::FromShort(value));
}

void StandinOptions::Remove(const std::wstring& name, const std::wstring& group) {
  values_.erase({group, name});
}

const VARIANT* StandinOptions::Find(const std::wstring& name, const std::wstring& group) const {
  auto it = values_.find({group, name});
  // The pointer refers to the value inside the map: it must not be used after the option is
  // removed, and a later Set changes what it shows.
  return it == values_.end() ? nullptr : it->second.get();
}

HRESULT StandinOptions::QueryInterface(REFIID iid, void** object) {
  return QueryOne<ITestOptions>(this, IID_ITestOptions, iid, object);
}

HRESULT StandinOptions::GetOption(BSTR group, BSTR name, VARIANT* value, long a, long b) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("GetOption", {BstrText(group), BstrText(name), Num(a), Num(b)});
    RETURN_IF_NULL_OUT(value);
    RETURN_IF_FAILED(r.hr);
    const VARIANT* stored = Find(BstrText(name), BstrText(group));
    if (!stored) {
      // A failing missing_ returns before VariantClear, which is what keeps the caller's preset
      // value. With S_FALSE, for example, the value is cleared and S_FALSE returned.
      RETURN_IF_FAILED(missing_);
      VariantClear(value);
      return missing_;
    }
    // VariantCopy first clears its destination, so the caller must pass an initialised VARIANT.
    // The cast only suits the parameter type; the source is not changed.
    RETURN_IF_FAILED(VariantCopy(value, const_cast<VARIANT*>(stored)));
    return r.hr;
  });
}

HRESULT StandinOptions::SetOption(BSTR group, BSTR name, VARIANT* value, long a, long b, long c,
                                  long d, long e) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("SetOption", {BstrText(group), BstrText(name), RenderVariant(value),
                                            Num(a), Num(b), Num(c), Num(d), Num(e)});
    RETURN_IF_NULL_OUT(value);
    RETURN_IF_FAILED(r.hr);
    Variant copy;
    // VariantCopyInd follows VT_BYREF, so the stored value does not depend on the caller's memory
    // later on. Copying into a local first means that a failed copy leaves the option's previous
    // value untouched.
    RETURN_IF_FAILED(VariantCopyInd(copy.get(), value));
    Set(BstrText(name), std::move(copy), BstrText(group));
    return r.hr;
  });
}

// ---- StandinFileLocator ----

StandinFileLocator::StandinFileLocator() : StandinObject({"LocateFile"}) {}

ComPtr<StandinFileLocator> StandinFileLocator::Create() { return Make(new StandinFileLocator()); }

void StandinFileLocator::Map(const std::wstring& path, Location location) {
  locations_[path] = std::move(location);
}

HRESULT StandinFileLocator::QueryInterface(REFIID iid, void** object) {
  return QueryOne<IFileLocator>(this, IID_IFileLocator, iid, object);
}

HRESULT StandinFileLocator::LocateFile(BSTR path, long mode, BSTR* fileSystemPath,
                                       BSTR* archeonPath) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("LocateFile", {BstrText(path), Num(mode)});
    RETURN_IF_NULL_OUT(fileSystemPath);
    *fileSystemPath = nullptr;
    RETURN_IF_NULL_OUT(archeonPath);
    *archeonPath = nullptr;
    RETURN_IF_FAILED(r.hr);
    // The default for an unmapped path: it comes back as its own file-system path with S_OK. A
    // mapped entry replaces all three fields, not just the ones the test filled in.
    Location location{BstrText(path), L"", S_OK};
    auto it = locations_.find(BstrText(path));
    if (it != locations_.end()) location = it->second;
    RETURN_IF_FAILED(location.hr);
    // Both strings are built before either out parameter is written, so the caller gets both or
    // none; release then hands them over to the caller.
    Bstr file_system(location.file_system_path);
    Bstr archeon(location.archeon_path);
    *fileSystemPath = file_system.release();
    *archeonPath = archeon.release();
    // The location's code is returned, not r.hr, so a mapped success code such as S_FALSE reaches
    // the caller.
    return location.hr;
  });
}

// ---- StandinArcheonManager ----

StandinArcheonManager::StandinArcheonManager()
    : StandinObject({"GetTestSetContext", "IsConnected", "GetTestId", "DownloadTest",
                     "GetConnectionInfo", "FindTestInTestSet", "AddTestToTestSet", "ShowOpenDialog",
                     "GetSelectedPath", "GetSelectedArcheonPath", "InitOpenDialog", "SetStartArcheonFolder"}) {}

ComPtr<StandinArcheonManager> StandinArcheonManager::Create() {
  return Make(new StandinArcheonManager());
}

HRESULT StandinArcheonManager::QueryInterface(REFIID iid, void** object) {
  // Tested before QueryOne, which knows only one interface. The dialog is a second base class with
  // its own vtable pointer, hence the cast. A null object falls through to QueryOne, which checks
  // for it.
  if (object && IsEqualIID(iid, IID_ITestOpenDialog) && state_.open_dialog.offered) {
    *object = static_cast<ITestOpenDialog*>(this);
    AddRef();
    return S_OK;
  }
  // IUnknown is answered through the IArcheonManager base, also when asked for through the dialog
  // pointer, so both interfaces show the same COM identity.
  return QueryOne<IArcheonManager>(this, IID_IArcheonManager, iid, object);
}

HRESULT StandinArcheonManager::GetTestSetContext(BSTR* context) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetTestSetContext", {});
    return WithText(r, state_.test_set_context, context);
  });
}

HRESULT StandinArcheonManager::IsConnected(long* connected) {
  return ComBoundary([&] {
    const OpResult r = Answer("IsConnected", {});
    return WithLong(r, state_.connected, connected);
  });
}

HRESULT StandinArcheonManager::GetTestId(BSTR path, long* id) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetTestId", {BstrText(path)});
    auto it = state_.test_ids.find(BstrText(path));
    return WithLong(r, it == state_.test_ids.end() ? -1 : it->second, id);
  });
}

HRESULT StandinArcheonManager::DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("DownloadTest", {BstrText(path), WideText(filter)});
    RETURN_IF_NULL_OUT(localPath);
    *localPath = nullptr;
    RETURN_IF_FAILED(r.hr);
    auto it = state_.downloads.find(BstrText(path));
    // An unmapped path fails even though Answer succeeded; localPath is already null by then.
    if (it == state_.downloads.end()) return E_FAIL;
    return WithText(r, it->second, localPath);
  });
}

HRESULT StandinArcheonManager::GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user,
                                                 BSTR* password, BSTR* domain) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("GetConnectionInfo", {});
    BSTR* outs[] = {server, project, user, password, domain};
    // Two passes: all five pointers are checked before the first is written, so one null pointer
    // leaves the caller's other variables unchanged.
    for (BSTR* out : outs) RETURN_IF_NULL_OUT(out);
    for (BSTR* out : outs) *out = nullptr;
    RETURN_IF_FAILED(r.hr);
    // All five strings exist before the first is handed over, so the outs are never partly filled.
    // The order must match that of outs, and the 5 below the length of both arrays.
    Bstr values[] = {Bstr(state_.server), Bstr(state_.project), Bstr(state_.user),
                     Bstr(state_.password), Bstr(state_.domain)};
    for (size_t i = 0; i < 5; ++i) *outs[i] = values[i].release();
    return r.hr;
  });
}

HRESULT StandinArcheonManager::FindTestInTestSet(BSTR testSet, long id, BSTR* found) {
  return ComBoundary([&] {
    const OpResult r = Answer("FindTestInTestSet", {BstrText(testSet), Num(id)});
    auto it = state_.test_set_entries.find({BstrText(testSet), id});
    return WithText(r, it == state_.test_set_entries.end() ? std::wstring() : it->second, found);
  });
}

HRESULT StandinArcheonManager::AddTestToTestSet(BSTR testSet, long id, BSTR context,
                                                long* value) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r =
        Answer("AddTestToTestSet", {BstrText(testSet), Num(id), BstrText(context)});
    // A failure here returns before the entry is made, so a failed add leaves the test set as it
    // was.
    RETURN_IF_FAILED(WithLong(r, state_.add_value, value));
    // After adding id 7, FindTestInTestSet with the same test set and 7 finds the text "7". Adding
    // it again overwrites the entry.
    state_.test_set_entries[{BstrText(testSet), id}] = Num(id);
    return r.hr;
  });
}

HRESULT StandinArcheonManager::ShowOpenDialog(short* result) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("ShowOpenDialog", {});
    RETURN_IF_NULL_OUT(result);
    // On failure *result keeps the caller's value, unlike the string outs of DownloadTest, which
    // are set to null first.
    RETURN_IF_FAILED(r.hr);
    *result = state_.open_dialog.result;
    return r.hr;
  });
}

HRESULT StandinArcheonManager::GetSelectedPath(BSTR* path) {
  return ComBoundary([&] {
    return WithText(Answer("GetSelectedPath", {}), state_.open_dialog.selected_path, path);
  });
}

HRESULT StandinArcheonManager::GetSelectedArcheonPath(BSTR* path) {
  return ComBoundary([&] {
    return WithText(Answer("GetSelectedArcheonPath", {}), state_.open_dialog.selected_archeon_path, path);
  });
}

HRESULT StandinArcheonManager::InitOpenDialog(long first, long count, long* values, BSTR folder,
                                              const wchar_t* empty, short last) {
  return ComBoundary([&] {
    // The array's length is the caller's count; a count past any sensible set-up is not
    // read, so that a wrong count shows in the record instead of reading far away.
    std::wstring array = values ? L"" : L"(null)";
    // The values {2, 3, 10} with count 3 give "2,3,10"; a zero or negative count gives an empty
    // text. With count 5000 the first 1024 values are read, so the array must hold at least that
    // many.
    for (long i = 0; values && i < count && i < 1024; ++i) {
      if (i > 0) array += L",";
      array += Num(values[i]);
    }
    // The count is recorded as passed, not as limited by the loop.
    return Answer("InitOpenDialog", {Num(first), Num(count), array, BstrText(folder), WideText(empty), Num(last)}).hr;
  });
}

HRESULT StandinArcheonManager::SetStartArcheonFolder(BSTR folder) {
  return ComBoundary([&] { return Answer("SetStartArcheonFolder", {BstrText(folder)}).hr; });
}

// ---- StandinTestReport ----

namespace {

// Calls a member by name with no argument or one positional argument. EXCEPINFO and the
// argument-error index are passed as null, so the HRESULT is the only account of a failure.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* argument,
                     VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  RETURN_IF_FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  DISPPARAMS params = {argument, nullptr, argument ? 1u : 0u, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                        nullptr);
}

// Reads a "Scripting.Dictionary" through its IDispatch, by name: Keys, then Item of each key.
HRESULT ReadProperties(IDispatch* dictionary, ReportEvent* event) {
  Variant keys;
  RETURN_IF_FAILED(InvokeByName(dictionary, L"Keys", DISPATCH_METHOD, nullptr, keys.receive()));
  // V_ARRAY below is valid only for an array, and the elements are read as VARIANTs, so another
  // type is refused. Any early return from this function leaves the properties read so far in the
  // event.
  RETURN_HR_IF(DISP_E_TYPEMISMATCH, keys.type() != (VT_ARRAY | VT_VARIANT));
  VariantArrayAccess elements(V_ARRAY(keys.get()));
  RETURN_IF_FAILED(elements.status());
  for (ULONG i = 0; i < elements.size(); ++i) {
    Variant key;
    // The key is copied so that Invoke receives a VARIANT of its own instead of a pointer into the
    // array.
    RETURN_IF_FAILED(VariantCopy(key.get(), &elements[i]));
    Variant item;
    RETURN_IF_FAILED(
        InvokeByName(dictionary, L"Item", DISPATCH_PROPERTYGET, key.get(), item.receive()));
    const std::wstring key_text = RenderVariant(key.get());
    event->properties.emplace_back(key_text, RenderVariant(item.get()));
    if (item.type() == VT_DISPATCH || item.type() == VT_UNKNOWN) {
      // VT_DISPATCH can be read as IUnknown too: IDispatch derives from it, and both pointers
      // share the same place in the VARIANT's union.
      IUnknown* object = V_UNKNOWN(item.get());
      ComPtr<IUnknown> identity;
      // COM guarantees one IUnknown pointer per object, whichever interface the dictionary held,
      // so tests can compare these pointers. A null object gets a text but no entry in objects.
      if (object && SUCCEEDED(object->QueryInterface(IID_IUnknown, identity.receive_void()))) {
        event->objects[key_text] = identity.get();
      }
    }
  }
  return S_OK;
}

}  // namespace

const std::wstring* ReportEvent::Property(const std::wstring& key) const {
  // Keys are compared in the form RenderVariant gave them; the first match wins.
  for (const auto& property : properties) {
    if (property.first == key) return &property.second;
  }
  return nullptr;
}

StandinTestReport::StandinTestReport()
    : StandinObject({"AddEvent", "EnterNode", "LeaveNode", "SetEventStatus"}) {}

ComPtr<StandinTestReport> StandinTestReport::Create() { return Make(new StandinTestReport()); }

const ReportEvent* StandinTestReport::Event(long id) const {
  for (const ReportEvent& event : events_) {
    // The pointer leads into events_: a later AddEvent may move the vector's elements and Clear
    // destroys them, so look the event up again after either. EventsOfType returns pointers with
    // the same limit.
    if (event.id == id) return &event;
  }
  return nullptr;
}

ReportEvent* StandinTestReport::MutableEvent(long id) {
  // The cast is valid because this member function is not const, so events_ itself is modifiable.
  return const_cast<ReportEvent*>(Event(id));
}

std::vector<const ReportEvent*> StandinTestReport::EventsOfType(const std::wstring& type) const {
  std::vector<const ReportEvent*> found;
  for (const ReportEvent& event : events_) {
    if (event.type == type) found.push_back(&event);
  }
  return found;
}

HRESULT StandinTestReport::QueryInterface(REFIID iid, void** object) {
  return QueryOne<ITestReport>(this, IID_ITestReport, iid, object);
}

HRESULT StandinTestReport::AddEvent(BSTR eventType, IDispatch* properties, long parent,
                                    long* eventId) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("AddEvent", {BstrText(eventType),
                                           properties ? L"(dictionary)" : L"(null)", Num(parent)});
    RETURN_IF_NULL_OUT(eventId);
    RETURN_IF_FAILED(r.hr);
    ReportEvent event;
    // Ids follow the number of stored events: the first gets 1, and with two stored the next gets
    // 3. They stay unique because events are not removed singly, only all together by Clear.
    event.id = static_cast<long>(events_.size()) + 1;
    event.type = BstrText(eventType);
    event.parent = parent;
    event.has_properties = properties != nullptr;
    // A dictionary that cannot be read does not fail AddEvent; the error goes into snapshot and
    // the event is stored with whatever was read.
    if (properties) event.snapshot = ReadProperties(properties, &event);
    if (properties && keep_dictionaries_) kept_.push_back(ComPtr<IDispatch>(properties));
    *eventId = event.id;
    events_.push_back(std::move(event));
    return r.hr;
  });
}

HRESULT StandinTestReport::EnterNode(long eventId, long* value) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("EnterNode", {Num(eventId)});
    RETURN_IF_NULL_OUT(value);
    RETURN_IF_FAILED(r.hr);
    // With two events stored, id 3 is refused here and *value stays unwritten. The node entered is
    // not remembered, so LeaveNode does not depend on an earlier EnterNode.
    RETURN_HR_IF(E_INVALIDARG, Event(eventId) == nullptr);
    return WithLong(r, 0, value);
  });
}

HRESULT StandinTestReport::LeaveNode(long* value) {
  return ComBoundary([&] {
    const OpResult r = Answer("LeaveNode", {});
    return WithLong(r, 0, value);
  });
}

HRESULT StandinTestReport::SetEventStatus(long eventId, long status) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("SetEventStatus", {Num(eventId), Num(status)});
    RETURN_IF_FAILED(r.hr);
    ReportEvent* event = MutableEvent(eventId);
    RETURN_HR_IF(E_INVALIDARG, event == nullptr);
    // Only the latest status is kept in the event; a failing result or an unknown id returns
    // before this and changes nothing.
    event->status = status;
    return r.hr;
  });
}

// ---- StandinHost ----

StandinHost::StandinHost(HostParts parts)
    : rack_(StandinRack::Create()),
      frame_rack_(StandinRack::Create()),
      file_locator_(StandinFileLocator::Create()),
      options_(StandinOptions::Create()),
      archeon_(StandinArcheonManager::Create()),
      report_(StandinTestReport::Create()) {
  // A part that is switched off is not entered, so asking the rack for its name gives the missing
  // result. A test can still reach the object through its accessor and Put it later.
  if (parts.file_locator) {
    rack_->Put(kRackFileLocator, static_cast<IFileLocator*>(file_locator_.get()));
  }
  if (parts.options) rack_->Put(kTestOptions, static_cast<ITestOptions*>(options_.get()));
  if (parts.report) rack_->Put(kTestReport, static_cast<ITestReport*>(report_.get()));
  if (parts.frame_rack) rack_->Put(kFrameRack, static_cast<IObjectRack*>(frame_rack_.get()));
  // Independent of parts.frame_rack: without the frame rack the manager is still entered there,
  // but the main rack no longer leads to it.
  if (parts.archeon_manager) {
    // The cast picks one of the manager's two COM bases; a direct conversion to IUnknown would be
    // ambiguous.
    frame_rack_->Put(kArcheonManager, static_cast<IArcheonManager*>(archeon_.get()));
  }
}

}  // namespace pontis::standins
