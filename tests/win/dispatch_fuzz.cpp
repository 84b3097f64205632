// pontis_dispatch_fuzz.exe: random IDispatch calls on the module's three classes, each call
// drawn from (seed, index) alone, so that any one of them can be replayed.
//
//   pontis_dispatch_fuzz.exe SEED COUNT          runs calls 0..COUNT-1 in child processes and
//                                                 counts the children that crashed or hung;
//                                                 after a crash the next child goes on with
//                                                 the call after the one that crashed
//   pontis_dispatch_fuzz.exe --show SEED INDEX   prints what call INDEX does
//   pontis_dispatch_fuzz.exe --child SEED FIRST COUNT MAPPING   (used by the driver)
//
// The driver's last line is "calls N crashes C hangs H"; exit code 0 when C and H are 0.
// The objects live on a virtual clock with stand-ins for the runner, the host and the host
// shell, so that no call waits and no message box appears.

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Pontis_h.h"
#include "dialogs/CKELlinkDlgWrapper.h"
#include "engine/CKelTest.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_shell.h"
#include "standins/virtual_clock.h"
#include "support/com/object.h"
#include "support/com/owners.h"

namespace pontis::fuzz {
namespace {

// What the driver and a child share: the call the child is in, and how far it got.
struct Progress {
  // Both fields are written by one process and read by another through the shared mapping, so
  // volatile makes each access go to memory. The child sets current before a call and done after
  // it. While call 7 runs, current is 7 and done is 7; once it returns, done is 8.
  volatile LONG current;
  volatile LONG done;
};

// Stays null under --show, which has no mapping, so its users test it first.
Progress* g_progress = nullptr;

// A generator of one call: everything it makes is freed after the call.
class Call {
 public:
  // The generator is seeded from the pair alone and takes nothing from earlier calls, so call 500
  // draws the same values whether the child began at 0 or at 500.
  Call(std::uint32_t seed, std::uint32_t index) : random_(Mix(seed, index)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    // VariantClear does not free what a VT_BYREF variant points at. The referenced variants,
    // strings and arrays are therefore kept in lists of their own and freed separately below.
    for (VARIANT& v : args_) VariantClear(&v);
    for (auto& v : targets_) VariantClear(v.get());
    // The slot is read only now because the callee may have put another string in it through the
    // reference; what it holds after the call is what gets freed.
    for (BSTR* b : bstrSlots_) {
      SysFreeString(*b);
      delete b;
    }
    for (SAFEARRAY** a : arraySlots_) {
      if (*a) SafeArrayDestroy(*a);
      delete a;
    }
    // result_ and excep_ start zeroed, which means VT_EMPTY and null strings, so freeing them also
    // works when Invoke was never reached or was given null for them.
    VariantClear(&result_);
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrDescription);
    SysFreeString(excep_.bstrHelpFile);
  }

  // A plain remainder gives the same number for the same draw with every standard library, which
  // the standard's distributions do not promise. A bound of 0 returns 0 without drawing. Each draw
  // shifts all later ones, so adding, removing or reordering a draw changes what a given seed and
  // index stand for.
  std::uint32_t Next(std::uint32_t bound) { return bound ? random_() % bound : 0; }
  bool OneIn(std::uint32_t n) { return Next(n) == 0; }

  std::wstring Text() {
    switch (Next(9)) {
      case 0: return L"";
      // The length is either 1,048,576 characters or between 300 and 40,299, all of one letter
      // from a to z.
      case 1: return std::wstring(Next(2) ? 1 << 20 : 300 + Next(40000), static_cast<wchar_t>(L'a' + Next(26)));
      case 2: return L"Subject\\Tests\\x";
      // The explicit length 3 keeps the null character in the middle; built from the pointer
      // alone, the string would end after the a.
      case 3: return std::wstring(L"a\0b", 3);
      case 4: return L"-1";
      case 5: return L"C:\\";
      case 6: return goodPath;
      case 7: return L"\\\\server\\share\\t";
      default: {
        std::wstring text;
        const std::uint32_t length = Next(24);
        // The code units run from 1 to 0xD7FF, so these texts hold no null character and no half
        // of a surrogate pair. The length is 0 to 23, so this branch can give an empty text too.
        for (std::uint32_t i = 0; i < length; ++i) text += static_cast<wchar_t>(1 + Next(0xD7FF));
        return text;
      }
    }
  }

