#pragma once
// The steps a test run and a function call leave in the host's report, from what the engine
// hands over: the engine itself as the step's "ReporterDispatch" (the host's viewer asks it
// for the step's page), the values the step shows, and the reporter it took from the rack
// (null: nothing is written). A step that cannot be written is dropped.

#include <oaidl.h>

#include <string>
#include <string_view>

#include "engine/contracts/host.h"
#include "reporting/property_bag.h"

namespace pontis {

// The properties of each step. An empty bag (the dictionary could not be made) is no step:
// AddStep adds nothing for it, and the caller need not even ask the rack for a reporter.

// "Call to Kovrin Test" and the test's path, with the status of result (passed for 0, failed
// for -1 and -2, none for a runner's code).
PropertyBag TestStepProperties(IDispatch* engine, std::wstring_view testPath, long result);

// The note that the run's own report needs a later runner: its folder testPath\runName.
PropertyBag IncompatibleStepProperties(std::wstring_view testPath, std::wstring_view runName);

// What a function step shows.
struct FunctionStep {
  bool started = false;           // the started step (entered as a node) or the ended one
  std::wstring_view functionName;
  std::wstring_view returnValue;  // the ended step's
  long status = 0;                // the report status of the step
  const std::wstring* errorText = nullptr;  // the ended step's failure, or none
};

// The ended step carries engine as its "ReporterDispatch"; the started one does not.
PropertyBag FunctionStepProperties(IDispatch* engine, const FunctionStep& step);

// Adds the step as a "User" event to reporter (null: nothing is added); the new event's id
// in *eventId. True when the reporter took it.
bool AddStep(ITestReport* reporter, const PropertyBag& properties, long* eventId);

// The final status of a test run's event, as result says: passed for 0, failed for -1, -2
// and a script of the wrong kind, unchanged for other codes.
void SetTestEventStatus(ITestReport* reporter, long eventId, long result);

}  // namespace pontis
