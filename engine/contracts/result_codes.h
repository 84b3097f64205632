#pragma once
// The numbers and texts the runner and the host report speak: the runner's return codes
// with a meaning, its status texts, the results a run hands the host script, and the
// statuses of report events and steps. One definition each, for every caller.

namespace pontis {

// Runner return codes (the rc out value; 0 is success, any other value a failure).
inline constexpr long kRunnerRcSuccess = 0;
inline constexpr long kRunnerRcFunctionFailed = -1;       // the module function call failed
inline constexpr long kRunnerRcResultsNotWritable = -10001;
inline constexpr long kRunnerRcArcheonRunRefused = -10002;
// The script is a compiled module where a test is expected, or the reverse.
inline constexpr long kRunnerRcWrongScriptKind = -10450;

// The runner's status texts (GetRunnerStatus), compared exactly and case-sensitively. Kind 1
// tells the application's state: READY, BUSY, or empty while it is not up. Kind 3 tells the
// run's: LOGICAL_RUNNING, END_OF_TEST or STOPPED.
inline constexpr long kApplicationStatus = 1;
inline constexpr long kRunStatus = 3;
inline constexpr wchar_t kStatusReady[] = L"READY";
inline constexpr wchar_t kStatusBusy[] = L"BUSY";
inline constexpr wchar_t kStatusLogicalRunning[] = L"LOGICAL_RUNNING";
inline constexpr wchar_t kStatusEndOfTest[] = L"END_OF_TEST";
inline constexpr wchar_t kStatusStopped[] = L"STOPPED";

// The runner application's main window, a top-level window of this class and title: it
// exists while the runner is up or coming up, and names the runner's process without asking
// the runner.
inline constexpr wchar_t kRunnerWindowClass[] = L"CRVWClass";
inline constexpr wchar_t kRunnerWindowTitle[] = L"CRV";

// The options every launch of the runner starts with: no wait for a choice of add-ins, no
// welcome, a silent start.
inline constexpr wchar_t kRunnerLaunchOptions[] = L"-addins_select_timeout 0 -dont_show_welcome -silent_init";

// The call time-out in seconds where none is read from the host: the engine's default for
// "KovrinCallTimeoutSec", and what the dialogs' and the report opener's calls are bounded by.
inline constexpr long kDefaultCallTimeoutSec = 600;

// Run results handed to the host script in pnRes (other values are runner return codes).
inline constexpr long kRunPassed = 0;
inline constexpr long kRunFailed = -1;
inline constexpr long kRunStopped = -2;

// Statuses of report events (SetEventStatus) and of the "Status" property of steps.
inline constexpr long kReportStatusPassed = 0;
inline constexpr long kReportStatusFailed = 1;
inline constexpr long kReportStatusDone = 2;

}  // namespace pontis
