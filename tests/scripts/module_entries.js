// Prints the module's registry entries as the registry view of the script host's
// architecture shows them, one line each, so that a shell script reads them all from one
// process:
//   class <class id> <InprocServer32 value or -> <RefCount or ->
//   progid <ProgID> <class id its CLSID names, or ->
//   typelib <platform> <its path or -> <RefCount or ->
// Usage: cscript //nologo module_entries.js
var shell = new ActiveXObject("WScript.Shell");
var classes = ["{5672CF33-AD6E-11D4-9031-0050DA4F35E9}", "{1B0D0B35-F2C8-11D4-8ED5-00010219EB14}",
               "{A162FE44-41FB-11D5-8EF9-00010219EB14}"];
var progIds = ["Vantix.KelTest", "Vantix.KelTest.1", "Vantix.KELlinkDlgWrapper", "Vantix.KELlinkDlgWrapper.1",
               "Vantix.KovrinReportWrapper", "Vantix.KovrinReportWrapper.1"];
var typeLib = "HKCR\\TypeLib\\{5672CF34-AD6E-11D4-9031-0050DA4F35E9}\\1.0\\0\\";

// A value, or "-" when it or its key is missing.
function read(name) {
  try {
    var value = shell.RegRead(name);
    return value === "" ? "\"\"" : String(value);
  } catch (e) {
    return "-";
  }
}

for (var i = 0; i < classes.length; ++i) {
  var inproc = "HKCR\\CLSID\\" + classes[i] + "\\InprocServer32\\";
  WScript.Echo("class " + classes[i] + " " + read(inproc) + " " + read(inproc + "RefCount"));
}
for (var i = 0; i < progIds.length; ++i) {
  WScript.Echo("progid " + progIds[i] + " " + read("HKCR\\" + progIds[i] + "\\CLSID\\"));
}
var platforms = ["win32", "win64"];
for (var i = 0; i < platforms.length; ++i) {
  var key = typeLib + platforms[i] + "\\";
  WScript.Echo("typelib " + platforms[i] + " " + read(key) + " " + read(key + "RefCount"));
}
