#pragma once
// The host's objects for tests: the object rack, the options, the file locator, the Archeon
// manager and the run report, each recording its calls (call_log.h) and answering from
// state that the test configures. StandinHost puts a complete host together.
//
//   HostParts parts;
//   parts.options = false;                             // a host without "TestOptions"
//   StandinHost host(parts);
//   host.options().SetLong(L"KovrinCallTimeoutSec", 30);
//   engine_rack_client->SetRack(host.rack_unknown());
//   EXPECT_EQ(1u, host.rack().log().Count("GetRackObject"));

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/contracts/host.h"
#include "standins/standin_object.h"
#include "support/com/owners.h"

namespace pontis::standins {

// Operation: GetRackObject, recorded as {name, interface id text}.
class StandinRack final : public IObjectRack, public StandinObject {
 public:
  static ComPtr<StandinRack> Create();

  // The rack holds a reference of its own. A null object makes the name answer S_OK with a
  // null object, as a misbehaving host might.
  void Put(const std::wstring& name, IUnknown* object);
  void Remove(const std::wstring& name);
  // What a name not in the rack answers; default E_FAIL.
  void set_missing_result(HRESULT hr) noexcept { missing_ = hr; }
  // The name fails with E_FAIL but leaves `stale` in the out parameter, without a reference
  // (as a misbehaving host might), ahead of anything Put under it. The rack keeps no
  // reference either: the caller keeps the object alive.
  void PutStale(const std::wstring& name, IUnknown* stale) { stale_[name] = stale; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  // Answers by QueryInterface of the stored object for iid.
  HRESULT STDMETHODCALLTYPE GetRackObject(const wchar_t* name, REFIID iid, void** object) override;

 private:
  StandinRack();
  std::map<std::wstring, ComPtr<IUnknown>> objects_;
  std::map<std::wstring, IUnknown*> stale_;
  HRESULT missing_ = E_FAIL;
};

// Operations: GetOption {group, name, 0, 0}, SetOption {group, name, value text, 5 longs}.
// Values are kept per group and name.
class StandinOptions final : public ITestOptions, public StandinObject {
 public:
  static ComPtr<StandinOptions> Create();

  void Set(const std::wstring& name, Variant value, const std::wstring& group = L"");
  void SetText(const std::wstring& name, const std::wstring& text);
  void SetLong(const std::wstring& name, long value);
  void SetShort(const std::wstring& name, short value);
  void Remove(const std::wstring& name, const std::wstring& group = L"");
  // The stored value (also what SetOption stored), or null.
  const VARIANT* Find(const std::wstring& name, const std::wstring& group = L"") const;
  // What GetOption answers for an option that is not stored. A host's option store is taken
  // to fail a lookup of an unknown option: by default E_FAIL, and *value is left as the
  // caller preset it. A succeeding hr answers that hr with VT_EMPTY instead.
  void set_missing_result(HRESULT hr) noexcept { missing_ = hr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  PONTIS_STANDIN_RESERVED(09)
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  PONTIS_STANDIN_RESERVED(14)
  PONTIS_STANDIN_RESERVED(15)
  PONTIS_STANDIN_RESERVED(16)
  PONTIS_STANDIN_RESERVED(17)
  PONTIS_STANDIN_RESERVED(18)
  PONTIS_STANDIN_RESERVED(19)
  PONTIS_STANDIN_RESERVED(20)
  PONTIS_STANDIN_RESERVED(21)
  PONTIS_STANDIN_RESERVED(22)
  PONTIS_STANDIN_RESERVED(23)
  PONTIS_STANDIN_RESERVED(24)
  PONTIS_STANDIN_RESERVED(25)
  PONTIS_STANDIN_RESERVED(26)
  PONTIS_STANDIN_RESERVED(27)
  PONTIS_STANDIN_RESERVED(28)
  PONTIS_STANDIN_RESERVED(29)
  HRESULT STDMETHODCALLTYPE GetOption(BSTR group, BSTR name, VARIANT* value, long a, long b) override;
  // Stores a copy of the value (a reference is stored as the value it refers to).
  HRESULT STDMETHODCALLTYPE SetOption(BSTR group, BSTR name, VARIANT* value, long a, long b, long c, long d, long e) override;

 private:
  StandinOptions();
  std::map<std::pair<std::wstring, std::wstring>, Variant> values_;  // (group, name)
  HRESULT missing_ = E_FAIL;
};

// What LocateFile answers for one path.
struct Location {
  std::wstring file_system_path;
  std::wstring archeon_path;
  HRESULT hr = S_OK;
};

// Operation: LocateFile {path, mode}. A path not mapped is echoed as its own file-system path
// with an empty Archeon path.
class StandinFileLocator final : public IFileLocator, public StandinObject {
 public:
  static ComPtr<StandinFileLocator> Create();

