' The sample host script: creates the module's three classes by ProgID, as Zentrik does, and
' shows what each one is and what it answers.
Option Explicit

Sub Show(text)
  WScript.Echo "  " & text
End Sub

Function Outcome()
  If Err.Number = 0 Then
    Outcome = "ok"
  Else
    Outcome = "HRESULT &H" & Hex(Err.Number)
    If Err.Description <> "" Then Outcome = Outcome & " (" & Err.Description & ")"
  End If
  Err.Clear
End Function

Dim engine, wrapper, opener, res, line

Set engine = CreateObject("Vantix.KelTest")
Set wrapper = CreateObject("Vantix.KELlinkDlgWrapper")
Set opener = CreateObject("Vantix.KovrinReportWrapper")
WScript.Echo "Vantix.KelTest: " & TypeName(engine)
WScript.Echo "Vantix.KELlinkDlgWrapper: " & TypeName(wrapper)
WScript.Echo "Vantix.KovrinReportWrapper: " & TypeName(opener)

On Error Resume Next
WScript.Echo "KELTest"
engine.SetCommandLineParameters "-debug"
Show "SetCommandLineParameters ""-debug"": " & Outcome()
engine.SetArcheonParams "server", "domain", "project", "user", "password"
Show "SetArcheonParams: " & Outcome()
engine.SetArcheonTestSet "Nightly"
Show "SetArcheonTestSet ""Nightly"": " & Outcome()
engine.SetResultsFolder "res"
Show "SetResultsFolder ""res"": " & Outcome()
res = engine.RunTestEx("C:\Work\Login", True, False, "a", "b")
Show "RunTestEx ""C:\Work\Login"",TRUE,FALSE, ""a"", ""b"": " & Outcome() & " - test runs are not part of this build yet"

WScript.Echo "KELlinkDlgWrapper"
wrapper.SetCallType 0
Show "SetCallType typeRunTest: " & Outcome()
wrapper.GetScriptLine line
Show "GetScriptLine: " & Outcome() & ", line """ & line & """ (no dialog confirmed yet)"
