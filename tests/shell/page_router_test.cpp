/*
 * Checks where PageRouter sends a call from the page: to a refusal, to an operation registered by
 * the shell, to the command dispatcher, or to a "not found" answer. The fixture replaces the
 * dispatcher with a recording one, so a test can see what was reached as well as what was
 * answered. The last test puts the real dispatcher behind the router and waits for its answers
 * through futures.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "shell/page_router.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran::shell {
namespace {

using Json = nlohmann::ordered_json;

AppConfig test_config() {
  ServiceSettings service;
  service.update_url = "https://updates.example.test/launcher/updater/latest.json";
  service.update_public_key = "628ba1069d345c3d765097df317099f1bd2dfcc9a7e9f02e1f40adc7c34f773d";
  // The result is dereferenced without a check, so the settings above have to stay ones that
  // build_app_config accepts.
  return *build_app_config({}, service);
}

// Keeps the answers in the order they arrive, which the tests rely on when they index them. The
// responder holds a pointer to this object, so it must outlive every call it was given to.
// Checking the count also catches a call answered twice.
struct Answers {
  std::vector<Result<std::string>> received;
  Responder responder() {
    return [this](Result<std::string> answer) { received.push_back(std::move(answer)); };
  }
};

// The router is declared last on purpose: members are initialised in order, and it takes the
// config and a callback that writes to the lists above it.
class PageRouterTest : public ::testing::Test {
 protected:
  AppConfig config = test_config();
  std::vector<std::string> dispatched;
  std::vector<Json> operation_args;
  PageRouter router{config, [this](PageCall call) {
                      // The name is recorded before the decision, so a command the dispatcher
                      // turns away still shows up in the list. Returning false says nobody handled
                      // the call and leaves the answer to the router.
                      dispatched.push_back(call.command);
                      if (call.command != "load_launcher_settings") return false;
                      call.respond(std::string(R"({"gameDirectory":null})"));
                      return true;
                    }};

  void SetUp() override {
    router.add_operation("window|center", [this](const Json& args, Responder respond) {
      operation_args.push_back(args);
      respond(std::string("null"));
    });
  }
};

// Covers two separate reasons for refusal with the same text: names that are not granted, and
// granted names called from a page that is not the launcher's own.
TEST_F(PageRouterTest, RefusedCallsReachNothingAndGetTheAclText) {
  Answers answers;
  for (const char* name : {"window|maximize", "window|set_size", "webview|internal_toggle_devtools"}) {
    router.route(name, Json::object(), {}, answers.responder());
  }
  // Both names succeed in the next test with a default context, so only own_page can be what
  // refuses them here.
  router.route("window|center", Json::object(), {.window_label = "main", .own_page = false}, answers.responder());
  router.route("load_launcher_settings", Json::object(), {.window_label = "main", .own_page = false},
               answers.responder());

  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(operation_args.empty());
  // This has to stop the test on a mismatch, because the loop below indexes five expected texts by
  // the number of answers received.
  ASSERT_EQ(answers.received.size(), 5u);
  const char* expected[] = {"Command window|maximize not allowed by ACL", "Command window|set_size not allowed by ACL",
                            "Command webview|internal_toggle_devtools not allowed by ACL",
                            "Command window|center not allowed by ACL",
                            "Command load_launcher_settings not allowed by ACL"};
  for (std::size_t i = 0; i < answers.received.size(); ++i) {
    ASSERT_FALSE(answers.received[i].has_value()) << i;
    EXPECT_EQ(answers.received[i].error().message, expected[i]);
  }
}

TEST_F(PageRouterTest, ShellOperationsRunInTheShellAndCommandsGoToTheDispatcher) {
  Answers answers;
  router.route("window|center", Json{{"x", 1}}, {}, answers.responder());
  router.route("load_launcher_settings", Json::object(), {}, answers.responder());

  ASSERT_EQ(operation_args.size(), 1u);
  EXPECT_EQ(operation_args[0].dump(), R"({"x":1})");
  // The list holds the one command and not "window|center", which shows that a registered
  // operation does not go to the dispatcher as well.
  EXPECT_EQ(dispatched, std::vector<std::string>{"load_launcher_settings"});
  ASSERT_EQ(answers.received.size(), 2u);
  EXPECT_EQ(answers.received[0].value(), "null");
  EXPECT_EQ(answers.received[1].value(), R"({"gameDirectory":null})");
}

// The name passes the access check, or the text would speak of the ACL. No operation is registered
// for it and the fixture's dispatcher returns false, which leaves the router to answer.
TEST_F(PageRouterTest, AGrantedNameThatNobodyHandlesIsNotFound) {
  Answers answers;
  router.route("opener|reveal_item", Json{{"path", "/tmp"}}, {}, answers.responder());
  ASSERT_EQ(answers.received.size(), 1u);
  ASSERT_FALSE(answers.received[0].has_value());
  EXPECT_EQ(answers.received[0].error().message, "Command opener|reveal_item not found");
}

class PageRouterDispatchTest : public testing::ScratchTest {};

TEST_F(PageRouterDispatchTest, RealCommandsAnswerOnceThroughTheRouter) {
  auto test_app = testing::make_test_app(scratch / "data");
  const AppConfig config = test_config();
  App& app = **test_app;
  PageRouter router(config, [&app](PageCall call) { return dispatch_command(app, std::move(call)); });

  // A promise takes one value and throws on a second, so a repeated answer does not go unnoticed.
  // It also lets the answer come from another thread; the get() below waits without a time limit.
  std::promise<Result<std::string>> catalog;
  router.route("get_addon_catalog", Json::object(), {},
               [&catalog](Result<std::string> answer) { catalog.set_value(std::move(answer)); });
  auto answer = catalog.get_future().get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(Json::parse(*answer).at("schemaVersion"), 1);

  // A task command whose arguments cannot be decoded is refused, not answered with null.
  std::promise<Result<std::string>> refused;
  router.route("repair_check", Json::object(), {},
               [&refused](Result<std::string> answer) { refused.set_value(std::move(answer)); });
  auto rejection = refused.get_future().get();
  EXPECT_FALSE(rejection.has_value());
  // The pools are joined while the router, the config and the promises still exist. These are
  // destroyed before test_app, so work still running at that point could otherwise reach them.
  test_app->app->join_pools();
}

}  // namespace
}  // namespace velmoran::shell
