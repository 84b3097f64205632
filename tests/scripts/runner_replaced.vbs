' A runner that the user closes between two operations, as a Zentrik test meets it: the real
' engine, the stand-in host and the local-server stand-in runner, whose process the script
' ends as closing the runner ends it. The next RunTestEx and the next CallFuncEx on the same
' engine each pass with a new runner. Prints "ok NAME" or "not ok NAME: DETAIL" per check,
' and "ok the script ran to its end" last.
Option Explicit

Dim fso, shell, root, test, module, control, host, engine, res, value, pid

Sub Check(name, condition, detail)
  If condition Then
    WScript.Echo "ok " & name
  Else
    WScript.Echo "not ok " & name & ": " & Replace(detail, vbLf, " | ")
  End If
End Sub

Function Described()
  Described = "Err.Number=&H" & Hex(Err.Number) & " Err.Description=" & Err.Description
End Function

' Ends the runner's process. Its class registration is revoked first, as a runner that closes
' revokes it (under Wine one left behind by a killed process would fail later creations).
Sub CloseRunner()
  pid = control.ProcessId
  control.RevokeClasses
  Set control = Nothing
  shell.Run "taskkill /F /PID " & pid, 0, True
End Sub

' The runner that serves the next creation, and whether it is a new process that ran op once.
' A call that fails leaves its value at -1, so that every check is printed.
Sub CheckNewRunner(name, op)
  Dim newPid, count
  newPid = -1
  count = -1
  On Error Resume Next
  Set control = CreateObject("PontisStandin.Runner")
  newPid = control.ProcessId
  count = control.CallCount(op)
  Check name & " in a new runner process", newPid <> -1 And newPid <> pid, Described() & " process " & newPid
  Check name & " there once", count = 1, "count " & count
End Sub

Set fso = CreateObject("Scripting.FileSystemObject")
Set shell = CreateObject("WScript.Shell")
' A folder of its own: both architectures' test programs may run at once.
root = fso.BuildPath(fso.GetSpecialFolder(2).Path, "pontis-runner-replaced-" & fso.GetTempName())
fso.CreateFolder root
test = fso.BuildPath(root, "Login")
fso.CreateFolder test
With fso.CreateTextFile(fso.BuildPath(test, "kovrin-test.ini"), True)
  .WriteLine "params=user"
  .WriteLine "outcome=passed"
  .WriteLine "running_polls=1"
  .Close
End With
module = fso.BuildPath(root, "util.kms")
fso.CreateTextFile(module, True).WriteLine "function f(a)"

Set control = CreateObject("PontisStandin.Runner")
control.Reset
Set host = CreateObject("PontisStandin.Host")
Set engine = CreateObject("Vantix.KelTest")
Check "engine attached", host.Attach(engine) = 0, ""

On Error Resume Next
res = engine.RunTestEx(test, True, False, "alice")
Check "the first run passes", Err.Number = 0 And res = 0, Described() & " res=" & res
Err.Clear

CloseRunner
res = Empty
res = engine.RunTestEx(test, True, False, "alice")
Check "the run after the runner was closed passes", Err.Number = 0 And res = 0, Described() & " res=" & res
Err.Clear
CheckNewRunner "the run ran", "RunOpenTestEx"

CloseRunner
value = Empty
value = engine.CallFuncEx(module, "f", False, False, 5)
Check "the call after the runner was closed passes", Err.Number = 0, Described()
Err.Clear
CheckNewRunner "the function ran", "CallModuleFunction"
On Error GoTo 0

Set engine = Nothing
Set host = Nothing
Set control = Nothing
fso.DeleteFolder root, True
WScript.Echo "ok the script ran to its end"
