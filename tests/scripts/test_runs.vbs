' Test runs as a Zentrik test script makes them: the stand-in host (PontisStandins.dll) plays
' the host around the real engine, and the stand-in runner's local server (standin_runner.exe)
' plays the runner. For each runner generation: a passing, a failing and a halted test, and a
' start that the runner refuses. Prints "ok NAME" or "not ok NAME: DETAIL" per check; the test
' program counts them.
Option Explicit

Const E_FAIL = &H80004005
Const OPEN_TITLE = "ZinorKnisaPatuach"
Const CLOSED_TITLE = "ZinorKnisaClosedByKelTest"

Dim fso, root, reportPath
Set fso = CreateObject("Scripting.FileSystemObject")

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

' A test folder the runner opens: its kovrin-test.ini describes how the run goes.
Function MakeTest(name, outcome)
  Dim folder, file
  folder = fso.BuildPath(root, name)
  fso.CreateFolder folder
  Set file = fso.CreateTextFile(fso.BuildPath(folder, "kovrin-test.ini"), True)
  file.WriteLine "params=user,password"
  file.WriteLine "outcome=" & outcome
  file.WriteLine "running_polls=1"
  file.Close
  MakeTest = folder
End Function

Function LinesOf(text)
  LinesOf = Split(Replace(text, vbCrLf, vbLf), vbLf)
End Function

' "" when every prefix starts a line of text, each on a later line than the one before;
' otherwise which one is missing or out of order.
Function OutOfOrder(text, prefixes)
  Dim lines, i, p, found
  lines = LinesOf(text)
  i = 0
  OutOfOrder = ""
  For Each p In prefixes
    found = False
    Do While i <= UBound(lines)
      If Left(lines(i), Len(p)) = p Then found = True
      i = i + 1
      If found Then Exit Do
    Loop
    If Not found Then
      OutOfOrder = "missing or out of order: " & p & " in" & vbLf & text
      Exit Function
    End If
  Next
End Function

Function ReadResults(folder)
  Dim path
  path = fso.BuildPath(fso.BuildPath(folder, "res1"), "results.txt")
  If fso.FileExists(path) Then
    ReadResults = fso.OpenTextFile(path).ReadAll()
  Else
    ReadResults = "(no " & path & ")"
  End If
End Function

' The world of one run: a fresh runner scenario of the generation (set before the engine
' is created, which takes the generation when it connects), a host with its input channel,
' and an engine attached to the host.
Dim control, host, engine

Sub NewWorld(generation)
  Set engine = Nothing
  Set host = Nothing
  control.Reset
  control.Generation = generation
  control.SetValue "option:mismatch_break", "on"
  Set host = CreateObject("PontisStandin.Host")
  host.SetOption "LastReportPath", reportPath
  host.OpenInputChannel
  Set engine = CreateObject("Vantix.KelTest")
  Dim attached
  attached = host.Attach(engine)
  If attached <> 0 Then WScript.Echo "not ok attach: &H" & Hex(attached)
End Sub

' The runner's conversation around the start call, for generation g and the start line.
Function Conversation(g, startLine)
  Dim steps
  If g = 3 Then
    steps = Array("GetRunnerOption(mismatch_break,", "SetLastReportPath(" & reportPath & ",", _
                  "SetRunnerOption(mismatch_break, off,", startLine)
  Else
    steps = Array("GetRunnerOption(mismatch_break,", "SetRunnerOption(mismatch_break, off,", startLine)
  End If
  Conversation = steps
End Function

Function StartLine(g)
  If g = 1 Then
    StartLine = "RunOpenTest([""a"", ""b""], 0)"
  Else
    StartLine = "RunOpenTestEx(4, 0, 2, !$$@user!$$@""a""!$$@password!$$@""b"", 0)"
  End If
End Function

Function StartOp(g)
  If g = 1 Then StartOp = "RunOpenTest" Else StartOp = "RunOpenTestEx"
End Function

' The report a run leaves: with generation 3 the step is written before the run and its
' status corrected after it, inside a pause of the host's appending; generations 1 and 2 write
' the step after the run, generation 2 followed by a note that its report cannot be shown.
Function ExpectedTree(g, finalStatus)
  Dim tree
  If g = 3 Then
    tree = "User ""Run Kovrin Test"" status 0"
    If finalStatus <> 0 Then tree = tree & ", final status " & finalStatus
    tree = tree & vbLf & "PauseAppendMode" & vbLf & "RestartAppendMode"
  Else
    tree = "User ""Run Kovrin Test"" status " & finalStatus
    If g = 2 Then tree = tree & vbLf & "User ""Incompatible Report Version"" status 2"
  End If
  ExpectedTree = tree
End Function

' A folder of its own: both architectures' test programs may run at once.
root = fso.BuildPath(fso.GetSpecialFolder(2).Path, "pontis-test-runs-" & fso.GetTempName())
fso.CreateFolder root
reportPath = fso.BuildPath(root, "Report")
' A script error would end the script without a word: the objects everything needs are
' checked here.
On Error Resume Next
Set control = CreateObject("PontisStandin.Runner")
Check "the stand-in runner's control object", Err.Number = 0, Described()
Err.Clear
Set host = CreateObject("PontisStandin.Host")
Check "the stand-in host", Err.Number = 0, Described()
Err.Clear
Set host = Nothing
If Not IsObject(control) Then WScript.Quit 1
On Error GoTo 0

