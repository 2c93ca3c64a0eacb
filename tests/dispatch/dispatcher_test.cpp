/*
 * Drives the command dispatcher in process against a test App and checks what comes back through
 * the responder handed in with each page call. Calls enter through dispatch_command, which looks
 * the name up, or through run_call, which takes a row directly so that bodies made to fail can be
 * tried. Answers gathers the results under a mutex, since inline commands answer on the calling
 * thread and tasks on another one. Tests that index the gathered answers therefore depend on
 * arrival order, and put inline calls first where the two kinds are mixed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/version.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Collects the answers of calls; every call must be answered exactly once.
class Answers {
 public:
  // The returned function keeps a pointer to this object, so an Answers must outlive every call it
  // was given to. Each call of responder() makes a new function, but all of them append to the
  // same list.
  Responder responder() {
    return [this](Result<std::string> answer) {
      std::lock_guard<std::mutex> held(mutex_);
      answers_.push_back(std::move(answer));
      arrived_.notify_all();
    };
  }
  // Returns a copy in order of arrival, not of calling. When the hang bound passes first, the copy
  // holds fewer than `count` entries.
  std::vector<Result<std::string>> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> held(mutex_);
    // The predicate is checked before sleeping, so answers that arrived earlier are not missed,
    // and spurious wake-ups do not end the wait.
    arrived_.wait_for(held, testing::hang_bound(), [&] { return answers_.size() >= count; });
    return answers_;
  }
  // Reads the number without waiting, which is what lets a test tell an answer given before the
  // return from a later one.
  std::size_t count() {
    std::lock_guard<std::mutex> held(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Result<std::string>> answers_;
};

class DispatcherTest : public testing::ScratchTest {
 protected:
  App& app() { return **test_app; }
  // Built anew for each test from the scratch folder, a base class member and so already
  // constructed here. app() dereferences twice: the pointer, then the TestApp that wraps the App.
  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data");
};

TEST_F(DispatcherTest, TheTableHoldsTheTwentyFiveCommandsAndEightRunInline) {
  // Vector equality compares positions too, so moving a row in the table fails this test just as
  // adding or renaming one does.
  const std::vector<std::string_view> expected = {
      "load_launcher_settings", "save_launcher_settings", "recover_launcher_settings", "cancel_download",
      "collect_diagnostics", "get_game_directory_status", "configure_game_directory", "open_addons_folder",
      "get_addon_catalog", "check_for_updates", "download_updates", "repair_check", "inspect_setup_directory",
      "resolve_setup_extras", "repair_setup_stock", "new_client_download_size", "prepare_game_directory",
      "launch_game", "fetch_realm_status", "website_login", "restore_website_session", "refresh_website_account",
      "website_logout", "check_launcher_update", "install_launcher_update"};
  EXPECT_EQ(std::vector<std::string_view>(command_names().begin(), command_names().end()), expected);
  std::vector<std::string_view> inline_rows;
  for (const auto& row : command_table()) {
    if (row.runs == Runs::Inline) inline_rows.push_back(row.name);
  }
  EXPECT_EQ(inline_rows, (std::vector<std::string_view>{"load_launcher_settings", "save_launcher_settings",
                                                        "recover_launcher_settings", "cancel_download",
                                                        "get_game_directory_status", "configure_game_directory",
                                                        "open_addons_folder", "get_addon_catalog"}));
}

// A near miss in case or surrounding spaces must return false, with no trimming or folding, and
// must leave the responder uncalled.
TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  Answers answers;
  for (std::string name : {"Load_launcher_settings", " load_launcher_settings", "load_launcher_settings ",
                           "LOAD_LAUNCHER_SETTINGS", "", "window|center"}) {
    EXPECT_FALSE(dispatch_command(app(), PageCall{name, Json::object(), answers.responder()})) << name;
  }
  EXPECT_EQ(answers.count(), 0u) << "an unhandled call is left to the caller";
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeReturningAndTasksAnswerLater) {
  Answers answers;
  ASSERT_TRUE(dispatch_command(app(), PageCall{"load_launcher_settings", Json::object(), answers.responder()}));
  // No wait here: the inline answer has to be stored by the time dispatch_command returns. That
  // also fixes it as all[0] before the task starts.
  ASSERT_EQ(answers.count(), 1u);
  ASSERT_TRUE(dispatch_command(app(), PageCall{"collect_diagnostics", Json::object(), answers.responder()}));
  const auto all = answers.wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all[0]);
  EXPECT_EQ(*all[0], R"({"gameDirectory":null,"clearCacheOnLaunch":false,"downloadSpeedLimitMbps":0.0})");
  ASSERT_TRUE(all[1]);
  // The answer is JSON text holding one string, so it is parsed first to turn the escaped line
  // break back into a real one.
  EXPECT_TRUE(Json::parse(*all[1]).get<std::string>().starts_with("Velmoran Launcher " + std::string(launcher_version()) + " diagnostics\n"));
}

TEST_F(DispatcherTest, RawByteArgumentsRefuseEveryPageArgument) {
  Answers answers;
  // Both commands run inline, so all[0] belongs to cancel_download and all[1] to
  // get_addon_catalog. The first is refused although its operationId may be left out of an
  // arguments object.
  ASSERT_TRUE(dispatch_command(app(), PageCall{"cancel_download", RawArguments{"\x01\x02"}, answers.responder()}));
  ASSERT_TRUE(dispatch_command(app(), PageCall{"get_addon_catalog", RawArguments{"\x01\x02"}, answers.responder()}));
  const auto all = answers.wait_for(2);
  ASSERT_FALSE(all[0]);
  EXPECT_EQ(all[0].error().message,
            "invalid args `operationId` for command `cancel_download`: command cancel_download expected a JSON object "
            "of arguments, not raw bytes");
  ASSERT_TRUE(all[1]) << "a command without page arguments reads none";
}

TEST_F(DispatcherTest, ABodyThatFailsAbnormallyStillAnswersOnce) {
  const CommandRow inline_row{"throwing_inline", {}, Runs::Inline,
                              [](App&, const DecodedArguments&) -> Result<std::string> {
                                throw std::runtime_error("broken invariant");
                              }};
  // The argument is declared and decoded as text, so decoding succeeds and the failure comes from
  // the body, when it asks the same argument for a boolean.
  const CommandRow task_row{"throwing_task", {{"gameDirectory", ArgKind::RequiredText}}, Runs::Task,
                            [](App&, const DecodedArguments& args) -> Result<std::string> {
                              (void)args.boolean("gameDirectory");  // asks for the wrong kind
                              return std::string("null");
                            }};
  Answers answers;
  // These rows are not in the command table, so they go straight to run_call. The inline one runs
  // first and is answered before the task is queued, which makes all[0] its answer.
  run_call(app(), inline_row, PageCall{"throwing_inline", Json::object(), answers.responder()});
  run_call(app(), task_row, PageCall{"throwing_task", Json{{"gameDirectory", "x"}}, answers.responder()});
  auto all = answers.wait_for(2);
  // Joining the pools lets the workers finish, so a second answer from the task would be counted
  // below. Without it the count could be read too early.
  app().join_pools();
  ASSERT_EQ(answers.count(), 2u);
  ASSERT_FALSE(all[0]);
  EXPECT_EQ(all[0].error().message, "The command throwing_inline failed unexpectedly: broken invariant");
  ASSERT_FALSE(all[1]);
  EXPECT_EQ(all[1].error().message,
            "The command throwing_task failed unexpectedly: argument `gameDirectory` has another kind");
}

TEST_F(DispatcherTest, AResponderThatThrowsIsNotCalledAgain) {
  int calls = 0;
  // The command runs inline, so a plain int counts safely. If the exception were handled like a
  // failing body, the responder would get an error answer as well and the count would be 2.
  ASSERT_TRUE(dispatch_command(app(), PageCall{"get_addon_catalog", Json::object(), [&](Result<std::string>) {
                                                 ++calls;
                                                 throw std::runtime_error("page gone");
                                               }}));
  EXPECT_EQ(calls, 1);
}

TEST_F(DispatcherTest, ASecondOperationIsRefusedWithTheRunningLabel) {
  // Kept in a local so that the operation is still running during both saves below.
  auto running = begin_operation(app(), "File download", std::string("dl-1"));
  ASSERT_TRUE(running);
  Answers answers;
  ASSERT_TRUE(dispatch_command(app(), PageCall{"save_launcher_settings",
                                               Json{{"settings", Json{{"gameDirectory", "/games/x"}}}},
                                               answers.responder()}));
  // Saving is inline, so this is all[1]. Only a patch that names gameDirectory needs the operation
  // slot.
  ASSERT_TRUE(dispatch_command(app(), PageCall{"save_launcher_settings",
                                               Json{{"settings", Json{{"clearCacheOnLaunch", true}}}},
                                               answers.responder()}));
  const auto all = answers.wait_for(2);
  ASSERT_FALSE(all[0]);
  EXPECT_EQ(all[0].error().message, "File download is still in progress. Wait for it to finish or stop it first.");
  ASSERT_TRUE(all[1]) << "a patch without gameDirectory starts no operation";
}

TEST_F(DispatcherTest, CancelDownloadByIdEndsAWaitOfThatOperationOnly) {
  auto running = begin_operation(app(), "File download", std::string("dl-2"));
  ASSERT_TRUE(running);
  // The sleep needs its own thread, because this one has to send the cancels while it is in
  // progress.
  auto waiting =
      std::async(std::launch::async, [&] { return sleep_cancellable(app(), app().cancel_flag, 10s); });
  Answers answers;
  ASSERT_TRUE(dispatch_command(app(), PageCall{"cancel_download", Json{{"operationId", "dl-1"}}, answers.responder()}));
  ASSERT_EQ(answers.wait_for(1).size(), 1u);
  EXPECT_FALSE(app().cancel_flag.is_set()) << "another id stops nothing";
  // The sleeper must still be waiting after the cancel for dl-1, since the running operation is
  // dl-2.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

  const auto stop_time = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatch_command(app(), PageCall{"cancel_download", Json{{"operationId", "dl-2"}}, answers.responder()}));
  // Blocks until the sleep ends. Had the cancel not reached it, the sleep would run its full 10 s
  // and succeed, failing the next check.
  const auto slept = waiting.get();
  const auto after_stop = std::chrono::steady_clock::now() - stop_time;
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().message, "Operation cancelled");
  // The test app's tick is 5 ms; the bound only tells a stop from the 10 s wait.
  EXPECT_LT(after_stop, 2s);
  // Both cancels answer null, so the answer does not tell whether anything was stopped; the flag
  // and the sleeper do.
  const auto all = answers.wait_for(2);
  ASSERT_TRUE(all[0]);
  EXPECT_EQ(*all[0], "null");
  ASSERT_TRUE(all[1]);
  EXPECT_EQ(*all[1], "null");
}

}  // namespace
}  // namespace velmoran
