' The sample host test. A Zentrik test script runs inside the host; here cscript plays the
' host script: the stand-in host (PontisStandin.Host) stands for the host's objects, the
' stand-in runner's local server (PontisStandin.Runner) for the runner, and the real engine
' (Vantix.KelTest) runs the sample tests of samples\ between them: the file-system test Login
' twice with its parameters, into the results folder "res", and the Archeon test
' Subject\Tests\Checkout. It prints each result, the runner's calls in brief, the results
' folder chosen and the host report. It then calls the function PrepareBasket of the sample
' compiled module with a literal, an empty variable and a filled variable, and asks the engine
' for the snapshot pages of the first run and of the call (as the host does for a step that
' carries "ForceSaveSnapShot"), written into the folder named by the first argument. A part
' that is missing is reported and the rest goes on.
'
'   cscript //nologo main_job.vbs [PAGES [SAMPLES]]
'
' SAMPLES is a copy of samples\ to run (the main job's is C:\Tests, so that what the run
' shows names no folder of the checkout); without it, the checkout's own.
Option Explicit

Dim fso, samples, login, archeonTest, reportPath
Set fso = CreateObject("Scripting.FileSystemObject")

Sub Show(text)
  WScript.Echo "  " & text
End Sub

Function Outcome()
  If Err.Number = 0 Then
    Outcome = "ok"
  Else
    Outcome = "HRESULT &H" & Hex(Err.Number)
    If Err.Description <> "" Then Outcome = Outcome & " (" & Replace(Err.Description, vbLf, " ") & ")"
  End If
End Function

Function Meaning(res)
  Select Case res
    Case 0: Meaning = "passed"
    Case -1: Meaning = "failed"
    Case -2: Meaning = "stopped"
    Case Else: Meaning = "runner code"
  End Select
End Function

Function LinesOf(text)
  If text = "" Then
    LinesOf = Array()
  Else
    LinesOf = Split(Replace(text, vbCrLf, vbLf), vbLf)
  End If
End Function

' The operations of the runner's calls from line first on, repeats folded: "GetRunnerStatus x3".
Function Brief(lines, first)
  Dim i, op, previous, count, text
  previous = ""
  count = 0
  text = ""
  For i = first To UBound(lines)
    op = lines(i)
    If InStr(op, "(") > 0 Then op = Left(op, InStr(op, "(") - 1)
    If op = previous Then
      count = count + 1
    Else
      If previous <> "" Then text = text & Folded(previous, count) & ", "
      previous = op
      count = 1
    End If
  Next
  If previous <> "" Then text = text & Folded(previous, count)
  Brief = text
End Function

Function Folded(op, count)
  If count > 1 Then Folded = op & " x" & count Else Folded = op
End Function

' The first argument of the last call of op from line first on, or "". The runner's log
' writes a call as OpenTest(C:\x, exp, 0, 0).
Function LastArgument(lines, first, op)
  Dim i, rest, cut
  LastArgument = ""
  For i = first To UBound(lines)
    If Left(lines(i), Len(op) + 1) = op & "(" Then
      rest = Mid(lines(i), Len(op) + 2)
      cut = InStr(rest, ", ")
      If cut = 0 Then cut = InStr(rest, ")")
      If cut > 0 Then LastArgument = Left(rest, cut - 1)
    End If
  Next
End Function

' The parameters the runner wrote into the run's results file: "user=alice, password=secret".
Function ReceivedParameters(folder)
  Dim path, stream, line, text
  text = ""
  path = fso.BuildPath(folder, "results.txt")
  If fso.FileExists(path) Then
    Set stream = fso.OpenTextFile(path)
    Do While Not stream.AtEndOfStream
      line = stream.ReadLine
      If Left(line, 6) = "param." Then
        If text <> "" Then text = text & ", "
        text = text & Mid(line, 7)
      End If
    Loop
    stream.Close
  End If
  If text = "" Then text = "(none)"
  ReceivedParameters = text
End Function

Dim control, host, engine, seen, createdFolders
seen = 0
createdFolders = Array()