  void Map(const std::wstring& path, Location location);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  PONTIS_STANDIN_RESERVED(09)
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  HRESULT STDMETHODCALLTYPE LocateFile(BSTR path, long mode, BSTR* fileSystemPath, BSTR* archeonPath) override;

 private:
  StandinFileLocator();
  std::map<std::wstring, Location> locations_;
};

// The host's open dialog, which the Archeon manager offers by QueryInterface: what the user
// chooses in it.
struct OpenDialogState {
  bool offered = true;                 // QueryInterface answers ITestOpenDialog
  short result = 1;                    // ShowOpenDialog: 1 = the user chose an item
  std::wstring selected_path;          // GetSelectedPath (file-system choice)
  std::wstring selected_archeon_path;  // GetSelectedArcheonPath (Archeon choice)
};

// What the Archeon manager answers on success.
struct ArcheonState {
  long connected = 0;  // IsConnected
  // GetConnectionInfo
  std::wstring server, project, user, password, domain;
  std::wstring test_set_context;  // GetTestSetContext
  // GetTestId by path; a path not in the map answers -1.
  std::map<std::wstring, long> test_ids;
  // DownloadTest by Archeon path: the local copy; a path not in the map fails with E_FAIL.
  std::map<std::wstring, std::wstring> downloads;
  // FindTestInTestSet by (test set, id); absent answers an empty text. A successful
  // AddTestToTestSet enters the test with its id as the text.
  std::map<std::pair<std::wstring, long>, std::wstring> test_set_entries;
  long add_value = 0;  // AddTestToTestSet's out value
  OpenDialogState open_dialog;
};

// Operations: GetTestSetContext {}, IsConnected {}, GetTestId {path}, DownloadTest {path,
// filter}, GetConnectionInfo {}, FindTestInTestSet {test set, id}, AddTestToTestSet {test
// set, id, context}; and of its open dialog (ITestOpenDialog, the same object and log):
// ShowOpenDialog {}, GetSelectedPath {}, GetSelectedArcheonPath {}, InitOpenDialog {first,
// count, the array's first `count` values as "2,3,10,0,...", folder, wide text, short},
// SetStartArcheonFolder {folder}.
class StandinArcheonManager final : public IArcheonManager, public ITestOpenDialog, public StandinObject {
 public:
  static ComPtr<StandinArcheonManager> Create();

