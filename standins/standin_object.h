#pragma once
// What every stand-in shares: COM reference counting with observable counts, a count of the
// stand-ins alive (so a test can assert that nothing leaked), the call log, the configurable
// answer of each named operation, and hooks that run when an operation is called.

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "standins/call_log.h"

namespace pontis::standins {

// The answer of an operation: its HRESULT and, for runner operations with a return code, rc.
struct OpResult {
  HRESULT hr = S_OK;
  long rc = 0;
};

class StandinObject {
 public:
  StandinObject(const StandinObject&) = delete;
  StandinObject& operator=(const StandinObject&) = delete;

  CallLog& log() noexcept { return log_; }
  const CallLog& log() const noexcept { return log_; }

  // What op answers from now on (default S_OK, rc 0). With a failing hr the operation writes
  // no out value but null texts. An op this stand-in does not have throws
  // std::invalid_argument, so that a misspelt name cannot go unnoticed.
  void SetResult(const std::string& op, HRESULT hr, long rc = 0);
  OpResult ResultOf(const std::string& op) const;
  // Runs each time op is called, after the call is recorded and before it answers, so the
  // hook may change what this very call answers (state, results).
  void OnCall(const std::string& op, std::function<void(const Call&)> hook);
  // The same for every operation, after the operation's own hook (null: none).
  void OnAnyCall(std::function<void(const Call&)> hook) { any_hook_ = std::move(hook); }
  // Calls of op from now on fail the running test.
  void Forbid(const std::string& op);

  long ref_count() const noexcept { return refs_; }
  long add_ref_calls() const noexcept { return add_refs_; }
  long release_calls() const noexcept { return releases_; }
  // Stand-ins created and not yet destroyed, of every kind.
  static long LiveObjects() noexcept { return live_; }

 protected:
  // operations: the names of the stand-in's named operations. The object starts with one
  // reference, owned by its creator.
  explicit StandinObject(std::vector<std::string> operations);
  virtual ~StandinObject();

  ULONG AddRefImpl() noexcept;
  // Deletes the object when the count reaches 0.
  ULONG ReleaseImpl() noexcept;

  // Records op with its argument texts, runs its hook and returns its configured answer.
  OpResult Answer(const char* op, std::vector<std::wstring> args);
  // A placeholder slot was called: flags the call and answers E_NOTIMPL.
  HRESULT ReservedSlotCalled(const char* slot) noexcept;

 private:
  void CheckKnown(const std::string& op) const;

  std::vector<std::string> operations_;
  std::map<std::string, OpResult> results_;
  std::map<std::string, std::function<void(const Call&)>> hooks_;
  std::function<void(const Call&)> any_hook_;
  CallLog log_;
  std::atomic<long> refs_{1};
  std::atomic<long> add_refs_{0};
  std::atomic<long> releases_{0};
  static std::atomic<long> live_;
};

// Out values of an operation, written the same way by every stand-in: null out pointers give
// E_POINTER; out texts are preset to null; with a failing result nothing else is written;
// otherwise the value, and rc from the result, are written and the result's hr returned.
HRESULT WithRc(const OpResult& r, long* rc) noexcept;
HRESULT WithLong(const OpResult& r, long value, long* out) noexcept;
HRESULT WithLong(const OpResult& r, long value, long* out, long* rc) noexcept;
HRESULT WithText(const OpResult& r, const std::wstring& value, BSTR* out) noexcept;
HRESULT WithText(const OpResult& r, const std::wstring& value, BSTR* out, long* rc) noexcept;

// Implements a placeholder slot of a contract interface in a stand-in.
#define PONTIS_STANDIN_RESERVED(nn) \
  HRESULT STDMETHODCALLTYPE Reserved##nn() override { return ReservedSlotCalled(#nn); }

// The IUnknown reference counting of a stand-in class.
#define PONTIS_STANDIN_REFCOUNT                                                   \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }             \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

}  // namespace pontis::standins