Dim g, res, log, name, passing, failing, halted
For Each g In Array(3, 2, 1)
  passing = MakeTest("Passing" & g, "passed")
  failing = MakeTest("Failing" & g, "failed")
  halted = MakeTest("Halted" & g, "halted")

  ' A passing test.
  name = "generation " & g & ", passing test: "
  NewWorld g
  On Error Resume Next
  res = Empty
  res = engine.RunTestEx(passing, True, False, "a", "b")
  Check name & "RunTestEx returns 0", Err.Number = 0 And res = 0, Described() & " res=" & res
  Err.Clear
  On Error GoTo 0
  log = control.CallLog
  Check name & "conversation up to the start", _
        OutOfOrder(log, Conversation(g, StartLine(g))) = "", OutOfOrder(log, Conversation(g, StartLine(g)))
  Check name & "status polls until the end, then the option back and the result", _
        OutOfOrder(log, Array(StartLine(g), "GetRunnerStatus(3,", "GetRunnerStatus(3,", _
                              "SetRunnerOption(mismatch_break, on,", "GetRunResult(")) = "", _
        OutOfOrder(log, Array(StartLine(g), "GetRunnerStatus(3,", "GetRunnerStatus(3,", _
                              "SetRunnerOption(mismatch_break, on,", "GetRunResult("))
  If g = 3 Then
    Check name & "report path handed over once", control.CallCount("SetLastReportPath") = 1, log
  Else
    Check name & "no report path for an older runner", control.CallCount("SetLastReportPath") = 0, log
  End If
  Check name & "no abort", control.CallCount("AbortRun") = 0, log
  Check name & "report", host.ReportTree = ExpectedTree(g, 0), host.ReportTree
  Check name & "test step text", _
        host.EventProperty(1, "StepPlainTxt") = "Call to Kovrin Test" & vbLf & passing, host.EventProperty(1, "StepPlainTxt")
  Check name & "the runner got the parameters by name", _
        InStr(ReadResults(passing), "param.user=a") > 0 And InStr(ReadResults(passing), "param.password=b") > 0, _
        ReadResults(passing)
  Check name & "input channel closed during the run", control.InputChannelTitleAtStart = CLOSED_TITLE, _
        control.InputChannelTitleAtStart
  Check name & "input channel open after the run", host.InputChannelTitle = OPEN_TITLE, host.InputChannelTitle

  ' A test that fails.
  name = "generation " & g & ", failing test: "
  NewWorld g
  On Error Resume Next
  res = Empty
  res = engine.RunTestEx(failing, True, False, "a", "b")
  Check name & "RunTestEx returns -1", Err.Number = 0 And res = -1, Described() & " res=" & res
  Err.Clear
  On Error GoTo 0
  Check name & "report", host.ReportTree = ExpectedTree(g, 1), host.ReportTree
  Check name & "input channel open after the run", host.InputChannelTitle = OPEN_TITLE, host.InputChannelTitle

  ' A test found halted: logically running while the runner application is idle.
  name = "generation " & g & ", halted test: "
  NewWorld g
  On Error Resume Next
  res = Empty
  res = engine.RunTestEx(halted, True, False, "a", "b")
  Check name & "RunTestEx returns -2", Err.Number = 0 And res = -2, Described() & " res=" & res
  Err.Clear
  On Error GoTo 0
  log = control.CallLog
  Check name & "the run is aborted, then the option restored", _
        OutOfOrder(log, Array(StartLine(g), "AbortRun(")) = "" And control.CallCount("AbortRun") = 1 And _
        OutOfOrder(log, Array(StartLine(g), "SetRunnerOption(mismatch_break, on,")) = "", log
  Check name & "report", host.ReportTree = ExpectedTree(g, 1), host.ReportTree

  ' A start the runner refuses: the script is a compiled module.
  name = "generation " & g & ", refused start: "
  NewWorld g
  control.SetResult StartOp(g), 0, -10450
  On Error Resume Next
  res = Empty
  res = engine.RunTestEx(passing, True, False, "a", "b")
  Check name & "Err.Number", Err.Number = E_FAIL, Described()
  Check name & "Err.Description", Err.Description = "The selected script is a compiled module (not a test)." & vbLf & _
        "You cannot run a compiled module", Described()
  Err.Clear
  On Error GoTo 0
  log = control.CallLog
  Check name & "option restored, no polls", _
        OutOfOrder(log, Array(StartLine(g), "SetRunnerOption(mismatch_break, on,")) = "" And _
        control.CallCount("GetRunResult") = 0, log
  If g = 3 Then
    Check name & "report step failed, appending restarted", host.ReportTree = ExpectedTree(3, 1), host.ReportTree
  Else
    Check name & "no report step", host.EventCount = 0, host.ReportTree
  End If
  Check name & "input channel open after the run", host.InputChannelTitle = OPEN_TITLE, host.InputChannelTitle
Next

Set engine = Nothing
Set host = Nothing
control.Reset
Set control = Nothing
fso.DeleteFolder root, True