  ArcheonState& state() noexcept { return state_; }
  const ArcheonState& state() const noexcept { return state_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  HRESULT STDMETHODCALLTYPE GetTestSetContext(BSTR* context) override;
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  PONTIS_STANDIN_RESERVED(14)
  PONTIS_STANDIN_RESERVED(15)
  PONTIS_STANDIN_RESERVED(16)
  HRESULT STDMETHODCALLTYPE IsConnected(long* connected) override;
  PONTIS_STANDIN_RESERVED(18)
  PONTIS_STANDIN_RESERVED(19)
  PONTIS_STANDIN_RESERVED(20)
  PONTIS_STANDIN_RESERVED(21)
  PONTIS_STANDIN_RESERVED(22)
  PONTIS_STANDIN_RESERVED(23)
  PONTIS_STANDIN_RESERVED(24)
  PONTIS_STANDIN_RESERVED(25)
  HRESULT STDMETHODCALLTYPE GetTestId(BSTR path, long* id) override;
  PONTIS_STANDIN_RESERVED(27)
  PONTIS_STANDIN_RESERVED(28)
  PONTIS_STANDIN_RESERVED(29)
  PONTIS_STANDIN_RESERVED(30)
  PONTIS_STANDIN_RESERVED(31)
  PONTIS_STANDIN_RESERVED(32)
  PONTIS_STANDIN_RESERVED(33)
  PONTIS_STANDIN_RESERVED(34)
  PONTIS_STANDIN_RESERVED(35)
  PONTIS_STANDIN_RESERVED(36)
  PONTIS_STANDIN_RESERVED(37)
  PONTIS_STANDIN_RESERVED(38)
  PONTIS_STANDIN_RESERVED(39)
  PONTIS_STANDIN_RESERVED(40)
  PONTIS_STANDIN_RESERVED(41)
  PONTIS_STANDIN_RESERVED(42)
  PONTIS_STANDIN_RESERVED(43)
  PONTIS_STANDIN_RESERVED(44)
  PONTIS_STANDIN_RESERVED(45)
  HRESULT STDMETHODCALLTYPE DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) override;
  PONTIS_STANDIN_RESERVED(47)
  PONTIS_STANDIN_RESERVED(48)
  PONTIS_STANDIN_RESERVED(49)
  PONTIS_STANDIN_RESERVED(50)
  PONTIS_STANDIN_RESERVED(51)
  PONTIS_STANDIN_RESERVED(52)
  PONTIS_STANDIN_RESERVED(53)
  PONTIS_STANDIN_RESERVED(54)
  PONTIS_STANDIN_RESERVED(55)
  PONTIS_STANDIN_RESERVED(56)
  PONTIS_STANDIN_RESERVED(57)
  PONTIS_STANDIN_RESERVED(58)
  PONTIS_STANDIN_RESERVED(59)
  PONTIS_STANDIN_RESERVED(60)
  PONTIS_STANDIN_RESERVED(61)
  PONTIS_STANDIN_RESERVED(62)
  PONTIS_STANDIN_RESERVED(63)
  PONTIS_STANDIN_RESERVED(64)
  HRESULT STDMETHODCALLTYPE GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user, BSTR* password, BSTR* domain) override;
  PONTIS_STANDIN_RESERVED(66)
  PONTIS_STANDIN_RESERVED(67)
  PONTIS_STANDIN_RESERVED(68)
  PONTIS_STANDIN_RESERVED(69)
  PONTIS_STANDIN_RESERVED(70)
  PONTIS_STANDIN_RESERVED(71)
  PONTIS_STANDIN_RESERVED(72)
  PONTIS_STANDIN_RESERVED(73)
  PONTIS_STANDIN_RESERVED(74)
  PONTIS_STANDIN_RESERVED(75)
  PONTIS_STANDIN_RESERVED(76)
  PONTIS_STANDIN_RESERVED(77)
  PONTIS_STANDIN_RESERVED(78)
  PONTIS_STANDIN_RESERVED(79)
  PONTIS_STANDIN_RESERVED(80)
  PONTIS_STANDIN_RESERVED(81)
  PONTIS_STANDIN_RESERVED(82)
  PONTIS_STANDIN_RESERVED(83)
  PONTIS_STANDIN_RESERVED(84)
  PONTIS_STANDIN_RESERVED(85)
  PONTIS_STANDIN_RESERVED(86)
  PONTIS_STANDIN_RESERVED(87)
  PONTIS_STANDIN_RESERVED(88)
  PONTIS_STANDIN_RESERVED(89)
  PONTIS_STANDIN_RESERVED(90)
  PONTIS_STANDIN_RESERVED(91)
  PONTIS_STANDIN_RESERVED(92)
  PONTIS_STANDIN_RESERVED(93)
  PONTIS_STANDIN_RESERVED(94)
  PONTIS_STANDIN_RESERVED(95)
  PONTIS_STANDIN_RESERVED(96)
  PONTIS_STANDIN_RESERVED(97)
  PONTIS_STANDIN_RESERVED(98)
  PONTIS_STANDIN_RESERVED(99)
  PONTIS_STANDIN_RESERVED(100)
  HRESULT STDMETHODCALLTYPE FindTestInTestSet(BSTR testSet, long id, BSTR* found) override;
  HRESULT STDMETHODCALLTYPE AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) override;

  // ITestOpenDialog; its placeholder slots are the manager's of the same numbers.
  HRESULT STDMETHODCALLTYPE ShowOpenDialog(short* result) override;
  HRESULT STDMETHODCALLTYPE GetSelectedPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetSelectedArcheonPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE InitOpenDialog(long first, long count, long* values, BSTR folder, const wchar_t* empty,
                                           short last) override;
  HRESULT STDMETHODCALLTYPE SetStartArcheonFolder(BSTR folder) override;

