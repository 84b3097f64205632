// Where a run's results go: the results folder of a file-system test, or the Archeon run
// and test set of a stored test, with the run mode the host options ask for.

#include <string>

#include "engine/CKelTest.h"
#include "engine/host_options.h"
#include "engine/run_rules.h"
#include "support/resource_ids.h"
#include "support/com/error_info.h"
#include "support/module.h"
#include "support/paths.h"

namespace pontis {
namespace {

constexpr long kRunModeUpdate = 0;
constexpr long kRunModeNormal = 1;
constexpr long kRunModeDebug = 2;

}  // namespace

// Two host options decide in a fixed order: bit 0 of UpdateModeFlags wins over UseDebugResPath, so
// flags of 3 with the debug option at 1 still give the update mode. Debug mode also needs a runner
// above generation 1. An option that cannot be read counts as not set.
long CKelTest::GetRunMode() {
  if (m_spOptions) {
    Bstr group(L"");
    Bstr name(L"UpdateModeFlags");
    Variant flags = Variant::FromLong(0);
    if (SUCCEEDED(m_spOptions->GetOption(group.get(), name.get(), flags.get(), 0, 0)) &&
        SUCCEEDED(VariantChangeType(flags.get(), flags.get(), 0, VT_I4)) && (V_I4(flags.get()) & 1)) {
      return kRunModeUpdate;
    }
  }
  const auto debug = ReadIntegerOption(m_spOptions.get(), L"UseDebugResPath");
  if (debug && *debug == 1 && m_nGeneration > 1) return kRunModeDebug;
  return kRunModeNormal;
}

// An empty results folder passes the check and gives an empty path with S_OK. The member's name
// hides the free function, hence the pontis:: prefix on the call.
HRESULT CKelTest::MakeResultsPath(BSTR testPath, const Bstr& resultsFolder, std::wstring* resultsPath) {
  if (HasInvalidResultsCharacter(resultsFolder.view())) return ReportMessage(IDS_INVALID_RESULTS_NAME);
  *resultsPath = pontis::MakeResultsPath(BstrView(testPath), resultsFolder.view(), PathExists);
  return S_OK;
}

// m_spRunner must be set before this runs. The runner's return code arrives in pnRes, apart from
// the HRESULT, so a caller has to look at both.
HRESULT CKelTest::PrepareRun(BSTR testPath, const Bstr& resultsFolder, BSTR testSet, bool onArcheon, long runFlag,
                             long* pnRes) {
  const long runMode = GetRunMode();
  if (!onArcheon) {
    std::wstring resultsPath;
    RETURN_IF_FAILED(MakeResultsPath(testPath, resultsFolder, &resultsPath));
    Bstr location(resultsPath);
    return CallRunner([&] { return m_spRunner->SetResultsLocation(location.get(), runMode, 0, 0, pnRes); });
  }

  Bstr runName(ReadTextOption(m_spOptions.get(), L"ArcheonLastRunName").value_or(std::wstring()));
  const std::wstring fallback = ReadTextOption(m_spOptions.get(), L"ArcheonTestSetName").value_or(std::wstring());
  // The caller's test set comes first, then m_bstrTestSetParam, then the host option, and last the
  // literal name, so the choice is never empty.
  Bstr chosen(L"");
  if (SysStringLen(testSet) > 0) {
    chosen.assign(BstrView(testSet));
  } else if (!m_bstrTestSetParam.empty()) {
    chosen.assign(m_bstrTestSetParam.view());
  } else {
    chosen.assign(fallback.empty() ? std::wstring(L"default") : fallback);
  }

  // Enter the test into its test set when the host is connected; failures are the host's.
  long connected = 0;
  if (m_spArcheonManager && SUCCEEDED(m_spArcheonManager->IsConnected(&connected)) && connected != 0) {
    // Stays -1 when the lookup writes nothing; 0 counts as a found test.
    long id = -1;
    Bstr path(testPath);
    m_spArcheonManager->GetTestId(path.get(), &id);
    if (id >= 0) {
      Bstr found;
      m_spArcheonManager->FindTestInTestSet(chosen.get(), id, found.receive());
      if (found.empty()) {
        Bstr context;
        m_spArcheonManager->GetTestSetContext(context.receive());
        long value = 0;
        m_spArcheonManager->AddTestToTestSet(chosen.get(), id, context.get(), &value);
      }
    }
  }
  // Only the generation-2 call has a place for runFlag; a generation-1 runner gets the run without
  // it.
  if (m_spRunner2) {
    return CallRunner(
        [&] { return m_spRunner2->SetArcheonRunEx(runName.get(), chosen.get(), runFlag, runMode, 0, 0, pnRes); });
  }
  return CallRunner([&] { return m_spRunner->SetArcheonRun(runName.get(), chosen.get(), runMode, 0, 0, pnRes); });
}

}  // namespace pontis
