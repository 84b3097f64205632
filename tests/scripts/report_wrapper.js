// The report wrapper as a snapshot page's button uses it, created by its ProgID from
// JScript, with the stand-in runner registered as the local server. (Wine's VBScript cannot
// create objects that take a site when run by cscript: its script host offers none.)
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

var runner = new ActiveXObject("PontisStandin.Runner");
runner.Reset();
var opener = new ActiveXObject("Vantix.KovrinReportWrapper");
check("report wrapper created by ProgID", typeof opener == "object", typeof opener);
var code = failure(function () { opener.OpenReport(0, 0, "C:\\Work\\Login", "C:\\Work\\Login\\res1", "", "", "", ""); });
check("OpenReport shows the file-system report", code === 0, code.toString(16));
check("the runner was asked for the report",
      runner.CallLog.indexOf("ShowRunReport(0, 0, C:\\Work\\Login, C:\\Work\\Login\\res1, , , 0)") >= 0, runner.CallLog);
runner.SetResult("ShowRunReport", 0, 5);
code = failure(function () { opener.OpenReport(0, 0, "C:\\Work\\Login", "C:\\Work\\Login\\res1", "", "", "", ""); });
check("a refused report fails the call", code === 0x80004005, code.toString(16));
