// Every named operation of the runner and host contracts sits on its vtable slot with its
// exact argument list. Each case takes the object's vtable, casts the slot to a function
// pointer of the contract's signature written out here (this first, STDMETHODCALLTYPE), calls
// it with distinct values and checks that the implementation recorded the expected operation
// with the arguments intact and wrote its out values through the right pointers. In 32-bit
// code a signature mismatch also unbalances the stdcall stack.
//
// Also: the stand-ins' own rules (generations, registration, host racks, options, report).

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/contracts/host.h"
#include "engine/contracts/runner.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/com/owners.h"

namespace pontis::standins {
namespace {

// Calls vtable slot `slot` of object with exactly the argument types Args.
template <class... Args>
HRESULT CallSlot(void* object, int slot, Args... args) {
  using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
  // A COM interface pointer points at its vtable pointer, so reading the first pointer of the
  // object finds the table. The object must therefore be cast to the exact interface before it
  // becomes a void*; another base of the same class would lead to another table.
  void** vtable = *static_cast<void***>(object);
  // Slots count from zero and include QueryInterface, AddRef and Release at 0 to 2, so the first
  // operation an interface adds to IUnknown is slot 3. Callers spell out Args rather than let them
  // be deduced: a deduced 7 would be an int, nullptr would be a nullptr_t, and a REFIID would be
  // passed by value instead of by address.
  return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// What a slot call gave back: its HRESULT and its out values as texts.
struct Outcome {
  // RunSlotCases demands S_OK here, so refusals and failing results are tested apart from the slot
  // tables.
  HRESULT hr;
  // Values stand in the order of the operation's out parameters, so two pointers of the same type
  // that were swapped give a different list.
  std::vector<std::wstring> outs;
};

// A BSTR out value as a text that tells null from empty.
std::wstring Out(BSTR* b) {
  // The callee allocated the string and the caller has to free it, so the owner takes it over for
  // the length of this function. Pass each out value here once; afterwards the caller's pointer
  // must not be used.
  Bstr owner = Bstr::TakeOver(*b);
  // A null BSTR conventionally means the same as an empty one, and the text alone could not tell
  // them apart. An operation that left its null out pointer unwritten thus shows as (null), not as
  // an empty string.
  return owner.get() ? owner.str() : L"(null)";
}

// Every test checks that the stand-ins it made are gone at its end.
class LeakChecked : public ::testing::Test {
 protected:
  // The count is taken as a baseline instead of being assumed zero, so objects that were alive
  // before this test do not make it fail.
  void SetUp() override { live_before_ = StandinObject::LiveObjects(); }
  // TearDown runs after the test body has returned, when its local owners have already released
  // their objects. A higher count means a reference was not given back, a lower one that an older
  // object went away.
  void TearDown() override { EXPECT_EQ(live_before_, StandinObject::LiveObjects()); }

 private:
  long live_before_ = 0;
};

// One row of a slot table. The same row says where to call, how to call and what both sides must
// have seen, so a wrong slot number shows up as a different operation in the log.
struct SlotCase {
  // Zero-based index in the vtable of the interface that self points to.
  int slot;
  // The operation name and its in arguments as texts, in parameter order. Out pointers do not
  // appear among them; their values are checked through outs.
  Call expected;
  // Expected out values, compared with Outcome::outs including their number and order; empty for
  // an operation that only returns an HRESULT.
  std::vector<std::wstring> outs;
  // Receives the slot from the row, so the number is written once. It writes the argument types
  // out by hand instead of taking them from the contract header, which is what makes the check
  // independent of the header.
  std::function<Outcome(void* self, int slot)> invoke;
};

// Runs the rows in order against one object, so state left by one row is there for the next: in
// the report table AddEvent creates event 1, which EnterNode and SetEventStatus then name. The log
// must belong to the object behind self.
void RunSlotCases(const std::vector<SlotCase>& cases, void* self, const CallLog& log) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const SlotCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ", slot " + std::to_string(c.slot) + " " + c.expected.op);
    // The log keeps growing over the rows, and several tables may share one log, so each row is
    // measured against the size just before its own call.
    const size_t before = log.calls().size();
    const Outcome outcome = c.invoke(self, c.slot);
    EXPECT_EQ(S_OK, outcome.hr);
    // Exactly one new entry proves that the call reached one recording operation. This has to be
    // an ASSERT because back() on an empty log is undefined; it leaves this function only, so the
    // caller goes on with its next table.
    ASSERT_EQ(before + 1, log.calls().size()) << log.Render();
    EXPECT_EQ(c.expected, log.calls().back());
    EXPECT_EQ(c.outs, outcome.outs);
  }
}

using ContractSlots = LeakChecked;

