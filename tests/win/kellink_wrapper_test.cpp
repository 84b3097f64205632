// The dialog wrapper's attachment to the host's rack and its operations that show nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/CKELlinkDlgWrapper.h"
#include "standins/standin_host.h"
#include "support/com/error_info.h"
#include "support/com/object.h"

namespace pontis::test {
namespace {

using standins::StandinArcheonManager;

// A rack whose lookups of one name answer `found`, and of every other name fail after
// writing a pointer that was never handed over, as a careless host might.
class CarelessRack final : public IObjectRack {
 public:
  // The pointers are borrowed: the rack takes no reference of its own, so whoever builds it keeps
  // both objects alive. With no found object every lookup fails.
  CarelessRack(IUnknown* stale, const wchar_t* answered = L"", IUnknown* found = nullptr)
      : stale_(stale), answered_(answered), found_(found) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IObjectRack)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IObjectRack*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Counts only and deletes nothing, since the racks live on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE Reserved03() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRackObject(const wchar_t* name, REFIID iid, void** object) override {
    names_.push_back(name);
    // QueryInterface adds the reference that the caller must release. The failing path below
    // writes stale_ without one, so a caller that released it would give back a reference it never
    // had.
    if (answered_ == name && found_) return found_->QueryInterface(iid, object);
    *object = stale_;
    return E_FAIL;
  }

  long refs() const { return refs_; }
  const std::vector<std::wstring>& names() const { return names_; }

 private:
  IUnknown* stale_;
  std::wstring answered_;
  IUnknown* found_;
  // The first reference stands for the test itself, so a count of 1 means that everything taken
  // has been given back.
  long refs_ = 1;
  std::vector<std::wstring> names_;
};

ComPtr<IZorShowDialog> NewWrapper() {
  ComPtr<IZorShowDialog> wrapper;
  EXPECT_EQ(S_OK, CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IZorShowDialog, wrapper.receive_void()));
  return wrapper;
}

// Their failures carry no message, and leave none of an earlier call for the caller to read.
TEST(DialogWrapperRack, NullRackFailsAndTheThirdOperationIsNotImplemented) {
  ComPtr<IZorShowDialog> wrapper = NewWrapper();
  SetErrorText(L"an earlier call's message");
  EXPECT_EQ(E_FAIL, wrapper->AttachRack(nullptr));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &info));
  SetErrorText(L"an earlier call's message");
  EXPECT_EQ(E_NOTIMPL, wrapper->ThirdOperation(0));
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &info));
}

// What a failing lookup leaves in its out pointer is neither kept nor released.
TEST(DialogWrapperRack, FailedLookupsLeaveTheirOutPointerAlone) {
  ComPtr<StandinArcheonManager> stale = StandinArcheonManager::Create();
  IUnknown* staleUnknown = static_cast<IArcheonManager*>(stale.get());
  {
    CarelessRack top(staleUnknown);
    ComPtr<IZorShowDialog> wrapper = NewWrapper();
    // Attaching succeeds although no frame rack was found, and the top rack is asked for nothing
    // further.
    EXPECT_EQ(S_OK, wrapper->AttachRack(&top));
    EXPECT_EQ(std::vector<std::wstring>{L"FrameRack"}, top.names());
  }
  {
    CarelessRack frame(staleUnknown);
    // Here the first lookup succeeds and the second, on the frame rack, fails, so the stale
    // pointer comes from the inner rack.
    CarelessRack top(staleUnknown, L"FrameRack", &frame);
    ComPtr<IZorShowDialog> wrapper = NewWrapper();
    EXPECT_EQ(S_OK, wrapper->AttachRack(&top));
    EXPECT_EQ(std::vector<std::wstring>{L"FRAME_ArcheonManager"}, frame.names());
    EXPECT_EQ(1, frame.refs()) << "the frame rack is let go after the lookup";
    wrapper.reset();
    EXPECT_EQ(1, top.refs()) << "the wrapper keeps no reference to the rack";
  }
  // The count alone would also be 1 after an AddRef matched by a Release; the two zero call counts
  // rule that out.
  EXPECT_EQ(1, stale->ref_count());
  EXPECT_EQ(0, stale->add_ref_calls());
  EXPECT_EQ(0, stale->release_calls());
}

TEST(DialogWrapperRack, ArcheonManagerIsHeldUntilTheWrapperGoes) {
  standins::StandinHost host;
  // Whatever the host holds already is in this count, so the wrapper's reference shows up as the
  // difference.
  const long before = host.archeon().ref_count();
  ComPtr<IZorShowDialog> wrapper = NewWrapper();
  EXPECT_EQ(S_OK, wrapper->AttachRack(host.rack_unknown()));
  EXPECT_EQ(before + 1, host.archeon().ref_count());
  // The manager's new reference is taken and the old one let go, which gives before + 1 and not
  // before + 2.
  EXPECT_EQ(S_OK, wrapper->AttachRack(host.rack_unknown()));  // a second rack replaces the first
  EXPECT_EQ(before + 1, host.archeon().ref_count());
  wrapper.reset();
  EXPECT_EQ(before, host.archeon().ref_count());
}

}  // namespace
}  // namespace pontis::test
