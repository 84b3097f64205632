// What Zentrik does before a host test runs, for the JScript examples of docs/guide.md; the
// same as prologue.vbs (which says how the file is run), for JScript.
var guideFso = new ActiveXObject("Scripting.FileSystemObject");
var guideRunner = new ActiveXObject("PontisStandin.Runner");
guideRunner.Reset();
guideRunner.Generation = 3;
// Kovrin is up already, with the add-in the sample tests need.
guideRunner.SetValue("app_running", "1");
guideRunner.SetValue("loaded_addins", "WEB");
guideRunner.SetValue("archeon_folder", guideFso.BuildPath(WScript.Arguments(1), "Archeon"));
for (var guideIndex = 2; guideIndex < WScript.Arguments.length; guideIndex++) {
  var guideArgument = WScript.Arguments(guideIndex);
  var guideCut = guideArgument.indexOf("=");
  guideRunner.SetValue(guideArgument.substring(0, guideCut), guideArgument.substring(guideCut + 1));
}

var guideHost = new ActiveXObject("PontisStandin.Host");
guideHost.SetOption("KovrinLaunchTimeoutSec", 10);
guideHost.SetArcheonConnection(true, "http://archeon.example/", "Shop", "alice", "alice-host-password", "Retail");
guideHost.SetTestId("Subject\\Tests\\Checkout", 1001);
guideHost.MapPath("C:\\Tests\\Login", guideFso.BuildPath(WScript.Arguments(0), "Login"), "");
guideHost.MapPath("C:\\Tests\\Modules\\Checkout.kms", guideFso.BuildPath(WScript.Arguments(0), "Modules\\Checkout.kms"), "");

var KELTest = new ActiveXObject("Vantix.KelTest");
guideHost.Attach(KELTest);
// The example:
