#include "standins/standin_object.h"

#include <algorithm>
#include <stdexcept>

#include "support/com/hresult.h"

namespace pontis::standins {

std::atomic<long> StandinObject::live_{0};

StandinObject::StandinObject(std::vector<std::string> operations)
    : operations_(std::move(operations)) {
  ++live_;
}

StandinObject::~StandinObject() { --live_; }

void StandinObject::CheckKnown(const std::string& op) const {
  if (std::find(operations_.begin(), operations_.end(), op) == operations_.end()) {
    throw std::invalid_argument("stand-in has no operation " + op);
  }
}

void StandinObject::SetResult(const std::string& op, HRESULT hr, long rc) {
  CheckKnown(op);
  results_[op] = OpResult{hr, rc};
}

OpResult StandinObject::ResultOf(const std::string& op) const {
  auto it = results_.find(op);
  return it == results_.end() ? OpResult{} : it->second;
}

void StandinObject::OnCall(const std::string& op, std::function<void(const Call&)> hook) {
  CheckKnown(op);
  hooks_[op] = std::move(hook);
}

void StandinObject::Forbid(const std::string& op) {
  CheckKnown(op);
  log_.Forbid(op);
}

ULONG StandinObject::AddRefImpl() noexcept {
  ++add_refs_;
  return static_cast<ULONG>(++refs_);
}

ULONG StandinObject::ReleaseImpl() noexcept {
  ++releases_;
  // Kept in a local because refs_ is gone once delete this has run.
  const long left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

OpResult StandinObject::Answer(const char* op, std::vector<std::wstring> args) {
  log_.Record(Call{op, std::move(args)});
  auto hook = hooks_.find(op);
  // A hook set to null stays in the map as an empty function, and calling that would throw.
  if (hook != hooks_.end() && hook->second) {
    // A copy: the hook may replace itself or other hooks.
    const Call call = log_.calls().back();
    auto run = hook->second;
    run(call);
  }
  if (any_hook_) {
    const Call call = log_.calls().back();
    auto run = any_hook_;
    run(call);
  }
  return ResultOf(op);
}

HRESULT StandinObject::ReservedSlotCalled(const char* slot) noexcept {
  try {
    const std::string name = std::string("Reserved") + slot;
    // Goes straight to the log: the slot name is not among operations_, so the checked Forbid
    // would throw.
    log_.Forbid(name);
    log_.Record(Call{name, {}});
  } catch (...) {
  }
  return E_NOTIMPL;
}

HRESULT WithRc(const OpResult& r, long* rc) noexcept {
  RETURN_IF_NULL_OUT(rc);
  RETURN_IF_FAILED(r.hr);
  *rc = r.rc;
  // Returns r.hr, not S_OK, so a success code such as S_FALSE reaches the caller.
  return r.hr;
}

HRESULT WithLong(const OpResult& r, long value, long* out) noexcept {
  RETURN_IF_NULL_OUT(out);
  RETURN_IF_FAILED(r.hr);
  *out = value;
  return r.hr;
}

HRESULT WithLong(const OpResult& r, long value, long* out, long* rc) noexcept {
  // Checked before the value is written, so a null rc leaves out untouched.
  RETURN_IF_NULL_OUT(rc);
  RETURN_IF_FAILED(WithLong(r, value, out));
  *rc = r.rc;
  return r.hr;
}

HRESULT WithText(const OpResult& r, const std::wstring& value, BSTR* out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  RETURN_IF_FAILED(r.hr);
  *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  RETURN_IF_NULL_ALLOC(*out);
  return r.hr;
}

HRESULT WithText(const OpResult& r, const std::wstring& value, BSTR* out, long* rc) noexcept {
  // Preset before rc is checked, so the text is null even when rc is the missing pointer.
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  RETURN_IF_NULL_OUT(rc);
  RETURN_IF_FAILED(WithText(r, value, out));
  *rc = r.rc;
  return r.hr;
}

}  // namespace pontis::standins