// Calls each runner operation through its slot number. Each operation is configured with its own
// return code, 1000 plus its slot, so a call that strays to a neighbour is caught by its answer as
// well as by its logged name.
TEST_F(ContractSlots, RunnerOperationsLandOnTheirSlots) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  RunnerState& s = runner->state();
  s.status[5] = L"status 5";
  // Some numeric answers repeat the slot that reads them: 29 for IsStarting, 31 for ReleaseRunner,
  // 34 for GetRunnerWindow and 23 for GetRunResult. A mix-up between these operations then yields
  // a visibly wrong number.
  s.starting = 29;
  s.still_held = 31;
  s.window = 34;
  // The loaded and the test add-ins differ, as do the test and function parameters below, because
  // these pairs of getters have similar shapes and could otherwise be exchanged unnoticed.
  s.loaded_addins = L"WEB,ACTIVEX";
  s.test_addins = L"VB";
  s.options[L"opt"] = L"val";
  s.last_error_text = L"error text";
  s.run_failed = 23;
  s.test_params = L"a\tb";
  s.function_params = L"x\ty";
  s.home_folder = L"C:\\home";
  s.function_value = L"fv";

  // Each row reads slot, operation with in arguments, out values, call. The Bstr temporaries
  // inside the calls live until the end of the full expression, so their pointers stay valid while
  // the operation runs.
  const std::vector<SlotCase> cases = {
      {8, {"OpenTest", {L"C:\\t", L"exp", L"7", L"-8"}}, {L"1008"}, [](void* p, int n) {
         // The return code starts at 0, which no row expects for it, so an operation that failed
         // to write it would show 0 instead of 1008.
         long rc = 0;
         // The two longs differ in value and sign: 7 and -8 arrive as such only if both their
         // order and their signed type are right.
         HRESULT hr = CallSlot<BSTR, BSTR, long, long, long*>(p, n, Bstr(L"C:\\t").get(), Bstr(L"exp").get(), 7, -8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {9, {"OpenArcheonTestById", {L"42", L"", L"exp", L"7", L"8"}}, {L"1009"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<long, BSTR, BSTR, long, long, long*>(p, n, 42, Bstr(L"").get(), Bstr(L"exp").get(), 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {14, {"SetRunnerOption", {L"mismatch_break", L"off", L"7"}}, {L"1014"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, BSTR, long, long*>(p, n, Bstr(L"mismatch_break").get(), Bstr(L"off").get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {15, {"SetArcheonRun", {L"run", L"set", L"2", L"7", L"8"}}, {L"1015"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, BSTR, long, long, long, long*>(p, n, Bstr(L"run").get(), Bstr(L"set").get(), 2, 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {16, {"SetResultsLocation", {L"C:\\res", L"2", L"7", L"8"}}, {L"1016"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, long, long, long, long*>(p, n, Bstr(L"C:\\res").get(), 2, 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {21, {"GetLastErrorText", {L"7"}}, {L"error text", L"1021"}, [](void* p, int n) {
         BSTR text = nullptr;
         long rc = 0;
         HRESULT hr = CallSlot<BSTR*, long, long*>(p, n, &text, 7, &rc);
         return Outcome{hr, {Out(&text), Num(rc)}};
       }},
      {22, {"GetRunnerOption", {L"opt", L"7"}}, {L"val", L"1022"}, [](void* p, int n) {
         BSTR value = nullptr;
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, BSTR*, long, long*>(p, n, Bstr(L"opt").get(), &value, 7, &rc);
         return Outcome{hr, {Out(&value), Num(rc)}};
       }},
      {23, {"GetRunResult", {L"7"}}, {L"23", L"1023"}, [](void* p, int n) {
         // Two long pointers surround the in argument. The run result is 23 and the return code
         // 1023, so writing them through each other's pointer would give the list in reverse.
         long failed = 0;
         long rc = 0;
         HRESULT hr = CallSlot<long*, long, long*>(p, n, &failed, 7, &rc);
         return Outcome{hr, {Num(failed), Num(rc)}};
       }},
      {24, {"GetLoadedAddins", {L"7"}}, {L"WEB,ACTIVEX", L"1024"}, [](void* p, int n) {
         BSTR list = nullptr;
         long rc = 0;
         HRESULT hr = CallSlot<BSTR*, long, long*>(p, n, &list, 7, &rc);
         return Outcome{hr, {Out(&list), Num(rc)}};
       }},
      {25, {"ShowRunReport", {L"11", L"12", L"C:\\t", L"C:\\r", L"", L"s", L"7"}}, {L"1025"}, [](void* p, int n) {
         long rc = 0;
         // The fifth argument is a null BSTR on purpose. The log renders it as an empty text,
         // which is why the row expects an empty string in that place and not (null).
         HRESULT hr = CallSlot<long, long, BSTR, BSTR, BSTR, BSTR, long, long*>(
             p, n, 11, 12, Bstr(L"C:\\t").get(), Bstr(L"C:\\r").get(), nullptr, Bstr(L"s").get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {27, {"LoadModule", {L"C:\\m", L"7"}}, {L"1027"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, long, long*>(p, n, Bstr(L"C:\\m").get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {28, {"CallModuleFunction", {L"f", L"[\"5\", \"\", \"abc\"]", L"7"}}, {L"fv", L"1028"}, [](void* p, int n) {
         // The arguments travel as one VARIANT holding an array of VARIANTs. The texts include an
         // empty one, so the logged list shows that an empty element keeps its place between "5"
         // and "abc".
         SafeArray array = SafeArray::OfVariants(3);
         const wchar_t* texts[] = {L"5", L"", L"abc"};
         for (LONG i = 0; i < 3; ++i) {
           Variant element = Variant::FromText(texts[i]);
           // SafeArrayPutElement stores a copy of the element, so the local Variant can free its
           // own string at the end of each round without touching the array.
           SafeArrayPutElement(array.get(), &i, element.get());
         }
         Variant args;
         V_VT(args.get()) = VT_ARRAY | VT_VARIANT;
         // Ownership moves from the SafeArray owner to the VARIANT; using get() here instead of
         // release() would leave two owners that each destroy the array.
         V_ARRAY(args.get()) = array.release();
         BSTR value = nullptr;
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, VARIANT*, BSTR*, long, long*>(p, n, Bstr(L"f").get(), args.get(), &value, 7, &rc);
         return Outcome{hr, {Out(&value), Num(rc)}};
       }},
      {29, {"IsStarting", {L"7"}}, {L"29"}, [](void* p, int n) {
         // The out pointer carries the flag itself and not a return code, so the expected 29 comes
         // from the prepared state and not from the 1029 configured below.
         long flag = 0;
         HRESULT hr = CallSlot<long, long*>(p, n, 7, &flag);
         return Outcome{hr, {Num(flag)}};
       }},
      {30, {"SetCallTimeout", {L"600000"}}, {L"1030"}, [](void* p, int n) {
         // 600000 does not fit in 16 bits, so a parameter narrowed to a short on the way would be
         // logged as a different number.
         long rc = 0;
         HRESULT hr = CallSlot<long, long*>(p, n, 600000, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {31, {"ReleaseRunner", {}}, {L"31"}, [](void* p, int n) {
         long held = 0;
         HRESULT hr = CallSlot<long*>(p, n, &held);
         return Outcome{hr, {Num(held)}};
       }},
      {33, {"GetRunnerStatus", {L"5", L"7"}}, {L"status 5"}, [](void* p, int n) {
         // The first long selects the status and the second is passed along. Swapped, the
         // operation would look up 7, for which no text was prepared, and the out value would
         // differ from "status 5".
         BSTR text = nullptr;
         HRESULT hr = CallSlot<long, long, BSTR*>(p, n, 5, 7, &text);
         return Outcome{hr, {Out(&text)}};
       }},
      {34, {"GetRunnerWindow", {L"7"}}, {L"34"}, [](void* p, int n) {
         long window = 0;
         HRESULT hr = CallSlot<long, long*>(p, n, 7, &window);
         return Outcome{hr, {Num(window)}};
       }},
      {36, {"AbortRun", {L"7"}}, {L"1036"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<long, long*>(p, n, 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {38, {"CloseRunner", {L"7", L"8"}}, {L"1038"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<long, long, long*>(p, n, 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {43, {"ConnectArcheon", {L"srv", L"db", L"usr", L"pwd", L"", L"7"}}, {L"1043"}, [](void* p, int n) {
         long rc = 0;
         // Five BSTRs in a row look alike to the compiler, so each has its own text; the empty one
         // at the end is a real, non-null BSTR.
         HRESULT hr = CallSlot<BSTR, BSTR, BSTR, BSTR, BSTR, long, long*>(
             p, n, Bstr(L"srv").get(), Bstr(L"db").get(), Bstr(L"usr").get(), Bstr(L"pwd").get(), Bstr(L"").get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {49, {"LaunchRunner", {L"-silent_init"}}, {}, [](void* p, int n) {
         return Outcome{CallSlot<BSTR>(p, n, Bstr(L"-silent_init").get()), {}};
       }},
      {50, {"RunOpenTest", {L"[\"v1\"]", L"7"}}, {L"1050"}, [](void* p, int n) {
         SafeArray array = SafeArray::OfVariants(1);
         LONG index = 0;
         Variant element = Variant::FromText(L"v1");
         SafeArrayPutElement(array.get(), &index, element.get());
         Variant parameters;
         V_VT(parameters.get()) = VT_ARRAY | VT_VARIANT;
         // As for CallModuleFunction, the VARIANT becomes the owner of the array, here with a
         // single element at index 0.
         V_ARRAY(parameters.get()) = array.release();
         long rc = 0;
         HRESULT hr = CallSlot<VARIANT*, long, long*>(p, n, parameters.get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {52, {"GetTestParams", {L"C:\\t", L"7"}}, {L"a\tb"}, [](void* p, int n) {
         BSTR names = nullptr;
         HRESULT hr = CallSlot<BSTR, long, BSTR*>(p, n, Bstr(L"C:\\t").get(), 7, &names);
         return Outcome{hr, {Out(&names)}};
       }},
      {53, {"GetFunctionParams", {L"f", L"7"}}, {L"x\ty"}, [](void* p, int n) {
         BSTR names = nullptr;
         HRESULT hr = CallSlot<BSTR, long, BSTR*>(p, n, Bstr(L"f").get(), 7, &names);
         return Outcome{hr, {Out(&names)}};
       }},
      {54, {"GetHomeFolder", {L"7"}}, {L"C:\\home"}, [](void* p, int n) {
         BSTR folder = nullptr;
         HRESULT hr = CallSlot<long, BSTR*>(p, n, 7, &folder);
         return Outcome{hr, {Out(&folder)}};
       }},
      {56, {"RunOpenTestEx", {L"4", L"7", L"2", L"!$$@a!$$@\"1\"", L"8"}}, {L"1056"}, [](void* p, int n) {
         long rc = 0;
         // The text sits between the longs, so the values 4, 7, 2 and 8 are all different to pin
         // the position of each one around it.
         HRESULT hr = CallSlot<long, long, long, BSTR, long, long*>(p, n, 4, 7, 2, Bstr(L"!$$@a!$$@\"1\"").get(), 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {60, {"GetTestAddins", {L"C:\\t", L"7"}}, {L"VB", L"1060"}, [](void* p, int n) {
         BSTR list = nullptr;
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, BSTR*, long, long*>(p, n, Bstr(L"C:\\t").get(), &list, 7, &rc);
         return Outcome{hr, {Out(&list), Num(rc)}};
       }},
      {68, {"OpenArcheonTest", {L"Subject\\t", L"exp", L"7", L"8"}}, {L"1068"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, BSTR, long, long, long*>(p, n, Bstr(L"Subject\\t").get(), Bstr(L"exp").get(), 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {69, {"SetArcheonRunEx", {L"run", L"set", L"1", L"2", L"7", L"8"}}, {L"1069"}, [](void* p, int n) {
         long rc = 0;
         // Four longs follow the two texts, one more than in SetArcheonRun; the values 1, 2, 7, 8
         // show where the additional one stands.
         HRESULT hr = CallSlot<BSTR, BSTR, long, long, long, long, long*>(p, n, Bstr(L"run").get(), Bstr(L"set").get(), 1, 2, 7, 8, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {72, {"LoadModuleEx", {L"C:\\m", L"1", L"7"}}, {L"1072"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, long, long, long*>(p, n, Bstr(L"C:\\m").get(), 1, 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
      {73, {"SetLastReportPath", {L"C:\\report", L"7"}}, {L"1073"}, [](void* p, int n) {
         long rc = 0;
         HRESULT hr = CallSlot<BSTR, long, long*>(p, n, Bstr(L"C:\\report").get(), 7, &rc);
         return Outcome{hr, {Num(rc)}};
       }},
  };
  // Every operation answers S_OK with its own rc, 1000 + its slot.
  for (const SlotCase& c : cases) runner->SetResult(c.expected.op, S_OK, 1000 + c.slot);

  // The cast to the newest generation's interface comes before the conversion to void*, so that
  // the slots are counted in that interface's table.
  RunSlotCases(cases, static_cast<IRunnerAutomation3*>(runner.get()), runner->log());
  // An operation added to the contract needs a row above and a higher count here; the number
  // guards against a row being dropped by accident.
  EXPECT_EQ(31u, cases.size());  // every operation of the contract
  // No call may have ended on a placeholder slot.
  EXPECT_TRUE(runner->log().unexpected().empty());
}

// Does the same for the host side, one table per interface. The prepared values are found again in
// the out values, so a lookup by the wrong argument or a write through the wrong pointer changes
// the result.
TEST_F(ContractSlots, HostOperationsLandOnTheirSlots) {
  StandinHost host;
  host.options().SetText(L"opt", L"v1");
  host.file_locator().Map(L"T1", {L"C:\\fs\\T1", L"Subject\\T1", S_OK});
  ArcheonState& a = host.archeon().state();
  a.test_set_context = L"ctx";
  a.connected = 1;
  a.test_ids[L"Subject\\T"] = 42;
  a.downloads[L"Subject\\T"] = L"C:\\dl";
  a.server = L"srv";
  a.project = L"prj";
  a.user = L"usr";
  a.password = L"pwd";
  a.domain = L"dom";
  a.test_set_entries[{L"TS", 42}] = L"found";
  a.add_value = 102;
  a.open_dialog.result = 1;
  a.open_dialog.selected_path = L"C:\\Work\\Login";
  a.open_dialog.selected_archeon_path = L"Subject\\Tests\\Login";
  // Kept as a plain address because it serves twice: as the object to call and as the identity
  // that the rack has to hand out for TestOptions.
  void* options = static_cast<ITestOptions*>(&host.options());
  // The host's open dialog is the Archeon manager object, reached by QueryInterface.
  ComPtr<ITestOpenDialog> openDialogOwner;
  // The assertion stops the test if the interface is refused, since CallSlot would otherwise read
  // a vtable through a null pointer. The owner keeps its reference until the test ends, past the
  // calls through the raw pointer.
  ASSERT_EQ(host.archeon().QueryInterface(IID_ITestOpenDialog, openDialogOwner.receive_void()), S_OK);
  ITestOpenDialog* openDialog = openDialogOwner.get();

  // An interface pointer together with the log its calls are recorded in. The Archeon manager and
  // the open dialog are one object, so their two entries name the same log.
  struct Target {
    void* self;
    const CallLog* log;
    std::vector<SlotCase> cases;
  };
  // Some rows capture the host by reference, which holds because the host is declared earlier and
  // outlives the table.
  const std::vector<Target> targets = {
      {static_cast<IObjectRack*>(&host.rack()), &host.rack().log(), {
           {4, {"GetRackObject", {L"TestOptions", L"{09F864E3-8474-11D3-A86C-00104B3DEDFC}"}}, {L"options"}, [&](void* p, int n) {
              void* object = nullptr;
              // REFIID is named explicitly in the template arguments, so the address of the IID is
              // passed as the ABI requires. The GUID in the expected call proves that the callee
              // read it correctly.
              HRESULT hr = CallSlot<const wchar_t*, REFIID, void**>(p, n, L"TestOptions", IID_ITestOptions, &object);
              const std::wstring which = object == options ? L"options" : L"other";
              // The rack returns a reference the caller must give back. Without this release the
              // count of the options object at the end of the test would be 3 instead of 2.
              if (object) static_cast<IUnknown*>(object)->Release();
              return Outcome{hr, {which}};
            }},
       }},
      {options, &host.options().log(), {
           {30, {"GetOption", {L"", L"opt", L"7", L"8"}}, {L"v1"}, [](void* p, int n) {
              Variant value;
              HRESULT hr = CallSlot<BSTR, BSTR, VARIANT*, long, long>(p, n, Bstr(L"").get(), Bstr(L"opt").get(), value.get(), 7, 8);
              return Outcome{hr, {RenderVariant(value.get())}};
            }},
           {31, {"SetOption", {L"", L"opt2", L"5", L"1", L"2", L"3", L"4", L"6"}}, {L"5"}, [&](void* p, int n) {
              Variant value = Variant::FromLong(5);
              // The five longs are 1, 2, 3, 4 and 6; 5 is left out because it is the option's
              // value, so each number in the log points to one parameter.
              HRESULT hr = CallSlot<BSTR, BSTR, VARIANT*, long, long, long, long, long>(
                  p, n, Bstr(L"").get(), Bstr(L"opt2").get(), value.get(), 1, 2, 3, 4, 6);
              return Outcome{hr, {RenderVariant(host.options().Find(L"opt2"))}};
            }},
       }},
      {static_cast<IFileLocator*>(&host.file_locator()), &host.file_locator().log(), {
           {12, {"LocateFile", {L"T1", L"3"}}, {L"C:\\fs\\T1", L"Subject\\T1"}, [](void* p, int n) {
              BSTR fs = nullptr;
              BSTR archeon = nullptr;
              // Both paths are BSTR out parameters. The file system path must come first and the
              // Archeon path second, which the two different texts confirm.
              HRESULT hr = CallSlot<BSTR, long, BSTR*, BSTR*>(p, n, Bstr(L"T1").get(), 3, &fs, &archeon);
              return Outcome{hr, {Out(&fs), Out(&archeon)}};
            }},
       }},
      {static_cast<IArcheonManager*>(&host.archeon()), &host.archeon().log(), {
           {9, {"GetTestSetContext", {}}, {L"ctx"}, [](void* p, int n) {
              BSTR context = nullptr;
              HRESULT hr = CallSlot<BSTR*>(p, n, &context);
              return Outcome{hr, {Out(&context)}};
            }},
           {17, {"IsConnected", {}}, {L"1"}, [](void* p, int n) {
              long connected = 0;
              HRESULT hr = CallSlot<long*>(p, n, &connected);
              return Outcome{hr, {Num(connected)}};
            }},
           {26, {"GetTestId", {L"Subject\\T"}}, {L"42"}, [](void* p, int n) {
              long id = 0;
              HRESULT hr = CallSlot<BSTR, long*>(p, n, Bstr(L"Subject\\T").get(), &id);
              return Outcome{hr, {Num(id)}};
            }},
           {46, {"DownloadTest", {L"Subject\\T", L"*,-r db\\*.*"}}, {L"C:\\dl"}, [](void* p, int n) {
              BSTR local = nullptr;
              // The second parameter is a plain wide string and not a BSTR. The literal has no
              // length prefix, so the callee must read it up to its terminator.
              HRESULT hr = CallSlot<BSTR, const wchar_t*, BSTR*>(p, n, Bstr(L"Subject\\T").get(), L"*,-r db\\*.*", &local);
              return Outcome{hr, {Out(&local)}};
            }},
           {65, {"GetConnectionInfo", {}}, {L"srv", L"prj", L"usr", L"pwd", L"dom"}, [](void* p, int n) {
              // The five pointers start as null, so one that is left unwritten shows as (null) in
              // its place, while two that are exchanged show up as swapped texts.
              BSTR v[5] = {};
              HRESULT hr = CallSlot<BSTR*, BSTR*, BSTR*, BSTR*, BSTR*>(p, n, &v[0], &v[1], &v[2], &v[3], &v[4]);
              return Outcome{hr, {Out(&v[0]), Out(&v[1]), Out(&v[2]), Out(&v[3]), Out(&v[4])}};
            }},
           {101, {"FindTestInTestSet", {L"TS", L"42"}}, {L"found"}, [](void* p, int n) {
              BSTR found = nullptr;
              HRESULT hr = CallSlot<BSTR, long, BSTR*>(p, n, Bstr(L"TS").get(), 42, &found);
              return Outcome{hr, {Out(&found)}};
            }},
           {102, {"AddTestToTestSet", {L"TS2", L"43", L"ctx"}}, {L"102"}, [](void* p, int n) {
              long value = 0;
              HRESULT hr = CallSlot<BSTR, long, BSTR, long*>(p, n, Bstr(L"TS2").get(), 43, Bstr(L"ctx").get(), &value);
              return Outcome{hr, {Num(value)}};
            }},
       }},
      {openDialog, &host.archeon().log(), {
           {7, {"ShowOpenDialog", {}}, {L"1"}, [](void* p, int n) {
              // The out value is a short; the variable has exactly that width, so an
              // implementation that wrote a long through the pointer would run past it.
              short result = 0;
              HRESULT hr = CallSlot<short*>(p, n, &result);
              return Outcome{hr, {Num(result)}};
            }},
           {8, {"GetSelectedPath", {}}, {L"C:\\Work\\Login"}, [](void* p, int n) {
              BSTR path = nullptr;
              HRESULT hr = CallSlot<BSTR*>(p, n, &path);
              return Outcome{hr, {Out(&path)}};
            }},
           {9, {"GetSelectedArcheonPath", {}}, {L"Subject\\Tests\\Login"}, [](void* p, int n) {
              BSTR path = nullptr;
              HRESULT hr = CallSlot<BSTR*>(p, n, &path);
              return Outcome{hr, {Out(&path)}};
            }},
           {11, {"InitOpenDialog", {L"1", L"4", L"2,3,10,0", L"C:\\Work\\", L"", L"18"}}, {}, [](void* p, int n) {
              // The second argument, 4, is the number of elements passed here, and the log lists
              // the four values in their order: 2,3,10,0.
              long values[4] = {2, 3, 10, 0};
              HRESULT hr = CallSlot<long, long, long*, BSTR, const wchar_t*, short>(p, n, 1, 4, values,
                                                                                   Bstr(L"C:\\Work\\").get(), L"", 18);
              return Outcome{hr, {}};
            }},
           {17, {"SetStartArcheonFolder", {L"Subject\\Tests"}}, {}, [](void* p, int n) {
              return Outcome{CallSlot<BSTR>(p, n, Bstr(L"Subject\\Tests").get()), {}};
            }},
       }},
      {static_cast<ITestReport*>(&host.report()), &host.report().log(), {
           {7, {"AddEvent", {L"User", L"(null)", L"3"}}, {L"1"}, [](void* p, int n) {
              // A null dictionary is accepted and logged as (null). As the first event of this
              // report it gets id 1, on which the rows for EnterNode and SetEventStatus depend.
              long id = 0;
              HRESULT hr = CallSlot<BSTR, IDispatch*, long, long*>(p, n, Bstr(L"User").get(), nullptr, 3, &id);
              return Outcome{hr, {Num(id)}};
            }},
           {8, {"EnterNode", {L"1"}}, {L"0"}, [](void* p, int n) {
              // The expected value is 0, so the variable starts at -1; a start value of 0 would
              // hide an operation that writes nothing.
              long value = -1;
              HRESULT hr = CallSlot<long, long*>(p, n, 1, &value);
              return Outcome{hr, {Num(value)}};
            }},
           {9, {"LeaveNode", {}}, {L"0"}, [](void* p, int n) {
              long value = -1;
              HRESULT hr = CallSlot<long*>(p, n, &value);
              return Outcome{hr, {Num(value)}};
            }},
           {11, {"SetEventStatus", {L"1", L"1"}}, {L"1"}, [&](void* p, int n) {
              HRESULT hr = CallSlot<long, long>(p, n, 1, 1);
              // With no out parameter to look at, the row reads the status back from event 1, the
              // one the AddEvent row created.
              return Outcome{hr, {Num(host.report().Event(1)->status)}};
            }},
       }},
  };
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE("interface " + std::to_string(i));
    RunSlotCases(targets[i].cases, targets[i].self, *targets[i].log);
  }
  EXPECT_EQ(2, host.options().ref_count());  // the host's and the rack's
}

// Minimal implementations of the interfaces that have no stand-in, so that their slots are
// proven the same way.
class ModuleSide final : public IObjectRackClient,
                         public ISnapshotHelper,
                         public IZorShowDialog,
                         public ITestOpenDialog,
                         public IHostShell,
                         public StandinObject {
 public:
  // The names registered here are the same ones the methods below hand to Answer; a new operation
  // needs its name in both places.
  ModuleSide()
      : StandinObject({"GetObject", "SetRack", "SaveSnapShot", "AttachRack", "ShowDialog",
                       "ThirdOperation", "ShowOpenDialog", "GetSelectedPath",
                       "GetSelectedArcheonPath", "InitOpenDialog", "SetStartArcheonFolder",
                       "GetShellValue", "ShellMessageBox"}) {}

  // Refuses every interface, IUnknown included, so the test reaches the five tables by static_cast
  // alone. The out pointer is still set to null, as COM asks of a failing query.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One set of reference counting overrides serves all the interface bases, so they share a single
  // count. The reserved numbers fill the gaps in two tables: 3 to 6, 10 and 12 to 16 in
  // ITestOpenDialog, 3 to 8 in IHostShell.
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  PONTIS_STANDIN_RESERVED(14)
  PONTIS_STANDIN_RESERVED(15)
  PONTIS_STANDIN_RESERVED(16)

  static std::wstring Pointer(const void* p) { return p ? L"(object)" : L"(null)"; }

  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** rack) override {
    Answer("GetObject", {});
    *rack = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRack(IUnknown* rack) override {
    // The pointer is logged as present or null, since its address changes from run to run. It is
    // not kept, so no reference is taken.
    Answer("SetRack", {Pointer(rack)});
    return S_OK;
  }
  // In and out parameters alternate. The log holds the in values alone, so the two strings are
  // left out there and checked through the row's out values. SysAllocString passes their ownership
  // to the caller.
  HRESULT STDMETHODCALLTYPE SaveSnapShot(const wchar_t* folder, long a, long b, BSTR* fileName,
                                         long c, BSTR* kind, long d) override {
    Answer("SaveSnapShot", {WideText(folder), Num(a), Num(b), Num(c), Num(d)});
    *fileName = SysAllocString(L"Pontis0.htm");
    *kind = SysAllocString(L"HTML");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AttachRack(IUnknown* rack) override {
    Answer("AttachRack", {Pointer(rack)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowDialog() override {
    Answer("ShowDialog", {});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThirdOperation(long a) override {
    Answer("ThirdOperation", {Num(a)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowOpenDialog(short* result) override {
    Answer("ShowOpenDialog", {});
    *result = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelectedPath(BSTR* path) override {
    Answer("GetSelectedPath", {});
    *path = SysAllocString(L"C:\\sel");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelectedArcheonPath(BSTR* path) override {
    Answer("GetSelectedArcheonPath", {});
    *path = SysAllocString(L"Subject\\sel");
    return S_OK;
  }
  // Reads the first three values whatever count says, so a caller has to supply at least three. A
  // row with count 49 is therefore logged as 2,3,10.
  HRESULT STDMETHODCALLTYPE InitOpenDialog(long a, long count, long* values, BSTR folder,
                                           const wchar_t* empty, short flags) override {
    Answer("InitOpenDialog", {Num(a), Num(count), Num(values[0]) + L"," + Num(values[1]) + L"," + Num(values[2]),
                              BstrText(folder), WideText(empty), Num(flags)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStartArcheonFolder(BSTR folder) override {
    Answer("SetStartArcheonFolder", {BstrText(folder)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetShellValue(BSTR name, VARIANT* value) override {
    Answer("GetShellValue", {BstrText(name)});
    // The VARIANT is overwritten without being cleared first, so the caller must pass one that
    // owns nothing; the row below uses a fresh Variant, which then owns the new string.
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = SysAllocString(L"C:\\inst");
    return S_OK;
  }
  // Two strings and four longs come in and one long goes out. IDOK has the value 1, which is the
  // text the row expects.
  HRESULT STDMETHODCALLTYPE ShellMessageBox(long a, BSTR text, long style, long b, long c,
                                            BSTR caption, long* result) override {
    Answer("ShellMessageBox", {Num(a), BstrText(text), Num(style), Num(b), Num(c), BstrText(caption)});
    *result = IDOK;
    return S_OK;
  }
};

// Uses one ModuleSide object for five interfaces. Its base pointers differ, and so do the vtables
// behind them, while the calls through each are gathered in one log.
TEST_F(ContractSlots, ModuleAndOtherHostOperationsLandOnTheirSlots) {
  ComPtr<ModuleSide> side;
  // attach takes over the reference the new object starts with instead of adding one; an extra
  // AddRef here would keep the object alive and fail the leak check.
  side.attach(new ModuleSide());
  ModuleSide* m = side.get();
  // Stands for any object to pass as a rack. The cast goes through one named interface because
  // ModuleSide inherits IUnknown several times and a direct conversion would be ambiguous.
  IUnknown* some = static_cast<IObjectRackClient*>(m);

  struct Target {
    void* self;
    std::vector<SlotCase> cases;
  };
  const std::vector<Target> targets = {
      {static_cast<IObjectRackClient*>(m), {
           {3, {"GetObject", {}}, {L"(null)"}, [](void* p, int n) {
              // Starts at a non-null dummy address so that the null written by GetObject can be
              // seen. The address is only compared with null and not followed.
              IUnknown* rack = reinterpret_cast<IUnknown*>(1);
              HRESULT hr = CallSlot<IUnknown**>(p, n, &rack);
              return Outcome{hr, {ModuleSide::Pointer(rack)}};
            }},
           {4, {"SetRack", {L"(object)"}}, {}, [&](void* p, int n) {
              return Outcome{CallSlot<IUnknown*>(p, n, some), {}};
            }},
       }},
      {static_cast<ISnapshotHelper*>(m), {
           {3, {"SaveSnapShot", {L"C:\\snap", L"1", L"2", L"3", L"4"}}, {L"Pontis0.htm", L"HTML"}, [](void* p, int n) {
              BSTR file = nullptr;
              BSTR kind = nullptr;
              // Out pointers stand between the longs. The values 1, 2, 3, 4 and the two different
              // texts show that each argument kept its place around them.
              HRESULT hr = CallSlot<const wchar_t*, long, long, BSTR*, long, BSTR*, long>(p, n, L"C:\\snap", 1, 2, &file, 3, &kind, 4);
              return Outcome{hr, {Out(&file), Out(&kind)}};
            }},
       }},
      {static_cast<IZorShowDialog*>(m), {
           {3, {"AttachRack", {L"(object)"}}, {}, [&](void* p, int n) {
              return Outcome{CallSlot<IUnknown*>(p, n, some), {}};
            }},
           {4, {"ShowDialog", {}}, {}, [](void* p, int n) { return Outcome{CallSlot<>(p, n), {}}; }},
           {5, {"ThirdOperation", {L"9"}}, {}, [](void* p, int n) {
              return Outcome{CallSlot<long>(p, n, 9), {}};
            }},
       }},
      {static_cast<ITestOpenDialog*>(m), {
           {7, {"ShowOpenDialog", {}}, {L"1"}, [](void* p, int n) {
              short result = 0;
              HRESULT hr = CallSlot<short*>(p, n, &result);
              return Outcome{hr, {Num(result)}};
            }},
           {8, {"GetSelectedPath", {}}, {L"C:\\sel"}, [](void* p, int n) {
              BSTR path = nullptr;
              HRESULT hr = CallSlot<BSTR*>(p, n, &path);
              return Outcome{hr, {Out(&path)}};
            }},
           {9, {"GetSelectedArcheonPath", {}}, {L"Subject\\sel"}, [](void* p, int n) {
              BSTR path = nullptr;
              HRESULT hr = CallSlot<BSTR*>(p, n, &path);
              return Outcome{hr, {Out(&path)}};
            }},
           {11, {"InitOpenDialog", {L"1", L"49", L"2,3,10", L"C:\\tests", L"", L"18"}}, {}, [](void* p, int n) {
              // The array really has the 49 elements that the count claims; those after the first
              // three are zero-initialised.
              long values[49] = {2, 3, 10};
              return Outcome{CallSlot<long, long, long*, BSTR, const wchar_t*, short>(
                                 p, n, 1, 49, values, Bstr(L"C:\\tests").get(), L"", 18),
                             {}};
            }},
           {17, {"SetStartArcheonFolder", {L"Subject\\f"}}, {}, [](void* p, int n) {
              return Outcome{CallSlot<BSTR>(p, n, Bstr(L"Subject\\f").get()), {}};
            }},
       }},
      {static_cast<IHostShell*>(m), {
           {9, {"GetShellValue", {L"Installation Dir"}}, {L"C:\\inst"}, [](void* p, int n) {
              Variant value;
              HRESULT hr = CallSlot<BSTR, VARIANT*>(p, n, Bstr(L"Installation Dir").get(), value.get());
              return Outcome{hr, {RenderVariant(value.get())}};
            }},
           {10, {"ShellMessageBox", {L"0", L"text", L"48", L"0", L"-1", L"caption"}}, {L"1"}, [](void* p, int n) {
              long result = -1;
              // The style is written as 0x30 and logged in decimal, hence the 48 in the row. The
              // -1 checks that the sign of a long survives.
              HRESULT hr = CallSlot<long, BSTR, long, long, long, BSTR, long*>(
                  p, n, 0, Bstr(L"text").get(), 0x30, 0, -1, Bstr(L"caption").get(), &result);
              return Outcome{hr, {Num(result)}};
            }},
       }},
  };
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE("interface " + std::to_string(i));
    RunSlotCases(targets[i].cases, targets[i].self, m->log());
  }
}

// A placeholder slot keeps its neighbours in place and, when called, fails the test.
TEST_F(ContractSlots, PlaceholderSlotFailsTheTestWhenCalled) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  // Casting to the contract's interface first makes slots 10 and 55 those of the runner's table.
  void* self = static_cast<IRunnerAutomation3*>(runner.get());
  HRESULT hr = S_OK;
  // The macro catches the failure the placeholder reports, so this test passes exactly when the
  // call does fail. It compares a part of the message, which has to name the slot.
  EXPECT_NONFATAL_FAILURE(hr = CallSlot<>(self, 10), "Reserved10()");
  // hr was set to S_OK beforehand, so the E_NOTIMPL must come from the placeholder itself.
  EXPECT_EQ(E_NOTIMPL, hr);
  EXPECT_NONFATAL_FAILURE(hr = CallSlot<>(self, 55), "Reserved55()");
  // Both placeholder calls are recorded as unexpected, which is the list that the slot test for
  // the runner requires to be empty.
  ASSERT_EQ(2u, runner->log().unexpected().size());
}

// ---- The runner stand-in ----

using StandinRunnerRules = LeakChecked;

// Walks through pairs of generation and interface. A generation 2 runner, for example, answers
// IRunnerAutomation2 but refuses IRunnerAutomation3, which is how a client can find out what it is
// talking to.
TEST_F(StandinRunnerRules, QueryInterfaceAdmitsTheGenerationsUpToItsOwn) {
  struct Case {
    int generation;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {1, &IID_IUnknown, S_OK},           {1, &IID_IDispatch, S_OK},
      {1, &IID_IRunnerAutomation, S_OK},  {1, &IID_IRunnerAutomation2, E_NOINTERFACE},
      {1, &IID_IRunnerAutomation3, E_NOINTERFACE},
      {2, &IID_IRunnerAutomation2, S_OK}, {2, &IID_IRunnerAutomation3, E_NOINTERFACE},
      {3, &IID_IRunnerAutomation, S_OK},  {3, &IID_IRunnerAutomation2, S_OK},
      {3, &IID_IRunnerAutomation3, S_OK}, {3, &IID_IObjectRack, E_NOINTERFACE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    ComPtr<StandinRunner> runner = StandinRunner::Create(cases[i].generation);
    // A non-null start value makes the null that a refused query must write visible.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(cases[i].expected, runner->QueryInterface(*cases[i].iid, &object));
    if (cases[i].expected == S_OK) {
      // Whichever generation was asked for, the same address comes back.
      EXPECT_EQ(static_cast<IRunnerAutomation3*>(runner.get()), object);
      // One reference comes from Create and one from the query; the release that follows brings
      // the count back to 1.
      EXPECT_EQ(2, runner->ref_count());
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(nullptr, object);
    }
    EXPECT_EQ(1, runner->ref_count());
    // The reference from creation is not counted as an AddRef call. An admitted query therefore
    // leaves one call on each side, a refused one an equal number on both.
    EXPECT_EQ(runner->add_ref_calls(), runner->release_calls());
  }
  // A generation beyond 3 is rejected at creation instead of being treated as the newest one.
  EXPECT_THROW(StandinRunner::Create(4), std::invalid_argument);
}

TEST_F(StandinRunnerRules, ConfiguredAnswersHooksAndForbiddenCalls) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(2);
  IRunnerAutomation2* r = runner.get();
  // 77 is a marker: if it is still there after a call, the operation did not write a return code.
  long rc = 77;

  // A successful SetRunnerOption is read back; one with a non-zero rc changes nothing.
  ASSERT_EQ(S_OK, r->SetRunnerOption(Bstr(L"mismatch_break").get(), Bstr(L"off").get(), 0, &rc));
  // A configured result stays with its operation. The next SetRunnerOption answers -1, while
  // GetRunnerOption further down still answers 0.
  runner->SetResult("SetRunnerOption", S_OK, -1);
  ASSERT_EQ(S_OK, r->SetRunnerOption(Bstr(L"mismatch_break").get(), Bstr(L"on").get(), 0, &rc));
  EXPECT_EQ(-1, rc);
  Bstr value;
  ASSERT_EQ(S_OK, r->GetRunnerOption(Bstr(L"mismatch_break").get(), value.receive(), 0, &rc));
  EXPECT_EQ(L"off", value.str());
  EXPECT_EQ(0, rc);

  // A failing result writes no rc and a null text.
  runner->SetResult("GetLastErrorText", E_ACCESSDENIED, 5);
  rc = 77;
  // Starts with a real string so that the null written on failure can be told from an untouched
  // variable.
  BSTR text = SysAllocString(L"caller's");
  BSTR callers = text;
  EXPECT_EQ(E_ACCESSDENIED, r->GetLastErrorText(&text, 0, &rc));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(77, rc);
  SysFreeString(callers);
  // Without a place for the return code the call fails with E_POINTER, yet it is still logged,
  // with the null BSTRs shown as empty texts.
  EXPECT_EQ(E_POINTER, r->OpenTest(nullptr, nullptr, 0, 0, nullptr));
  EXPECT_EQ((Call{"OpenTest", {L"", L"", L"0", L"0"}}), runner->log().calls().back());

  // A hook changes what later calls answer, as a run that ends would.
  runner->state().status[3] = L"LOGICAL_RUNNING";
  // The hook captures the owner by reference. A copy of the ComPtr stored inside the runner would
  // let the runner hold itself, and the leak check would fail.
  runner->OnCall("AbortRun", [&](const Call&) { runner->state().status[3] = L"STOPPED"; });
  ASSERT_EQ(S_OK, r->AbortRun(0, &rc));
  Bstr status;
  ASSERT_EQ(S_OK, r->GetRunnerStatus(3, 0, status.receive()));
  EXPECT_EQ(L"STOPPED", status.str());
  // No text was set for status 2. The answer is then an empty but allocated string, so a client
  // sees S_OK and a non-null BSTR.
  ASSERT_EQ(S_OK, r->GetRunnerStatus(2, 0, status.receive()));
  EXPECT_EQ(L"", status.str());
  EXPECT_NE(nullptr, status.get());

  runner->Forbid("CloseRunner");
  // A forbidden operation fails the test when it is called, and the message shows the call with
  // its arguments in quotes.
  EXPECT_NONFATAL_FAILURE(r->CloseRunner(0, 0, &rc), "CloseRunner(\"0\", \"0\")");
  // A misspelt operation name throws, so a test cannot silently configure an answer that no call
  // will use.
  EXPECT_THROW(runner->SetResult("OpenTst", E_FAIL), std::invalid_argument);

  EXPECT_EQ(2u, runner->log().Count("GetRunnerStatus"));
  // The index counts the calls of this operation from zero: 0 is the query for status 3, 1 the one
  // for status 2, and 2 lies past the end and gives null.
  EXPECT_EQ((Call{"GetRunnerStatus", {L"2", L"0"}}), *runner->log().Find("GetRunnerStatus", 1));
  EXPECT_EQ(runner->log().Find("GetRunnerStatus", 1), runner->log().Last("GetRunnerStatus"));
  EXPECT_EQ(nullptr, runner->log().Find("GetRunnerStatus", 2));
}

// ---- The runner class registration ----

using StandinRegistration = LeakChecked;

// The thread must already have initialised COM, or CoCreateInstance answers CO_E_NOTINITIALIZED.
// The result is held as IUnknown whatever iid was asked for, which works because each COM
// interface begins with the IUnknown slots.
HRESULT CreateRunner(REFIID iid, ComPtr<IUnknown>* out) {
  return CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, iid, out->receive_void());
}

// Confirms the starting point of the tests below. It requires that the machine itself has no class
// registered under this CLSID, since COM would then find that one.
TEST_F(StandinRegistration, WithoutRegistrationTheRunnerClassIsNotRegistered) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateRunner(IID_IRunnerAutomation, &object));
  EXPECT_FALSE(object);
}

TEST_F(StandinRegistration, HandsOutTheSharedRunnerUntilItEnds) {
  ComPtr<StandinRunner> shared = StandinRunner::Create(3);
  {
    // The inner scope bounds the registration; its end has to make the class unavailable again.
    RunnerClassRegistration registration(shared);
    ASSERT_EQ(S_OK, registration.status());
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation3, &object));
    // The very same address comes back, so COM handed out the object directly and not a proxy.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IRunnerAutomation3*>(shared.get())), object.get());
    ASSERT_EQ(1u, registration.created().size());
    EXPECT_EQ(shared.get(), registration.created()[0].get());
    EXPECT_EQ((Call{"CreateInstance", {L"{B4CD7613-2D41-4732-B71A-AD39F5A9C0ED}"}}),
              registration.factory_log().calls().back());
  }
  ComPtr<IUnknown> object;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateRunner(IID_IRunnerAutomation, &object));
  // Only the test's own reference is left, so the registration, its list of created runners and
  // the inner object have all let go.
  EXPECT_EQ(1, shared->ref_count());
}

// As the engine does: the newest generation first, then the older ones.
TEST_F(StandinRegistration, NewRunnerPerCreationAnswersOnlyItsGenerations) {
  // Given a number, the registration makes a runner of that generation for a creation request,
  // instead of handing out one shared object.
  RunnerClassRegistration registration(2);
  ASSERT_EQ(S_OK, registration.status());
  ComPtr<IUnknown> object;
  // The refused attempt leaves nothing in created(), though the factory has logged it. That is why
  // the log counts two calls at the end while one runner exists.
  EXPECT_EQ(E_NOINTERFACE, CreateRunner(IID_IRunnerAutomation3, &object));
  EXPECT_TRUE(registration.created().empty());
  ASSERT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation2, &object));
  ASSERT_EQ(1u, registration.created().size());
  EXPECT_EQ(2, registration.created()[0]->generation());
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IRunnerAutomation3*>(registration.created()[0].get())),
            object.get());
  EXPECT_EQ(2u, registration.factory_log().Count("CreateInstance"));
}

// ---- The host stand-ins ----

using StandinHostRacks = LeakChecked;

// Names and interfaces have to match together. The Archeon manager is found on the frame rack and
// not on the main rack, so a client must fetch the frame rack first.
TEST_F(StandinHostRacks, RackAnswersEachNameForItsInterfaceOnly) {
  StandinHost host;
  struct Case {
    StandinRack* rack;
    const wchar_t* name;
    const IID* iid;
    HRESULT expected;
    // The exact interface pointer expected, or null where the rack refuses; comparing addresses
    // shows that the right object was returned and not merely some object.
    IUnknown* object;
  };
  const Case cases[] = {
      {&host.rack(), kRackFileLocator, &IID_IFileLocator, S_OK, static_cast<IFileLocator*>(&host.file_locator())},
      {&host.rack(), kTestOptions, &IID_ITestOptions, S_OK, static_cast<ITestOptions*>(&host.options())},
      {&host.rack(), kTestReport, &IID_ITestReport, S_OK, static_cast<ITestReport*>(&host.report())},
      {&host.rack(), kFrameRack, &IID_IObjectRack, S_OK, static_cast<IObjectRack*>(&host.frame_rack())},
      {&host.frame_rack(), kArcheonManager, &IID_IArcheonManager, S_OK, static_cast<IArcheonManager*>(&host.archeon())},
      {&host.rack(), kArcheonManager, &IID_IArcheonManager, E_FAIL, nullptr},
      {&host.rack(), kTestOptions, &IID_IFileLocator, E_NOINTERFACE, nullptr},
      {&host.rack(), nullptr, &IID_IUnknown, E_FAIL, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // Declared inside the loop so that each round releases what it obtained before the counts are
    // checked below.
    ComPtr<IUnknown> object;
    EXPECT_EQ(cases[i].expected, cases[i].rack->GetRackObject(cases[i].name, *cases[i].iid, object.receive_void()));
    EXPECT_EQ(cases[i].object, object.get());
    EXPECT_EQ((Call{"GetRackObject", {WideText(cases[i].name), GuidText(*cases[i].iid)}}),
              cases[i].rack->log().calls().back());
  }
  // The references of the host and the rack remain; those handed out in the loop are gone.
  EXPECT_EQ(2, host.options().ref_count());
  // AddRef calls exceed releases by one because the rack still holds its reference, while the one
  // from creation was not made by an AddRef call.
  EXPECT_EQ(host.options().add_ref_calls() - 1, host.options().release_calls());
}

TEST_F(StandinHostRacks, PartsSwitchedOffAreMissingAndNullEntriesAnswerNull) {
  HostParts parts;
  parts.options = false;
  parts.archeon_manager = false;
  StandinHost host(parts);
  ComPtr<IUnknown> object;
  EXPECT_EQ(E_FAIL, host.rack().GetRackObject(kTestOptions, IID_ITestOptions, object.receive_void()));
  EXPECT_EQ(E_FAIL, host.frame_rack().GetRackObject(kArcheonManager, IID_IArcheonManager, object.receive_void()));
  // The code for an absent name can be changed per rack, so a test can imitate hosts that report a
  // missing object differently.
  host.rack().set_missing_result(E_INVALIDARG);
  EXPECT_EQ(E_INVALIDARG, host.rack().GetRackObject(kTestOptions, IID_ITestOptions, object.receive_void()));
  // A null entry is not the same as a missing one: the name is known, so the rack answers S_OK and
  // hands out a null pointer. Clients have to check both.
  host.rack().Put(kTestOptions, nullptr);
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(S_OK, host.rack().GetRackObject(kTestOptions, IID_ITestOptions, &raw));
  EXPECT_EQ(nullptr, raw);
  // The name exists on this rack, so the error comes from the missing out pointer.
  EXPECT_EQ(E_POINTER, host.rack().GetRackObject(kFrameRack, IID_IObjectRack, nullptr));
}

using StandinHostObjects = LeakChecked;

TEST_F(StandinHostObjects, OptionsKeepTypedValuesPerGroupAndName) {
  ComPtr<StandinOptions> options = StandinOptions::Create();
  // The type is kept with the value: it must come back as VT_I2 and not be widened to a long.
  options->SetShort(L"KovrinLaunchTimeoutSec", 120);
  Variant value;
  ASSERT_EQ(S_OK, options->GetOption(Bstr(L"").get(), Bstr(L"KovrinLaunchTimeoutSec").get(), value.get(), 0, 0));
  EXPECT_EQ(VT_I2, value.type());
  EXPECT_EQ(120, V_I2(value.get()));

  // Absent (also under another group): E_FAIL, and the caller's preset value stays.
  Variant preset = Variant::FromLong(0);
  // The name exists, but in the group with the empty name, so group g does not find it. The preset
  // VT_I4 is left alone and can serve as the caller's default.
  EXPECT_EQ(E_FAIL, options->GetOption(Bstr(L"g").get(), Bstr(L"KovrinLaunchTimeoutSec").get(), preset.get(), 0, 0));
  EXPECT_EQ(VT_I4, preset.type());
  // Now an absent option counts as success, and the out value is emptied instead of being left as
  // it was.
  options->set_missing_result(S_OK);
  EXPECT_EQ(S_OK, options->GetOption(nullptr, Bstr(L"Other").get(), preset.get(), 0, 0));
  EXPECT_EQ(VT_EMPTY, preset.type());

  // SetOption stores the value a reference refers to, and GetOption reads it back.
  Variant folder = Variant::FromText(L"C:\\tests\\");
  // A raw VARIANT suffices because a reference owns nothing and needs no clearing. It points at
  // folder, which must stay alive during the call.
  VARIANT reference;
  V_VT(&reference) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&reference) = folder.get();
  ASSERT_EQ(S_OK, options->SetOption(Bstr(L"").get(), Bstr(L"LastKovrinOpenFolder").get(), &reference, 0, 0, 0, 3, 0));
  EXPECT_EQ((Call{"SetOption", {L"", L"LastKovrinOpenFolder", L"&C:\\tests\\", L"0", L"0", L"0", L"3", L"0"}}),
            options->log().calls().back());
  ASSERT_EQ(S_OK, options->GetOption(Bstr(L"").get(), Bstr(L"LastKovrinOpenFolder").get(), value.get(), 0, 0));
  // The stored value is a string of its own type and no longer a reference, so it does not depend
  // on the caller's variable. The ampersand in the log above marks that the argument came in by
  // reference.
  EXPECT_EQ(VT_BSTR, value.type());
  EXPECT_EQ(L"C:\\tests\\", BstrText(V_BSTR(value.get())));
}

TEST_F(StandinHostObjects, LocatorEchoesUnmappedPathsAndManagerEntersTests) {
  StandinHost host;
  // A mapping can carry a failure code, which the locator then returns for that path, leaving the
  // paths null.
  host.file_locator().Map(L"bad", {L"", L"", E_ACCESSDENIED});
  Bstr fs;
  Bstr archeon;
  // A path without a mapping comes back unchanged as the file system path, and the Archeon path is
  // empty but not null.
  ASSERT_EQ(S_OK, host.file_locator().LocateFile(Bstr(L"C:\\t").get(), 3, fs.receive(), archeon.receive()));
  EXPECT_EQ(L"C:\\t", fs.str());
  EXPECT_NE(nullptr, archeon.get());
  EXPECT_EQ(L"", archeon.str());
  EXPECT_EQ(E_ACCESSDENIED, host.file_locator().LocateFile(Bstr(L"bad").get(), 3, fs.receive(), archeon.receive()));
  EXPECT_EQ(nullptr, fs.get());

  StandinArcheonManager& manager = host.archeon();
  long id = 0;
  ASSERT_EQ(S_OK, manager.GetTestId(Bstr(L"Subject\\none").get(), &id));
  // An unknown test is not an error: the call succeeds and the id is -1, so a client must look at
  // the id and not just at the HRESULT.
  EXPECT_EQ(-1, id);
  Bstr found;
  ASSERT_EQ(S_OK, manager.FindTestInTestSet(Bstr(L"default").get(), 7, found.receive()));
  EXPECT_EQ(L"", found.str());
  long value = -1;
  ASSERT_EQ(S_OK, manager.AddTestToTestSet(Bstr(L"default").get(), 7, Bstr(L"ctx").get(), &value));
  ASSERT_EQ(S_OK, manager.FindTestInTestSet(Bstr(L"default").get(), 7, found.receive()));
  // The added entry is found under the same set and id, and its text is the id itself; before the
  // addition the same query gave an empty string.
  EXPECT_EQ(L"7", found.str());
  Bstr local;
  EXPECT_EQ(E_FAIL, manager.DownloadTest(Bstr(L"Subject\\none").get(), L"*", local.receive()));
}

// Calls Add by name through IDispatch, so no type library or dictionary header is needed. Neither
// key nor item changes hands here; the caller keeps its item.
HRESULT DictionaryAdd(IDispatch* dictionary, const wchar_t* key, VARIANT* item) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(L"Add");
  HRESULT hr = dictionary->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  Variant key_value = Variant::FromText(key);
  // Invoke expects the last argument first, so the item precedes the key. Both entries are shallow
  // copies that own nothing, and the originals must outlive the call.
  VARIANT args[2] = {*item, *key_value.get()};  // reverse order
  // Two arguments in total, none of them named, hence the null list of names and the zero at the
  // end.
  DISPPARAMS params = {args, nullptr, 2, 0};
  return dictionary->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr);
}

TEST_F(StandinHostObjects, ReportSnapshotsTheDictionaryAndNumbersEvents) {
  CLSID dictionary_class = {};
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"Scripting.Dictionary", &dictionary_class));
  ComPtr<IDispatch> dictionary;
  ASSERT_EQ(S_OK, CoCreateInstance(dictionary_class, nullptr, 21, IID_IDispatch, dictionary.receive_void()));
  ComPtr<StandinRunner> engine_stand_in = StandinRunner::Create(1);
  Variant name = Variant::FromText(L"Step 1");
  Variant status = Variant::FromLong(2);
  Variant reporter;
  V_VT(reporter.get()) = VT_DISPATCH;
  // The pointer is borrowed: no AddRef is made for it, so this VARIANT must not be cleared while
  // it still says VT_DISPATCH.
  V_DISPATCH(reporter.get()) = engine_stand_in.get();
  ASSERT_EQ(S_OK, DictionaryAdd(dictionary.get(), L"Name", name.get()));
  ASSERT_EQ(S_OK, DictionaryAdd(dictionary.get(), L"Status", status.get()));
  ASSERT_EQ(S_OK, DictionaryAdd(dictionary.get(), L"ReporterDispatch", reporter.get()));
  // Emptying the type prevents the Variant from releasing a reference it did not take. This must
  // come after the Add call, which needs the pointer.
  V_VT(reporter.get()) = VT_EMPTY;  // the dictionary holds its own reference

  ComPtr<StandinTestReport> report = StandinTestReport::Create();
  long id = 0;
  // An event without a dictionary still takes a number, so ids start at 1 and the next event
  // becomes 2.
  ASSERT_EQ(S_OK, report->AddEvent(Bstr(L"PauseAppendMode").get(), nullptr, 0, &id));
  EXPECT_EQ(1, id);
  ASSERT_EQ(S_OK, report->AddEvent(Bstr(L"User").get(), dictionary.get(), 0, &id));
  EXPECT_EQ(2, id);
  dictionary.reset();
  // With the dictionary gone the count is back to 1, which proves that the report keeps no
  // reference to the object from the snapshot.
  EXPECT_EQ(1, engine_stand_in->ref_count());

  const ReportEvent* event = report->Event(2);
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(S_OK, event->snapshot);
  // The snapshot holds the properties as texts in the order they were added, and it survives the
  // dictionary that was released above. The long 2 becomes "2", and an object is shown as
  // (object).
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Name", L"Step 1"}, {L"Status", L"2"}, {L"ReporterDispatch", L"(object)"}};
  EXPECT_EQ(expected, event->properties);
  // The recorded pointer serves as an identity to compare; as the report holds no reference, it
  // may be used only while the object is kept alive elsewhere.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IRunnerAutomation3*>(engine_stand_in.get())),
            event->objects.at(L"ReporterDispatch"));
  EXPECT_FALSE(report->Event(1)->has_properties);
  EXPECT_EQ(1u, report->EventsOfType(L"User").size());

  EXPECT_EQ(S_OK, report->SetEventStatus(2, 1));
  EXPECT_EQ(1, report->Event(2)->status);
  // Two events exist, so id 3 is past the end, and 0 below is before the first; both are refused
  // with E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, report->SetEventStatus(3, 0));
  long value = 0;
  EXPECT_EQ(E_INVALIDARG, report->EnterNode(0, &value));
}

}  // namespace
}  // namespace pontis::standins
