' Function calls as a Zentrik test makes them, through the real engine, the stand-in host and
' the local-server stand-in runner. Prints "ok NAME" or "not ok NAME: DETAIL" per check.
Option Explicit

Sub Check(name, condition, detail)
  If condition Then
    WScript.Echo "ok " & name
  Else
    WScript.Echo "not ok " & name & ": " & detail
  End If
End Sub

Function ReadAll(path)
  Dim stream
  Set stream = CreateObject("ADODB.Stream")
  ReadAll = ""
  On Error Resume Next
  stream.Type = 2
  stream.Charset = "utf-8"
  stream.Open
  stream.LoadFromFile path
  ReadAll = stream.ReadText
  stream.Close
  If Err.Number <> 0 Then
    Err.Clear
    Dim fso2, file
    Set fso2 = CreateObject("Scripting.FileSystemObject")
    Set file = fso2.OpenTextFile(path)
    ReadAll = file.ReadAll
    file.Close
  End If
End Function

Dim fso, temp, module, runner, host, engine, literal, blank, filled, value, log, pages, page, name, i, steps
Set fso = CreateObject("Scripting.FileSystemObject")
temp = fso.BuildPath(fso.GetSpecialFolder(2).Path, "pontis-function-calls")
If Not fso.FolderExists(temp) Then fso.CreateFolder temp
module = fso.BuildPath(temp, "util.kms")
fso.CreateTextFile(module, True).WriteLine "compiled module"
pages = fso.BuildPath(temp, "pages")
If fso.FolderExists(pages) Then fso.DeleteFolder pages, True
fso.CreateFolder pages

Set runner = CreateObject("PontisStandin.Runner")
runner.Reset
runner.SetValue "function_value", "42"
runner.SetValue "function_out_args", "r0|r1|r2"
Set host = CreateObject("PontisStandin.Host")
Set engine = CreateObject("Vantix.KelTest")
Check "engine attached", host.Attach(engine) = 0, ""

On Error Resume Next
literal = 5
filled = "abc"
value = engine.CallFuncEx(module, "f", False, False, 5, blank, filled)
Check "the call succeeds", Err.Number = 0, Hex(Err.Number) & " " & Err.Description
Err.Clear
Check "the return value reaches the script", value = "42", value
log = runner.CallLog
Check "the runner gets the strings 5, """" and abc", InStr(log, "CallModuleFunction(f, [""5"", """", ""abc""], 0)") > 0, log
Check "the empty variable holds the runner's string", VarType(blank) = vbString And blank = "r1", TypeName(blank) & " " & blank
Check "the filled variable holds the runner's string", filled = "r2", filled
Check "the literal is untouched", literal = 5, literal

' Steps: started, then ended nested under it (the append mode paused around the call).
Dim tree
tree = Replace(host.ReportTree, vbCrLf, vbLf)
Check "started and ended steps, nested", InStr(tree, "User ""Start Kovrin Function (f)"" status 2" & vbLf & "  PauseAppendMode") > 0 And _
      InStr(tree, "  User ""Kovrin Function Results"" status 2") > 0, tree
steps = host.EventCount
Check "ended step texts", host.EventProperty(steps, "StepInfo") = "Function f ended" & vbLf & "Return value is: 42", host.EventProperty(steps, "StepInfo")

' The directions the engine recorded, as its snapshot page shows them.
name = host.SaveSnapshot(engine, pages)
page = ReadAll(fso.BuildPath(pages, name))
Check "directions 0, 1, 2 on the page", InStr(page, "<td align=center>1</td><td align=center>in</td><td align=center>5</td><td align=center>-</td>") > 0 And _
      InStr(page, "<td align=center>2</td><td align=center>out</td><td align=center>-</td><td align=center>r1</td>") > 0 And _
      InStr(page, "<td align=center>3</td><td align=center>inout</td><td align=center>abc</td><td align=center>r2</td>") > 0, page

' A call that the runner answers with -1.
runner.SetResult "CallModuleFunction", 0, -1
value = "kept"
value = engine.CallFuncEx(module, "f", False, False)
Check "a failed call gives message 134", Err.Number = &H80004005 And Err.Description = "The function call was unsuccessful." & vbLf & _
      "The called function does not exist, cannot be called, or has timed out.", Hex(Err.Number) & " " & Err.Description
Err.Clear
Check "the failed call's ended step has status 1", CStr(host.EventProperty(host.EventCount, "Status")) = "1" And _
      host.EventProperty(host.EventCount, "NodeName") = "Kovrin Function Results", host.EventProperty(host.EventCount, "Status")

' A module the runner does not take for a compiled module.
runner.SetResult "CallModuleFunction", 0, 0
runner.SetResult "LoadModuleEx", 0, -10450
steps = host.EventCount
value = engine.CallFuncEx(module, "f", False, False)
Check "a module load answered -10450 gives message 170", Err.Number = &H80004005 And Err.Description = _
      "You can call Kovrin functions from compiled modules only." & vbLf & "The path you specified is not a compiled module.", _
      Hex(Err.Number) & " " & Err.Description
Err.Clear
Check "and writes no step", host.EventCount = steps, host.EventCount & " events"

host.Detach engine
Set engine = Nothing
runner.Reset
fso.DeleteFolder temp, True
