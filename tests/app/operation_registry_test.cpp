/*
 * Checks the registry that lets one launcher operation run at a time, and the cancel flag that
 * goes with it. Beginning an operation records its id and label, clears the flag and returns a
 * guard; destroying the guard frees the registry. A stop sets the flag if it names the running
 * operation or names none, and the work notices at its next ensure_not_cancelled check. Because
 * the guard's lifetime is the operation's lifetime, the scopes in these tests decide which
 * operation is running.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/operation_registry.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

class OperationRegistryTest : public testing::ScratchTest {
 protected:
  App& app() { return **test_app; }
  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data");
};

TEST_F(OperationRegistryTest, BackendIdsCountFromOneWhateverPageIdsRanBetween) {
  std::vector<std::string> ids;
  for (std::optional<std::string> requested : {std::optional<std::string>(), std::optional<std::string>("3f2a-uuid"),
                                               std::optional<std::string>("another"), std::optional<std::string>()}) {
    // The guard dies at the end of each pass; if it lived on, the next begin would be refused as
    // busy.
    auto guard = begin_operation(app(), "Game update check", requested);
    ASSERT_TRUE(guard) << guard.error();
    ids.push_back(guard->id());
  }
  // The two ids sent by the page do not advance the counter, so the fourth operation is
  // "backend-2", not "backend-4".
  EXPECT_EQ(ids, (std::vector<std::string>{"backend-1", "3f2a-uuid", "another", "backend-2"}));
}

TEST_F(OperationRegistryTest, BlankRequestedIdsGetABackendId) {
  std::uint64_t expected = 1;
  // Blank is judged by Unicode white space, so the last text counts as blank although it has no
  // ASCII space in it.
  for (std::string blank : {"", " ", "\t\n\r ", "\u3000\u00a0\u2029"}) {
    auto guard = begin_operation(app(), "File download", blank);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->id(), "backend-" + std::to_string(expected++));
  }
}

TEST_F(OperationRegistryTest, AnIdWithSpacesIsKeptAsSentAndOnlyThatTextStopsIt) {
  auto guard = begin_operation(app(), "File download", std::string(" op-7 "));
  ASSERT_TRUE(guard);
  EXPECT_EQ(current_operation_id(app()), " op-7 ");
  // White space decides whether an id is blank but is not removed from it, so "op-7" names another
  // operation. The stop still succeeds; it merely has no effect.
  ASSERT_TRUE(stop_operation(app(), std::string("op-7")));
  EXPECT_FALSE(app().cancel_flag.is_set());
  ASSERT_TRUE(stop_operation(app(), std::string(" op-7 ")));
  EXPECT_TRUE(app().cancel_flag.is_set());
}

TEST_F(OperationRegistryTest, ABusyRefusalNamesTheRunningLabelAndChangesNothing) {
  auto running = begin_operation(app(), "Game launch", std::string("launch-1"));
  ASSERT_TRUE(running);
  // The flag is set before the refused begins, so that a begin which cleared it before checking
  // for a running operation would be caught. Clearing it there would undo the user's stop.
  ASSERT_TRUE(stop_operation(app(), std::nullopt));
  ASSERT_TRUE(app().cancel_flag.is_set());
  for (std::string_view label : {"Game update check", "Change game folder", "Reset launcher settings"}) {
    auto refused = begin_operation(app(), label, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Game launch is still in progress. Wait for it to finish or stop it first.");
  }
  EXPECT_TRUE(app().cancel_flag.is_set()) << "a refused begin leaves the flag";
  EXPECT_EQ(app().next_backend_id, 1u) << "a refused begin consumes no counter value";
  EXPECT_EQ(current_operation_id(app()), "launch-1");
}

TEST_F(OperationRegistryTest, StopsThatNameNoRunningOperationChangeNothing) {
  ASSERT_TRUE(stop_operation(app(), std::nullopt));
  EXPECT_FALSE(app().cancel_flag.is_set());
  { auto earlier = begin_operation(app(), "Game update check", std::string("earlier")); }
  auto running = begin_operation(app(), "File download", std::string("current"));
  // A stop can arrive after its operation has ended. It must not cancel the one that has started
  // since.
  ASSERT_TRUE(stop_operation(app(), std::string("earlier")));
  EXPECT_FALSE(app().cancel_flag.is_set());
  EXPECT_TRUE(ensure_not_cancelled(app().cancel_flag));
}

TEST_F(OperationRegistryTest, AStopEndsTheOperationAtItsNextCheckAndTheNextBeginClearsTheFlag) {
  {
    auto running = begin_operation(app(), "File download", std::string("dl"));
    ASSERT_TRUE(running);
    ASSERT_TRUE(stop_operation(app(), std::string("dl")));
    auto checked = ensure_not_cancelled(app().cancel_flag);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "Operation cancelled");
  }
  EXPECT_EQ(current_operation_id(app()), std::nullopt);
  // Ending the operation leaves the flag set until the next one begins.
  EXPECT_TRUE(app().cancel_flag.is_set());
  // The flag is cleared here, at the start; otherwise the new operation would fail at its first
  // check because of the old stop.
  auto next = begin_operation(app(), "Game update check", std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_FALSE(app().cancel_flag.is_set());
}

// A guard frees the registry only while its own id is the registered one, so destroying a stranger
// does not end the running operation.
TEST_F(OperationRegistryTest, ReleasingAGuardOfAnotherIdLeavesTheRegistryAlone) {
  auto running = begin_operation(app(), "File download", std::string("mine"));
  ASSERT_TRUE(running);
  { OperationGuard stranger("not-mine", app().registry); }
  EXPECT_EQ(current_operation_id(app()), "mine");
  // A moved-from guard releases nothing either.
  OperationGuard moved(std::move(*running));
  EXPECT_EQ(current_operation_id(app()), "mine");
}

TEST_F(OperationRegistryTest, APoisonedRegistryIsReportedAndNeverCrashes) {
  // This guard outlives the poisoning, so its release at the end of the test also runs against the
  // poisoned registry and must not throw.
  auto running = begin_operation(app(), "File download", std::string("x"));
  ASSERT_TRUE(running);
  app().registry->poison();
  auto begun = begin_operation(app(), "Game update check", std::nullopt);
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().message, "Launcher operation state is unavailable. Restart the launcher.");
  auto stopped = stop_operation(app(), std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Could not stop the operation: launcher state is unavailable.");
  // With the registry unreadable the id is given as none, although the operation's guard still
  // exists.
  EXPECT_EQ(current_operation_id(app()), std::nullopt);
  EXPECT_FALSE(app().cancel_flag.is_set());
}

}  // namespace
}  // namespace velmoran
