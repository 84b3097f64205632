' A host test holding a script line that an authoring dialog composed, as the host inserts it:
' the object the host script knows as KELTest is the engine (Vantix.KelTest) attached to the
' stand-in host (PontisStandin.Host), and the runner is the stand-in runner's local server
' (PontisStandin.Runner). The program that runs the line writes a copy of this file with the
' first marker line below replaced by the line and the second by a line printing each of its
' out and inout variables, in the system's code page, and runs the copy with cscript.
'
'   cscript //nologo COPY.vbs [/set:NAME=VALUE ...]
'
' /set: configures the runner before the line runs (control.SetValue NAME, VALUE). The copy
' prints "result: ok" or the error, the runner's run or call as it received it, and the
' parameters a test run received (from the runner's results file); a line break inside a
' received text is printed as [CR] or [LF], so that each text stays on its output line.

Dim fso, KELTest, host, control, i, arg, cut
Set fso = CreateObject("Scripting.FileSystemObject")

Set control = CreateObject("PontisStandin.Runner")
control.Reset
control.Generation = 3
For i = 0 To WScript.Arguments.Count - 1
  arg = WScript.Arguments(i)
  If LCase(Left(arg, 5)) = "/set:" Then
    cut = InStr(arg, "=")
    control.SetValue Mid(arg, 6, cut - 6), Mid(arg, cut + 1)
  End If
Next

Set host = CreateObject("PontisStandin.Host")
host.SetOption "KovrinLaunchTimeoutSec", 10
Set KELTest = CreateObject("Vantix.KelTest")
host.Attach KELTest

On Error Resume Next
'@AUTHORED LINE@
If Err.Number = 0 Then
  WScript.Echo "result: ok"
Else
  WScript.Echo "result: error &H" & Hex(Err.Number) & " " & Err.Description
End If
Err.Clear
On Error GoTo 0
'@PRINT VARIABLES@

Function Visible(text)
  Visible = Replace(Replace(text, vbCr, "[CR]"), vbLf, "[LF]")
End Function

' The call log and the results file end each of their lines with CR LF.
Dim calls, logged
calls = Split(control.CallLog, vbCrLf)
For Each logged In calls
  If Left(logged, 14) = "RunOpenTestEx(" Or Left(logged, 19) = "CallModuleFunction(" Then
    WScript.Echo "runner received: " & Visible(logged)
  End If
Next

' A test run: the parameters as the runner wrote them into its results file.
Dim folder, stream, row
folder = control.GetValue("option:verify_dir")
If folder <> "" Then
  If fso.FileExists(fso.BuildPath(folder, "results.txt")) Then
    Set stream = fso.OpenTextFile(fso.BuildPath(folder, "results.txt"), 1, False, 0)
    For Each row In Split(stream.ReadAll, vbCrLf)
      If Left(row, 6) = "param." Then WScript.Echo "parameter " & Visible(Mid(row, 7))
    Next
    stream.Close
  End If
End If
