// A host rack that misbehaves: calls that fail yet leave a value in their out parameter, and
// attachments that fail part-way or name the engine itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

// The value a failed rack call leaves behind is not the engine's: it is neither used nor
// released, at attachment and when a run looks for the reporter.
TEST(HostRack, FailedCallsOutValueIsNeitherUsedNorReleased) {
  const struct {
    const char* name;
    bool inFrameRack;
    HRESULT attached;
  } cases[] = {
      {"TestOptions", false, S_OK},
      {"TestReport", false, S_OK},
      {"RACK_FILE_LOCATOR", false, E_FAIL},
      {"FrameRack", false, E_FAIL},
      {"FRAME_ArcheonManager", true, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    ComPtr<standins::StandinTestReport> stale = standins::StandinTestReport::Create();
    const std::wstring name(c.name, c.name + strlen(c.name));
    standins::StandinRack& rack = c.inFrameRack ? world.host.frame_rack() : world.host.rack();
    rack.PutStale(name, static_cast<ITestReport*>(stale.get()));
    ComPtr<IObjectRackClient> client;
    ASSERT_EQ(world.engine.query(IID_IObjectRackClient, &client), S_OK);
    EXPECT_EQ(client->SetRack(world.host.rack_unknown()), c.attached);
    if (SUCCEEDED(c.attached)) {
      const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
      EXPECT_EQ(outcome.hr, S_OK);
    }
    EXPECT_EQ(stale->add_ref_calls(), 0);
    EXPECT_EQ(stale->release_calls(), 0);
    EXPECT_EQ(stale->ref_count(), 1);
  }
}

// A failed attachment keeps nothing: not the rack (which may be the engine itself, whose
// reference would then keep it alive for ever) and none of the host objects taken before.
TEST(HostRack, FailedAttachmentKeepsNothing) {
  RunWorld world(3);
  const long locatorRefs = world.host.file_locator().ref_count();
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world.engine.query(IID_IObjectRackClient, &client), S_OK);
  ASSERT_EQ(client->SetRack(nullptr), S_OK);
  const long locatorAlone = world.host.file_locator().ref_count();
  ASSERT_LT(locatorAlone, locatorRefs);

  // The Archeon manager is missing: the file locator and options taken before are let go.
  world.host.frame_rack().Remove(L"FRAME_ArcheonManager");
  EXPECT_EQ(client->SetRack(world.host.rack_unknown()), E_FAIL);
  EXPECT_EQ(world.host.file_locator().ref_count(), locatorAlone);
  ComPtr<IUnknown> rack;
  ASSERT_EQ(client->GetObject(rack.receive()), S_OK);
  EXPECT_EQ(rack.get(), nullptr);

  // The engine as its own rack.
  const long locks = ModuleLockCount();
  EXPECT_EQ(client->SetRack(world.engine.get()), E_FAIL);
  ASSERT_EQ(client->GetObject(rack.receive()), S_OK);
  EXPECT_EQ(rack.get(), nullptr);
  client.reset();
  world.engine.reset();
  world.probe = nullptr;
  EXPECT_EQ(ModuleLockCount(), locks - 1) << "the engine is freed";
}

}  // namespace
}  // namespace pontis::test
