' What Zentrik does before a host test runs, for the examples of docs/guide.md: the engine is
' the object the test knows as KELTest, attached to the stand-in host, with the stand-in
' runner's local server as Kovrin. The example follows this text in one file, run as
'
'   cscript //nologo EXAMPLE.vbs TESTS SAMPLES [NAME=VALUE ...]
'
' TESTS is a folder holding copies of the sample tests, which the host's file locator finds as
' C:\Tests\Login and C:\Tests\Modules\Checkout.kms; SAMPLES is the samples folder, whose
' Archeon folder holds the Archeon tests; each NAME=VALUE sets the runner's scenario.
Dim KELTest, guideRunner, guideHost, guideFso, guideArgument, guideCut, guideIndex
Set guideFso = CreateObject("Scripting.FileSystemObject")
Set guideRunner = CreateObject("PontisStandin.Runner")
guideRunner.Reset
guideRunner.Generation = 3
' Kovrin is up already, with the add-in the sample tests need.
guideRunner.SetValue "app_running", "1"
guideRunner.SetValue "loaded_addins", "WEB"
guideRunner.SetValue "archeon_folder", guideFso.BuildPath(WScript.Arguments(1), "Archeon")
For guideIndex = 2 To WScript.Arguments.Count - 1
  guideArgument = WScript.Arguments(guideIndex)
  guideCut = InStr(guideArgument, "=")
  guideRunner.SetValue Left(guideArgument, guideCut - 1), Mid(guideArgument, guideCut + 1)
Next

Set guideHost = CreateObject("PontisStandin.Host")
guideHost.SetOption "KovrinLaunchTimeoutSec", 10
guideHost.SetArcheonConnection True, "http://archeon.example/", "Shop", "alice", "alice-host-password", "Retail"
guideHost.SetTestId "Subject\Tests\Checkout", 1001
guideHost.MapPath "C:\Tests\Login", guideFso.BuildPath(WScript.Arguments(0), "Login"), ""
guideHost.MapPath "C:\Tests\Modules\Checkout.kms", guideFso.BuildPath(WScript.Arguments(0), "Modules\Checkout.kms"), ""

Set KELTest = CreateObject("Vantix.KelTest")
guideHost.Attach KELTest
' The example:
