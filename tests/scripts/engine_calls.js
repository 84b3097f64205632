// The same calls from JScript, which hands the script the failing HRESULT itself.
var E_NOTIMPL = 0x80004001;

function check(name, condition, detail) {
  WScript.Echo((condition ? "ok " : "not ok ") + name + (condition ? "" : ": " + detail));
}

function failure(call) {
  try {
    call();
  } catch (e) {
    return e.number >>> 0;
  }
  return 0;
}

var engine = new ActiveXObject("Vantix.KelTest");
var E_FAIL = 0x80004005;
var code = failure(function () { engine.RunTestEx("C:\\Work\\Login", true, false, "a", "b"); });
check("RunTestEx with trailing arguments fails with the engine's own HRESULT", code === E_FAIL, code.toString(16));
code = failure(function () { engine.CallFuncEx("C:\\Lib\\util", "f", false, true, 5, "abc", ""); });
check("CallFuncEx with trailing arguments fails with the engine's own HRESULT", code === E_FAIL, code.toString(16));
code = failure(function () { engine.RunTestEx("C:\\Work\\Login"); });
check("too few arguments fail before the engine", code !== 0 && code !== E_NOTIMPL, code.toString(16));
code = failure(function () { engine.SetResultsFolder("res"); });
check("SetResultsFolder succeeds", code === 0, code.toString(16));