  BSTR MakeBstr() {
    // A null BSTR and an allocated BSTR of length 0 both mean an empty string by convention, yet
    // differ as pointers; callees get to see both.
    if (OneIn(6)) return nullptr;
    const std::wstring text = Text();
    // The length is passed on so that an embedded null character survives in the BSTR. The caller
    // owns the result.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }

  SAFEARRAY* MakeArray(int depth) {
    if (OneIn(8)) return nullptr;
    const VARTYPE types[] = {VT_VARIANT, VT_BSTR, VT_I4, VT_DISPATCH};
    const VARTYPE vt = types[Next(4)];
    const UINT dims = OneIn(5) ? 2 : 1;
    SAFEARRAYBOUND bounds[2];
    for (UINT d = 0; d < dims; ++d) {
      // Each dimension has 0 to 4 elements, and one in four gets a lower bound from -3 to 3, so
      // empty arrays and arrays that do not start at 0 both occur.
      bounds[d].cElements = Next(5);
      bounds[d].lLbound = OneIn(4) ? static_cast<LONG>(Next(7)) - 3 : 0;
    }
    SAFEARRAY* array = SafeArrayCreate(vt, dims, bounds);
    // Only one-dimensional arrays are filled. The others keep the zeroed elements SafeArrayCreate
    // gives them, as do VT_DISPATCH arrays, which have no branch in the loop below.
    if (!array || dims != 1) return array;
    for (ULONG i = 0; i < bounds[0].cElements; ++i) {
      // SafeArrayPutElement takes the real index, counted from the lower bound: with bound -3 and
      // 2 elements, the indexes are -3 and -2.
      LONG at = bounds[0].lLbound + static_cast<LONG>(i);
      if (vt == VT_VARIANT) {
        VARIANT element;
        // The depth grows by one with each nesting, and Fill makes no array from depth 2 on, which
        // ends the recursion. References are turned off, so an element never points at other
        // storage of this call.
        Fill(&element, depth + 1, false);
        SafeArrayPutElement(array, &at, &element);
        // SafeArrayPutElement stores a copy of a variant or a string, so the local one still has
        // to be freed here, and in the string branch below.
        VariantClear(&element);
      } else if (vt == VT_BSTR) {
        BSTR text = MakeBstr();
        // For VT_BSTR the function expects the BSTR itself, not its address, unlike the VT_I4 and
        // VT_VARIANT branches.
        SafeArrayPutElement(array, &at, text);
        SysFreeString(text);
      } else if (vt == VT_I4) {
        LONG value = static_cast<LONG>(random_());
        SafeArrayPutElement(array, &at, &value);
      }
    }
    return array;
  }

  // A value of a random type; references point at storage this call owns (or are null).
  void Fill(VARIANT* v, int depth, bool allowRef) {
    VariantInit(v);
    // Kinds 0 to 16 are plain values and 17 to 21 are references. Without references the draw
    // stops at 16, so the reference cases must stay last in the switch.
    const int kinds = allowRef && depth < 3 ? 22 : 17;
    switch (Next(kinds)) {
      case 0: break;
      case 1: V_VT(v) = VT_NULL; break;
      case 2: V_VT(v) = VT_I2; V_I2(v) = static_cast<SHORT>(random_()); break;
      case 3: {
        // Half of the VT_I4 values come from this list because a uniform 32-bit draw would hardly
        // ever hit zero, -1 or the ends of the range.
        const LONG extremes[] = {0, -1, 1, LONG_MIN, LONG_MAX, 0xFFFF, -2, 3000000};
        V_VT(v) = VT_I4;
        V_I4(v) = OneIn(2) ? extremes[Next(8)] : static_cast<LONG>(random_());
        break;
      }
      // 1e300 is a finite double that no integer type can hold, so a callee that converts it to an
      // integer meets an overflow.
      case 4: V_VT(v) = VT_R8; V_R8(v) = OneIn(3) ? 1e300 : static_cast<double>(random_()) / 7.0; break;
      case 5: V_VT(v) = VT_BOOL; V_BOOL(v) = OneIn(2) ? VARIANT_TRUE : VARIANT_FALSE; break;
      case 6: case 7: V_VT(v) = VT_BSTR; V_BSTR(v) = MakeBstr(); break;
      // DISP_E_PARAMNOTFOUND in a VT_ERROR variant is how Automation marks an optional argument
      // that was left out.
      case 8: V_VT(v) = VT_ERROR; V_ERROR(v) = OneIn(2) ? DISP_E_PARAMNOTFOUND : static_cast<SCODE>(random_()); break;
      case 9: V_VT(v) = VT_DISPATCH; V_DISPATCH(v) = ADispatch(); break;
      case 10: V_VT(v) = VT_UNKNOWN; V_UNKNOWN(v) = AnObject(); break;
      case 11: V_VT(v) = VT_DATE; V_DATE(v) = static_cast<double>(Next(100000)); break;
      case 12: V_VT(v) = VT_CY; V_CY(v).int64 = static_cast<LONGLONG>(random_()) << 20; break;
      case 13: V_VT(v) = VT_UI1; V_UI1(v) = static_cast<BYTE>(random_()); break;
      // The shift keeps the value positive: the largest draw gives 2^63 - 2^31. Any draw other
      // than 0 is already beyond LONG_MAX.
      case 14: V_VT(v) = VT_I8; V_I8(v) = static_cast<LONGLONG>(random_()) << 31; break;
      case 15: V_VT(v) = VT_UI4; V_UI4(v) = random_(); break;
      case 16: {
        // From depth 2 on the array is null, and MakeArray can return null as well. The variant is
        // then tagged VT_ARRAY | VT_VARIANT with a null pointer.
        SAFEARRAY* array = depth < 2 ? MakeArray(depth) : nullptr;
        VARTYPE element = VT_VARIANT;
        // The tag has to name the real element type, since MakeArray picks it and returns only the
        // array.
        if (array) SafeArrayGetVartype(array, &element);
        V_VT(v) = VT_ARRAY | element;
        V_ARRAY(v) = array;
        break;
      }
      case 17: {  // a script variable
        if (OneIn(8)) {
          V_VT(v) = VT_BYREF | VT_VARIANT;
          V_VARIANTREF(v) = nullptr;
          break;
        }
        // Each target is allocated on its own, so its address stays valid when the vector grows.
        // The same goes for longs_ and shorts_.
        targets_.push_back(std::make_unique<VARIANT>());
        // With references off, this nested Fill adds nothing to targets_, so back() below is still
        // the variant just filled.
        Fill(targets_.back().get(), depth + 1, false);
        V_VT(v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(v) = targets_.back().get();
        break;
      }
      case 18: {
        // One in four references is null itself; otherwise the slot exists, though the BSTR in it
        // may be null.
        BSTR* slot = OneIn(4) ? nullptr : new BSTR(MakeBstr());
        if (slot) bstrSlots_.push_back(slot);
        V_VT(v) = VT_BYREF | VT_BSTR;
        V_BSTRREF(v) = slot;
        break;
      }
      case 19: {
        longs_.push_back(std::make_unique<LONG>(static_cast<LONG>(random_())));
        V_VT(v) = VT_BYREF | VT_I4;
        V_I4REF(v) = OneIn(4) ? nullptr : longs_.back().get();
        break;
      }
      case 20: {
        SAFEARRAY** slot = new SAFEARRAY*(MakeArray(depth));
        arraySlots_.push_back(slot);
        V_VT(v) = VT_BYREF | VT_ARRAY | VT_VARIANT;
        V_ARRAYREF(v) = slot;
        break;
      }
      default: {
        shorts_.push_back(std::make_unique<SHORT>(static_cast<SHORT>(random_())));
        V_VT(v) = VT_BYREF | (OneIn(2) ? VT_I2 : VT_BOOL);
        V_I2REF(v) = OneIn(4) ? nullptr : shorts_.back().get();
        break;
      }
    }
  }

  IUnknown* AnObject() {
    if (OneIn(3) || objects.empty()) return nullptr;
    IUnknown* object = objects[Next(static_cast<std::uint32_t>(objects.size()))];
    // The variant that receives the pointer releases it in VariantClear, so it needs a reference
    // of its own. Without it the objects shared by all calls would lose one count each time.
    object->AddRef();
    return object;
  }
  IDispatch* ADispatch() {
    if (OneIn(3) || dispatches.empty()) return nullptr;
    IDispatch* object = dispatches[Next(static_cast<std::uint32_t>(dispatches.size()))];
    object->AddRef();
    return object;
  }

  // Draws and makes the call on one of the targets.
  HRESULT Run(const std::vector<IDispatch*>& targets, const std::vector<std::vector<DISPID>>& ids, bool show) {
    // All choices are drawn in a fixed order, and show only decides at the end whether to print or
    // to invoke. That is why --show describes exactly the call a child makes for the same seed and
    // index.
    const std::uint32_t which = Next(static_cast<std::uint32_t>(targets.size()));
    IDispatch* target = targets[which];
    if (OneIn(40)) return RunGetIDsOfNames(target, show);
    const DISPID odd[] = {0, -1, 9, 100, DISPID_VALUE, DISPID_NEWENUM, DISPID_PROPERTYPUT, 0x7FFFFFFF};
    const std::vector<DISPID>& known = ids[which];
    // An object whose type information gave no ids is called with the odd ones only.
    const DISPID id = OneIn(8) || known.empty() ? odd[Next(8)] : known[Next(static_cast<std::uint32_t>(known.size()))];
    // DISPATCH_METHOD is listed twice to get two chances in eight. The last entry is drawn for
    // every call, chosen or not, as the whole array is built first.
    const WORD flagChoices[] = {DISPATCH_METHOD, DISPATCH_METHOD, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, 0,
                                static_cast<WORD>(random_())};
    const WORD flags = flagChoices[Next(8)];
    // Nine calls in ten have 0 to 7 arguments, the others 8 to 15.
    const UINT count = OneIn(10) ? 8 + Next(8) : Next(8);
    args_.resize(count);
    for (VARIANT& v : args_) Fill(&v, 0, true);
    // The number of named arguments never exceeds the number of arguments, as IDispatch requires;
    // their ids, however, may repeat or be unknown.
    UINT named = OneIn(4) ? Next(count + 1) : 0;
    const DISPID namedChoices[] = {0, 1, 2, 3, 4, 5, -1, DISPID_PROPERTYPUT, 100};
    for (UINT k = 0; k < named; ++k) namedIds_.push_back(namedChoices[Next(9)]);
    DISPPARAMS params{};
    params.cArgs = count;
    // One in fifty calls with arguments keeps its count but passes a null array.
    params.rgvarg = count && !OneIn(50) ? args_.data() : nullptr;
    params.cNamedArgs = named;
    params.rgdispidNamedArgs = named && !OneIn(30) ? namedIds_.data() : nullptr;
    const bool wantResult = !OneIn(5);
    const bool wantExcep = !OneIn(5);
    const bool wantArgErr = !OneIn(3);
    const bool nullParams = OneIn(100);
    // Invoke reserves this parameter and expects IID_NULL; the other value checks how the object
    // answers a wrong one.
    const IID& riid = OneIn(50) ? IID_IDispatch : IID_NULL;
    UINT argErr = 0;
    if (show) {
      std::printf("object %u id %ld flags 0x%X args %u named %u%s params%s result%s excep%s argerr%s\n", which,
                  static_cast<long>(id), flags, count, named, params.rgdispidNamedArgs || !named ? "" : " (null ids)",
                  nullParams ? " null" : (params.rgvarg || !count ? "" : " (null rgvarg)"), wantResult ? "" : " null",
                  wantExcep ? "" : " null", wantArgErr ? "" : " null");
      for (UINT i = 0; i < count; ++i) {
        std::printf("  rgvarg[%u] vt 0x%X%s\n", i, V_VT(&args_[i]),
                    (V_VT(&args_[i]) & VT_BYREF) && !V_BYREF(&args_[i]) ? " (null reference)" : "");
      }
      for (UINT k = 0; k < named; ++k) std::printf("  named[%u] %ld\n", k, static_cast<long>(namedIds_[k]));
      return S_OK;
    }
    return target->Invoke(id, riid, LOCALE_USER_DEFAULT, flags, nullParams ? nullptr : &params,
                          wantResult ? &result_ : nullptr, wantExcep ? &excep_ : nullptr,
                          wantArgErr ? &argErr : nullptr);
  }

  HRESULT RunGetIDsOfNames(IDispatch* target, bool show) {
    const wchar_t* choices[] = {L"RunTest", L"runtestex", L"OpenReport", L"GetScriptLine", L"nothing", L"",
                                L"TestParams", L"pnRes"};
    const UINT count = Next(4);
    std::vector<LPOLESTR> names(count);
    for (UINT i = 0; i < count; ++i) names[i] = const_cast<LPOLESTR>(choices[Next(8)]);
    // At least one element is allocated so that data() points at real storage even for a count of
    // 0.
    std::vector<DISPID> ids(count ? count : 1);
    const bool nullNames = OneIn(3);
    const bool nullIds = OneIn(3);
    if (show) {
      std::printf("GetIDsOfNames count %u%s%s\n", count, nullNames ? " null names" : "", nullIds ? " null ids" : "");
      return S_OK;
    }
    return target->GetIDsOfNames(IID_NULL, nullNames ? nullptr : names.data(), count, LOCALE_USER_DEFAULT,
                                 nullIds ? nullptr : ids.data());
  }

  std::vector<IUnknown*> objects;     // not owned
  std::vector<IDispatch*> dispatches;  // not owned
  std::wstring goodPath;

 private:
  static std::uint32_t Mix(std::uint32_t seed, std::uint32_t index) {
    // Seed and index fill the upper and lower half of one 64-bit value, which then goes through
    // the final mixing steps of MurmurHash3. Neighbouring indexes thus start the generator from
    // unrelated states.
    std::uint64_t x = (static_cast<std::uint64_t>(seed) << 32) ^ index;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x);
  }

  std::mt19937 random_;
  std::vector<VARIANT> args_;
  std::vector<DISPID> namedIds_;
  std::vector<std::unique_ptr<VARIANT>> targets_;
  std::vector<BSTR*> bstrSlots_;
  std::vector<SAFEARRAY**> arraySlots_;
  std::vector<std::unique_ptr<LONG>> longs_;
  std::vector<std::unique_ptr<SHORT>> shorts_;
  VARIANT result_{};
  EXCEPINFO excep_{};
};

// The dispatch ids the object's type information declares.
std::vector<DISPID> DeclaredIds(IDispatch* object) {
  std::vector<DISPID> ids;
  ComPtr<ITypeInfo> info;
  if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.receive()))) return ids;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return ids;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    // Ids from 0x60000000 up are those type libraries give to the inherited IUnknown and IDispatch
    // members; they are left out, as are 0 and the negative standard ids. A property with a getter
    // and a setter has two entries and so appears twice, which doubles its chance of being drawn.
    if (desc->memid >= 1 && desc->memid < 0x60000000) ids.push_back(desc->memid);
    info->ReleaseFuncDesc(desc);
  }
  info->ReleaseTypeAttr(attr);
  return ids;
}

// Runs inside the crashed child. Returning EXCEPTION_EXECUTE_HANDLER ends the process without the
// system's crash dialog, so the driver's wait finishes and it sees a nonzero exit code.
LONG WINAPI RecordCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "crash in call %ld: exception 0x%08lX\n", g_progress ? g_progress->current : -1L,
               info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0ul);
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Makes the objects once and runs calls first to first + count - 1 on them, so state left by one
// call is there for the next. Returns 2 when setup fails, a code the driver looks for. With show
// set it needs no mapping and only prints, but still creates the objects, because their type
// information supplies the ids to draw from.
int Child(std::uint32_t seed, std::uint32_t first, std::uint32_t count, const wchar_t* mapping, bool show) {
  HANDLE shared = nullptr;
  if (!show) {
    shared = OpenFileMappingW(FILE_MAP_WRITE, FALSE, mapping);
    if (!shared) return 2;
    g_progress = static_cast<Progress*>(MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, sizeof(Progress)));
    if (!g_progress) return 2;
    SetUnhandledExceptionFilter(RecordCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  {
    standins::VirtualClock clock;
    standins::ShellClassRegistration shell;
    standins::StandinHost host;
    standins::RunnerClassRegistration runners(3);
    ComPtr<KELTest> engine;
    ComPtr<IKELlinkDlgWrapper2> wrapper;
    ComPtr<IKovrinReportWrapper> opener;
    if (FAILED(CreateComObject<CKelTest>(nullptr, IID_KELTest, engine.receive_void())) ||
        FAILED(CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IKELlinkDlgWrapper2, wrapper.receive_void())) ||
        FAILED(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()))) {
      return 2;
    }
    ComPtr<IObjectRackClient> client;
    engine.query(IID_IObjectRackClient, &client);
    if (client) client->SetRack(host.rack_unknown());
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring good = std::wstring(temp) + L"pontis-fuzz-test";
    // Gives goodPath a directory that really exists. One left by an earlier run serves as well, so
    // the result is not checked.
    CreateDirectoryW(good.c_str(), nullptr);

    // The position in this list is the object number that --show prints: 0 for the engine, 1 for
    // the link dialog wrapper, 2 for the report wrapper. ids is built in the same order and
    // indexed alike.
    const std::vector<IDispatch*> targets = {engine.get(), wrapper.get(), opener.get()};
    std::vector<std::vector<DISPID>> ids;
    for (IDispatch* target : targets) ids.push_back(DeclaredIds(target));
    const std::vector<IUnknown*> objects = {engine.get(), wrapper.get(), opener.get(), host.rack_unknown()};
    for (std::uint32_t i = first; i < first + count; ++i) {
      if (g_progress) g_progress->current = static_cast<LONG>(i);
      Call call(seed, i);
      call.objects = objects;
      call.dispatches = targets;
      call.goodPath = good;
      call.Run(targets, ids, show);
      // The Call is destroyed after this line, so a crash while its arguments are freed finds done
      // already at i + 1. current still says i, and the driver goes by current.
      if (g_progress) g_progress->done = static_cast<LONG>(i + 1);
    }
    if (client) client->SetRack(nullptr);
  }
  CoUninitialize();
  return 0;
}

