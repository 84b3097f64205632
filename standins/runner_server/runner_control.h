#pragma once
// The stand-in runner's local server, standin_runner.exe: it serves the runner class
// CLSID_RunnerAutomation (a StandinRunner, standins/standin_runner.h) and the control class
// below, ProgID "PontisStandin.Runner". Both share one scenario per server process: what the
// control configures is what the runner objects answer, and the control reads their calls.
// The process ends when its last object is released.
//
//   standin_runner.exe /regserver          (and /unregserver)
//   Set control = CreateObject("PontisStandin.Runner")
//   control.SetStatus 3, "LOGICAL_RUNNING|LOGICAL_RUNNING|END_OF_TEST"
//   ... the engine creates and drives the runner ...
//   WScript.Echo control.CallLog
//
// The interfaces are marshaled by the type-library marshaler from the type library in the
// executable (standin_runner.idl, which mirrors this declaration).

#include <oaidl.h>
#include <windows.h>

namespace pontis::standins {

inline constexpr CLSID CLSID_StandinRunnerControl = {
    0x586CB3F1, 0x0F36, 0x4E0B, {0x95, 0xC9, 0x3D, 0xFC, 0x4D, 0xAB, 0x4B, 0x0E}};
inline constexpr IID IID_IStandinRunnerControl = {
    0x75E40890, 0x9355, 0x419C, {0xA2, 0xA2, 0xEB, 0x28, 0x9F, 0xE3, 0x44, 0x30}};
inline constexpr GUID LIBID_PontisStandinRunnerLib = {
    0xA2B7E705, 0xA614, 0x4BC2, {0xB6, 0x25, 0x39, 0x8E, 0x23, 0x85, 0xE7, 0x92}};
inline constexpr wchar_t kStandinRunnerProgId[] = L"PontisStandin.Runner";

// Dual; dispatch ids 1-11 in declaration order (the property pairs share theirs).
struct IStandinRunnerControl : public IDispatch {
  // A new scenario: a generation-3 runner with default state, no log, no configured results.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // The runner's generation (1 to 3, else E_INVALIDARG): what QueryInterface of the runner
  // admits from now on, for the objects already handed out as well.
  virtual HRESULT STDMETHODCALLTYPE get_Generation(long* generation) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Generation(long generation) = 0;
  // The status script of a kind: entries separated by "|", "<null>" for a null answer.
  virtual HRESULT STDMETHODCALLTYPE SetStatus(long kind, BSTR sequence) = 0;
  // What a runner operation answers from now on (E_INVALIDARG for an unknown name).
  virtual HRESULT STDMETHODCALLTYPE SetResult(BSTR op, long hr, long rc) = 0;
  // A state field by name: texts loaded_addins, test_addins, test_params, function_params,
  // function_value, last_error_text, home_folder, archeon_folder; numbers run_failed,
  // starting, starting_polls, still_held, window; flags app_running, show_window ("1"/"0");
  // function_out_args ("|"-separated); "option:NAME" for a runner option. Faults:
  // "end_process_at" = "OP:N" ends the process inside the Nth call of OP (the call never
  // answers); "hang_in" = "OP" makes
  // the next call of OP wait for the call time-out last handed to SetCallTimeout (600 s
  // before any) and then answer rc -1, as the runner does when a call times out; "hold_in" =
  // "OP:N:MS" holds the Nth call of OP for MS milliseconds without answering (a runner that
  // shows a modal box, or is stuck), then answers it as configured. Calls are counted from
  // the last Reset, the call itself included. Anything else, or a number that does not
  // parse, is E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR name, BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR name, BSTR* value) = 0;
  // One line per runner call, lines separated by "\r\n": OpenTest(C:\x, exp, 0, 0).
  virtual HRESULT STDMETHODCALLTYPE get_CallLog(BSTR* log) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallCount(BSTR op, long* count) = 0;
  // The input channel's title when the last run started (empty: there was none).
  virtual HRESULT STDMETHODCALLTYPE get_InputChannelTitleAtStart(BSTR* title) = 0;
  // The server process, so that a test can end it in the middle of a run.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessId(long* id) = 0;
  // The process takes no new creations from now on (its class objects are revoked; a new
  // creation starts a new server), while the objects already handed out keep working. Call
  // it before ending the process from outside: under Wine the class registration of a
  // process ended without revoking stays behind, and every later creation of these classes
  // fails with 0x800706BA until the wineserver restarts.
  virtual HRESULT STDMETHODCALLTYPE RevokeClasses() = 0;
};

}  // namespace pontis::standins