 private:
  StandinArcheonManager();
  ArcheonState state_;
};

// One AddEvent as the report received it.
struct ReportEvent {
  long id = 0;
  std::wstring type;
  long parent = 0;
  bool has_properties = false;  // a dictionary was passed
  HRESULT snapshot = S_OK;      // reading the dictionary
  // The dictionary's keys and values as texts (RenderVariant), in the dictionary's order.
  std::vector<std::pair<std::wstring, std::wstring>> properties;
  // Identity (the IUnknown pointer) of each object-valued property, held without a
  // reference: only for comparison, so that no reference cycle with the engine arises.
  std::map<std::wstring, IUnknown*> objects;
  long status = -1;  // the last SetEventStatus; -1 none

  // The text of a property, or null.
  const std::wstring* Property(const std::wstring& key) const;
};

// Operations: AddEvent {type, properties "(null)" or "(dictionary)", parent}, EnterNode
// {event id}, LeaveNode {}, SetEventStatus {event id, status}. Event ids count from 1;
// EnterNode and SetEventStatus with an id never handed out answer E_INVALIDARG.
class StandinTestReport final : public ITestReport, public StandinObject {
 public:
  static ComPtr<StandinTestReport> Create();

  const std::vector<ReportEvent>& events() const noexcept { return events_; }
  // Forgets the events and the calls (event ids count from 1 again), so that a long run
  // keeps only what came since.
  void Clear() {
    events_.clear();
    kept_.clear();
    log().Clear();
  }
  // Keeps each event's dictionary (a reference) until Clear or the report's end, as a host's
  // report does for its viewer. Off by default: the engine's steps carry the engine, and a
  // kept dictionary holds it.
  void set_keep_dictionaries(bool keep) noexcept { keep_dictionaries_ = keep; }
  const ReportEvent* Event(long id) const;
  // The events of one type, in order.
  std::vector<const ReportEvent*> EventsOfType(const std::wstring& type) const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  HRESULT STDMETHODCALLTYPE AddEvent(BSTR eventType, IDispatch* properties, long parent, long* eventId) override;
  HRESULT STDMETHODCALLTYPE EnterNode(long eventId, long* value) override;
  HRESULT STDMETHODCALLTYPE LeaveNode(long* value) override;
  PONTIS_STANDIN_RESERVED(10)
  HRESULT STDMETHODCALLTYPE SetEventStatus(long eventId, long status) override;

 private:
  StandinTestReport();
  ReportEvent* MutableEvent(long id);
  std::vector<ReportEvent> events_;
  bool keep_dictionaries_ = false;
  std::vector<ComPtr<IDispatch>> kept_;
};

// Which objects StandinHost puts into its racks.
struct HostParts {
  bool file_locator = true;
  bool options = true;
  bool report = true;
  bool frame_rack = true;
  bool archeon_manager = true;  // inside the frame rack
};

// A complete host: the rack with "RACK_FILE_LOCATOR", "TestOptions", "TestReport" and
// "FrameRack", which holds "FRAME_ArcheonManager". Every object is created; the parts
// switched off are only left out of their rack.
class StandinHost {
 public:
  explicit StandinHost(HostParts parts = {});

  StandinRack& rack() const noexcept { return *rack_.get(); }
  StandinRack& frame_rack() const noexcept { return *frame_rack_.get(); }
  StandinFileLocator& file_locator() const noexcept { return *file_locator_.get(); }
  StandinOptions& options() const noexcept { return *options_.get(); }
  StandinArcheonManager& archeon() const noexcept { return *archeon_.get(); }
  StandinTestReport& report() const noexcept { return *report_.get(); }
  // The rack as the host hands it over (SetRack, AttachRack); no reference is added.
  IUnknown* rack_unknown() const noexcept { return static_cast<IObjectRack*>(rack_.get()); }
  // Every object of the host: the rack, the frame rack, the file locator, the options, the
  // Archeon manager and the report.
  std::vector<const StandinObject*> objects() const {
    return {rack_.get(), frame_rack_.get(), file_locator_.get(), options_.get(), archeon_.get(), report_.get()};
  }

 private:
  ComPtr<StandinRack> rack_;
  ComPtr<StandinRack> frame_rack_;
  ComPtr<StandinFileLocator> file_locator_;
  ComPtr<StandinOptions> options_;
  ComPtr<StandinArcheonManager> archeon_;
  ComPtr<StandinTestReport> report_;
};

}  // namespace pontis::standins
