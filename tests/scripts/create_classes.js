// Creates the module's three classes by their version-independent ProgIDs, as a host script
// would; prints one line per class and exits with the number that could not be created.
// JScript, because Wine's VBScript cannot create the report wrapper (it takes a site).
var names = ["Vantix.KelTest", "Vantix.KELlinkDlgWrapper", "Vantix.KovrinReportWrapper"];
var failed = 0;
for (var i = 0; i < names.length; ++i) {
  try {
    var object = new ActiveXObject(names[i]);
    WScript.Echo(names[i] + ": created");
    object = null;
  } catch (e) {
    WScript.Echo(names[i] + ": " + e.message + " (0x" + (e.number >>> 0).toString(16) + ")");
    ++failed;
  }
}
WScript.Quit(failed);