std::wstring SelfPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts one child after another until every call has been made or skipped. For a count of 10 with
// a crash in call 3, the first child gets 0 and 10, the second 4 and 6. Returns 0 for no findings,
// 1 for some, and 2 when the run could not be carried out.
int Drive(std::uint32_t seed, std::uint32_t count) {
  // The process id in the name keeps drivers that run at the same time apart.
  const std::wstring name = L"pontis-dispatch-fuzz-" + std::to_wstring(GetCurrentProcessId());
  HANDLE shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Progress), name.c_str());
  if (!shared) return 2;
  auto* progress = static_cast<Progress*>(MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, sizeof(Progress)));
  if (!progress) return 2;
  std::uint32_t next = 0;
  unsigned crashes = 0;
  unsigned hangs = 0;
  unsigned children = 0;
  while (next < count) {
    // -1 means that no call has begun. Both fields are reset before the child exists, so nothing
    // from the previous child can be mistaken for its progress.
    progress->current = -1;
    progress->done = static_cast<LONG>(next);
    // The path is quoted because it may contain spaces. CreateProcessW may write to its command
    // line, hence a string that can be modified.
    std::wstring line = L"\"" + SelfPath() + L"\" --child " + std::to_wstring(seed) + L" " + std::to_wstring(next) +
                        L" " + std::to_wstring(count - next) + L" " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      return 2;
    }
    ++children;
    // A child that makes no progress for a minute hangs.
    LONG seen = progress->done;
    // The minute starts with the process, so setup counts towards it too. The unsigned subtraction
    // below stays right when the tick count wraps to 0.
    DWORD quietSince = GetTickCount();
    bool hung = false;
    while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
      if (progress->done != seen) {
        seen = progress->done;
        quietSince = GetTickCount();
      } else if (GetTickCount() - quietSince > 60000) {
        TerminateProcess(process.hProcess, 0xDEAD);
        // TerminateProcess only requests the end; after this wait the exit code is final and the
        // child no longer writes to the mapping.
        WaitForSingleObject(process.hProcess, INFINITE);
        hung = true;
        break;
      }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::uint32_t reached = static_cast<std::uint32_t>(progress->done);
    // All three conditions are needed: a child that exits with 0 before its last call counts as
    // crashed, and so does one that fails while tearing down after it.
    if (code == 0 && !hung && reached >= count) break;
    // A failed setup would most likely fail again in the next child, so the run stops instead of
    // reporting a crash for every remaining call.
    if (code == 2 && reached == next && progress->current < 0) {
      std::fprintf(stderr, "the child could not set up\n");
      return 2;
    }
    // If the child ended before its first call, the blame falls on the call it was about to make.
    // Either way at is not below next, so next grows with each child and the loop ends.
    const LONG at = progress->current >= 0 ? progress->current : static_cast<LONG>(reached);
    if (hung) {
      ++hangs;
      std::printf("hang in call %ld (seed %u)\n", at, seed);
    } else {
      ++crashes;
      std::printf("crash in call %ld (seed %u): exit code 0x%08lX\n", at, seed, code);
    }
    std::fflush(stdout);
    next = static_cast<std::uint32_t>(at) + 1;
  }
  std::printf("calls %u crashes %u hangs %u children %u\n", count, crashes, hangs, children);
  UnmapViewOfFile(progress);
  CloseHandle(shared);
  return crashes == 0 && hangs == 0 ? 0 : 1;
}

}  // namespace
}  // namespace pontis::fuzz

int wmain(int argc, wchar_t** argv) {
  using namespace pontis::fuzz;
  auto number = [&](int i) { return static_cast<std::uint32_t>(std::wcstoul(argv[i], nullptr, 10)); };
  // The argument count is checked first, so argv[1] and the numbers are read only when they exist.
  if (argc == 6 && std::wcscmp(argv[1], L"--child") == 0) return Child(number(2), number(3), number(4), argv[5], false);
  if (argc == 4 && std::wcscmp(argv[1], L"--show") == 0) return Child(number(2), number(3), 1, L"", true);
  if (argc == 3) return Drive(number(1), number(2));
  std::fprintf(stderr, "usage: pontis_dispatch_fuzz SEED COUNT | --show SEED INDEX\n");
  return 2;
}
