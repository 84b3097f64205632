// The module's class objects through the exports of the built Pontis.dll: the factory
// lookup, the kept factories, aggregation and the lock count behind DllCanUnloadNow.

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Pontis_h.h"
#include "engine/contracts/host.h"
#include "standins/standin_shell.h"
#include "support/com/owners.h"
#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

// The built module, with the factory of a class as its callers get it.
class Module : public BuiltModule {
 public:
  ComPtr<IClassFactory> Factory(REFCLSID clsid) const {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, factory.receive_void()), S_OK);
    return factory;
  }
};

// An outer object for aggregation that counts the references its inner object takes on it.
class Outer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, out) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
  IUnknown* inner = nullptr;
};

TEST(ClassObjects, LookupAnswersForTheThreeClassesOnly) {
  Module dll;
  ASSERT_TRUE(dll.loaded());
  EXPECT_EQ(dll.GetClassObject(CLSID_KelTestClass, IID_IClassFactory, nullptr), E_POINTER);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(dll.GetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  for (const CLSID* clsid : {&CLSID_KelTestClass, &CLSID_KELlinkDlgWrapper, &CLSID_KovrinReportWrapper}) {
    ComPtr<IClassFactory> first = dll.Factory(*clsid);
    ComPtr<IClassFactory> second = dll.Factory(*clsid);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get()) << "the factory is made once and kept";
  }
}

TEST(ClassObjects, TwoThreadsReceiveTheSameFactory) {
  // A fresh load, so that neither thread finds a factory made earlier.
  Module dll;
  for (int round = 0; round < 5; ++round) {
    void* seen[2] = {};
    std::atomic<int> ready{0};
    auto ask = [&](int i) {
      ++ready;
      while (ready < 2) {
      }
      dll.GetClassObject(CLSID_KovrinReportWrapper, IID_IClassFactory, &seen[i]);
    };
    std::thread a(ask, 0);
    std::thread b(ask, 1);
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    static_cast<IUnknown*>(seen[0])->Release();
    static_cast<IUnknown*>(seen[1])->Release();
  }
}

TEST(ClassObjects, EachClassAnswersForItsInterfaces) {
  // No runner here: creating the report wrapper must not tell so (the stand-in shell would
  // record the message; a real box would wait for a click).
  standins::ShellClassRegistration shell;
  Module dll;
  struct Case {
    const CLSID* clsid;
    std::vector<const IID*> interfaces;
  } cases[] = {
      {&CLSID_KelTestClass,
       {&IID_IDispatch, &IID_IKelTest, &IID_IKelTest2, &IID_KELTest, &IID_IObjectRackClient, &IID_ISnapshotHelper,
        &IID_ISupportErrorInfo}},
      {&CLSID_KELlinkDlgWrapper,
       {&IID_IDispatch, &IID_IKELlinkDlgWrapper, &IID_IKELlinkDlgWrapper2, &IID_IZorShowDialog}},
      {&CLSID_KovrinReportWrapper, {&IID_IDispatch, &IID_IKovrinReportWrapper, &IID_IObjectWithSite, &IID_IObjectSafety}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "class " << i);
    ComPtr<IUnknown> object;
    ASSERT_EQ(dll.Factory(*cases[i].clsid)->CreateInstance(nullptr, IID_IUnknown, object.receive_void()), S_OK);
    for (const IID* iid : cases[i].interfaces) {
      ComPtr<IUnknown> view;
      EXPECT_EQ(object.query(*iid, &view), S_OK) << GuidText(*iid).c_str();
      // Every interface leads back to the same identity.
      ComPtr<IUnknown> identity;
      ASSERT_EQ(view.query(IID_IUnknown, &identity), S_OK);
      EXPECT_EQ(identity.get(), object.get());
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(object.query(IID_IClassFactory, &none), E_NOINTERFACE);
  }
  EXPECT_TRUE(shell.shell().log().calls().empty()) << shell.shell().log().Render();
}

TEST(ClassObjects, AggregatedObjectDelegatesToItsOuterObject) {
  Module dll;
  ComPtr<IClassFactory> factory = dll.Factory(CLSID_KelTestClass);
  Outer outer;
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_KELTest, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));
  const ULONG before = outer.refs;
  KELTest* engine = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_KELTest, reinterpret_cast<void**>(&engine)), S_OK);
  EXPECT_EQ(outer.refs, before + 1) << "the interface counts on the outer object";
  IUnknown* identity = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  engine->Release();
  EXPECT_EQ(outer.refs, before);
  EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST(ClassObjects, ModuleStaysWhileObjectsOrLocksLive) {
  Module dll;
  IClassFactory* factory = nullptr;
  ASSERT_EQ(dll.GetClassObject(CLSID_KELlinkDlgWrapper, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "a factory held by a caller";
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "an object and a lock";
  object->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "a lock";
  ASSERT_EQ(dll.GetClassObject(CLSID_KELlinkDlgWrapper, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

// An unlock without a lock changes nothing: the count neither goes below 0 (the module would
// answer S_FALSE until rebalanced) nor takes away an object's count.
TEST(ClassObjects, UnbalancedServerUnlockChangesNothing) {
  Module dll;
  ComPtr<IClassFactory> factory = dll.Factory(CLSID_KelTestClass);
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.receive_void()), S_OK);
  factory.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "an object is alive";
  object.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);

  factory = dll.Factory(CLSID_KelTestClass);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace pontis::test
