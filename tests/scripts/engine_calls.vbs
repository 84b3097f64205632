' Calls on the module's classes as a Zentrik test script makes them, late-bound through
' IDispatch. Prints "ok NAME" or "not ok NAME: DETAIL" per check; the test program counts them.
Option Explicit

Const E_NOTIMPL = &H80004001

Sub Check(name, condition, detail)
  If condition Then
    WScript.Echo "ok " & name
  Else
    WScript.Echo "not ok " & name & ": " & detail
  End If
End Sub

' VBScript reports E_NOTIMPL as its own error 445, "Object doesn't support this action".
Function NotImplemented()
  NotImplemented = (Err.Number = E_NOTIMPL Or Err.Number = 445)
End Function

Function Described()
  Described = "Err.Number=&H" & Hex(Err.Number) & " Err.Description=" & Err.Description
End Function

Dim engine, wrapper, res, variable, line

Set engine = CreateObject("Vantix.KelTest")
Check "engine created by ProgID", IsObject(engine), ""
Check "engine's interface", TypeName(engine) = "KELTest", TypeName(engine)

On Error Resume Next

' Trailing arguments are packed into the method's parameter array, so the call reaches the
' engine itself (a call that did not would fail with 450, "Wrong number of arguments"). No
' runner is registered for this script, so a run reports message 111.
Dim NoRunner : NoRunner = "Cannot start Kovrin." & vbLf & "Check that Kovrin is installed." & vbLf
variable = "b"
res = engine.RunTestEx("C:\Work\Login", True, False, "a", variable)
Check "RunTestEx with trailing arguments reaches the engine", Err.Number = &H80004005 And Err.Description = NoRunner, Described()
Err.Clear
engine.RunTestEx "C:\Work\Login", True, False, "a", "b"
Check "RunTestEx as a statement", Err.Number = &H80004005 And Err.Description = NoRunner, Described()
Err.Clear
res = engine.RunTest("C:\Work\Login", "")
Check "RunTest without parameters", Err.Number = &H80004005 And Err.Description = NoRunner, Described()
Err.Clear
res = engine.CallFuncEx("C:\Lib\util", "f", False, True, 5, variable)
Check "CallFuncEx with trailing arguments", Err.Number = &H80004005 And Err.Description = NoRunner, Described()
Err.Clear
res = engine.CallFunc("C:\Lib\util", "f")
Check "CallFunc without arguments", Err.Number = &H80004005 And Err.Description = NoRunner, Described()
Err.Clear
res = engine.RunTestEx("C:\Work\Login")
Check "too few arguments are refused", Err.Number = 450 Or Err.Number = &H8002000E, Described()
Err.Clear

engine.SetCommandLineParameters "-debug"
Check "SetCommandLineParameters", Err.Number = 0, Described()
engine.SetArcheonParams "server", "domain", "project", "user", "password"
Check "SetArcheonParams", Err.Number = 0, Described()
engine.SetArcheonTestSet "Nightly"
Check "SetArcheonTestSet", Err.Number = 0, Described()
engine.SetResultsFolder "res"
Check "SetResultsFolder", Err.Number = 0, Described()
engine.SetCommandLineParameters Null
Check "SetCommandLineParameters refuses Null", Err.Number <> 0, Described()
Err.Clear

Set wrapper = CreateObject("Vantix.KELlinkDlgWrapper")
Check "dialog wrapper created by ProgID", Err.Number = 0 And TypeName(wrapper) = "IKELlinkDlgWrapper2", Described() & " " & TypeName(wrapper)
wrapper.SetCallType 1
Check "SetCallType", Err.Number = 0, Described()
line = "previous"
wrapper.GetScriptLine line
Check "GetScriptLine writes into the script's variable", Err.Number = 0 And VarType(line) = vbString And line = "", Described() & " [" & line & "]"
Err.Clear

' The report wrapper needs a runner (without one it says so in a message box); it is
' created by report_wrapper.vbs, which runs with the stand-in runner registered.
