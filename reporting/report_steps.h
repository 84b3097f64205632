#pragma once
// The steps a test run and a function call leave in the host's report, from what the engine
// hands over: the reporter it took from the rack (null: nothing is written), the engine itself
// as the step's "ReporterDispatch" (the host's viewer asks it for the step's page), and the
// values the step shows. A step that cannot be written is dropped: each answers whether the
// reporter took it.

#include <oaidl.h>

#include <string>
#include <string_view>

#include "engine/contracts/host.h"
#include "reporting/report_scopes.h"

namespace pontis {

// "Call to Kovrin Test" and the test's path, with the status of result (passed for 0, failed
// for -1 and -2, none for a runner's code); the new event's id in *eventId.
bool WriteTestStep(ITestReport* reporter, IDispatch* engine, std::wstring_view testPath, long result,
                   long* eventId);

// The note that the run's own report needs a later runner: its folder testPath\runName.
bool WriteIncompatibleReportStep(ITestReport* reporter, std::wstring_view testPath, std::wstring_view runName);

// The final status of a test run's event, as result says: passed for 0, failed for -1, -2
// and a script of the wrong kind, unchanged for other codes.
void SetTestEventStatus(ITestReport* reporter, long eventId, long result);

// What a function step shows.
struct FunctionStep {
  bool started = false;           // the started step (entered as a node) or the ended one
  std::wstring_view functionName;
  std::wstring_view returnValue;  // the ended step's
  long status = 0;                // the report status of the step
  const std::wstring* errorText = nullptr;  // the ended step's failure, or none
};

// The started step enters its event as a node through *node; the ended step, which carries
// engine as its "ReporterDispatch", leaves the node the started one entered (taken from
// *node), also when its own event could not be written.
bool WriteFunctionStep(ITestReport* reporter, IDispatch* engine, const FunctionStep& step, CReportNode* node);

}  // namespace pontis