' One run: the call as the host test makes it, then what it led to.
Sub RunTest(label, path, p1, p2)
  Dim res, lines, folder
  WScript.Echo label
  Show "RunTestEx """ & path & """, TRUE, FALSE, """ & p1 & """, """ & p2 & """"
  On Error Resume Next
  res = Empty
  res = engine.RunTestEx(path, True, False, p1, p2)
  If Err.Number = 0 Then
    Show "result: " & res & " (" & Meaning(res) & ")"
  Else
    Show "result: " & Outcome()
  End If
  Err.Clear
  If IsObject(control) Then
    lines = LinesOf(control.CallLog)
    If Err.Number = 0 Then
      Show "runner calls: " & Brief(lines, seen)
      folder = LastArgument(lines, seen, "SetResultsLocation")
      If folder <> "" Then
        Show "results folder: " & folder
        Show "parameters the runner received: " & ReceivedParameters(folder)
        If fso.FolderExists(folder) Then
          ReDim Preserve createdFolders(UBound(createdFolders) + 1)
          createdFolders(UBound(createdFolders)) = folder
        End If
      End If
      If InStr(Brief(lines, seen), "SetArcheonRun") > 0 Then
        Show "Archeon run: " & control.GetValue("option:db_run_name") & " in test set " & _
             control.GetValue("option:db_cycle_name")
      End If
      seen = UBound(lines) + 1
      Show "input channel at the start of the run: """ & control.InputChannelTitleAtStart & """, after it: """ & _
           host.InputChannelTitle & """"
    End If
    Err.Clear
  End If
  On Error GoTo 0
End Sub

If WScript.Arguments.Count > 1 Then
  samples = WScript.Arguments(1)
Else
  samples = fso.BuildPath(fso.GetParentFolderName(fso.GetParentFolderName(fso.GetParentFolderName( _
            WScript.ScriptFullName))), "samples")
End If
login = fso.BuildPath(samples, "Login")
archeonTest = "Subject\Tests\Checkout"
reportPath = fso.BuildPath(fso.GetSpecialFolder(2).Path, "pontis-main-job-report")

WScript.Echo "Sample host test"
On Error Resume Next
Set control = CreateObject("PontisStandin.Runner")
If Err.Number = 0 Then
  control.Reset
  control.Generation = 3
  control.SetValue "archeon_folder", fso.BuildPath(samples, "Archeon")
  Show "runner: PontisStandin.Runner, generation " & control.Generation & ", process " & control.ProcessId & _
       ", Archeon folder " & fso.BuildPath(samples, "Archeon")
Else
  Show "runner: PontisStandin.Runner " & Outcome() & " - runs will find no runner"
End If
Err.Clear

Set host = CreateObject("PontisStandin.Host")
If Err.Number <> 0 Then
  Show "host: PontisStandin.Host " & Outcome() & " - nothing can run without it"
  WScript.Quit 1
End If
host.SetOption "LastReportPath", reportPath
host.SetOption "KovrinLaunchTimeoutSec", 10
host.SetArcheonConnection True, "http://archeon.example/", "Shop", "alice", "", "Retail"
host.SetTestId archeonTest, 1001
host.OpenInputChannel
Show "host: PontisStandin.Host, Archeon connection alice@http://archeon.example/ Retail.Shop, input channel " & _
     Outcome()
Err.Clear

Set engine = CreateObject("Vantix.KelTest")
Show "engine: Vantix.KelTest " & Outcome() & ", attached: " & host.Attach(engine)
Err.Clear
engine.SetResultsFolder "res"
Show "SetResultsFolder ""res"": " & Outcome()
Err.Clear
On Error GoTo 0

Dim pages
If WScript.Arguments.Count > 0 Then pages = WScript.Arguments(0) Else pages = fso.GetSpecialFolder(2).Path
If Not fso.FolderExists(pages) Then fso.CreateFolder pages

' The snapshot page of the engine's last step, when the step asks for one.
Sub SaveSnapshot(label)
  Dim last, name
  On Error Resume Next
  last = host.EventCount
  Do While last > 0
    If host.EventType(last) = "User" And Not IsEmpty(host.EventProperty(last, "ForceSaveSnapShot")) Then Exit Do
    last = last - 1
  Loop
  If last = 0 Then
    Show label & " page: the step asks for none"
  Else
    name = host.SaveSnapshot(engine, pages)
    Show label & " page: " & fso.BuildPath(pages, name) & " " & Outcome()
  End If
  Err.Clear
  On Error GoTo 0
End Sub

RunTest "File-system test, first run", login, "alice", "secret"
SaveSnapshot "run"
RunTest "File-system test, second run", login, "bob", "hidden"
RunTest "Archeon test", archeonTest, "book", "2"

WScript.Echo "Function call"
Dim module, basket, coupon, value
module = fso.BuildPath(fso.BuildPath(samples, "Modules"), "Checkout.kms")
On Error Resume Next
If IsObject(control) Then
  control.SetValue "function_value", "basket ready"
  control.SetValue "function_out_args", "5|B-1042|SAVE10-used"
End If
basket = Empty
coupon = "SAVE10"
Show "CallFuncEx """ & module & """, ""PrepareBasket"", FALSE, FALSE, 5, basket, coupon"
Show "before: basket is " & TypeName(basket) & ", coupon = """ & coupon & """"
value = engine.CallFuncEx(module, "PrepareBasket", False, False, 5, basket, coupon)
Show "result: " & Outcome() & ", return value """ & value & """"
Show "after: basket = """ & basket & """, coupon = """ & coupon & """ (the literal 5 stays a value)"
Err.Clear
If IsObject(control) Then
  Dim calls
  calls = LinesOf(control.CallLog)
  Show "runner calls: " & Brief(calls, seen)
  seen = UBound(calls) + 1
End If
Err.Clear
On Error GoTo 0
SaveSnapshot "function call"

WScript.Echo "Host report"
Dim line
For Each line In LinesOf(host.ReportTree)
  Show line
Next
If host.EventCount = 0 Then Show "(no events)"

' The results folders the runs made in the sample folder go again.
Set engine = Nothing
Dim folder
For Each folder In createdFolders
  If fso.FolderExists(folder) Then fso.DeleteFolder folder, True
Next
If IsObject(control) Then control.Reset
