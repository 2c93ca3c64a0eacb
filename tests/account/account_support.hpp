#pragma once
// What the account tests share: one test service for the whole program (its website is reset
// before each test), the saved credentials cleared around each test, and small helpers to
// script the website's replies and read what it saw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/website_account.hpp"
#include "account/website_session.hpp"
#include "support/hang_bound.hpp"
#include "support/test_app.hpp"
#include "verification/verification_support.hpp"

namespace velmoran::testing {

class WebsiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static ServiceProcess& service();
  static const ServiceSettings& settings() { return service().settings(); }
  WebsiteAccess access(std::chrono::milliseconds timeout = hang_bound()) const;
  std::shared_ptr<const SessionClient> session_client(std::chrono::milliseconds timeout = hang_bound()) const;
  WebsiteSessionContext context(WebsiteSessionState& state,
                                std::chrono::milliseconds timeout = hang_bound()) const;

  // Requests made with these have the hang bound as their time-out, measured also on
  // `request_clock`, which only pass_the_time_out() moves: the time-out is reached only by a
  // reply that the website holds.
  WebsiteAccess access_on_request_clock() const;
  WebsiteSessionContext context_on_request_clock(WebsiteSessionState& state) const;
  std::function<SteadyClock::time_point()> request_clock_reader() const;
  // Waits until `held` replies in all have reached their hold and the client has looked at its
  // clock twice since (so it has taken in what the reply sent before the hold), then moves
  // request_clock past the time-out.
  void pass_the_time_out(std::uint64_t held = 1);
  // Every reply the website holds now goes on (a held body ends unfinished).
  static void release_held_replies();

  // The next matching request gets this reply ({"method"?, "path", "status"?, "body"?, ...}).
  static void script(nlohmann::json reply);
  static void script_session(const std::string& method, int status, const std::string& body,
                             nlohmann::json extra = nlohmann::json::object());
  // Adds a website account that signs in with these details and has this summary.
  static void add_website_account(const std::string& email, const std::string& password,
                                  const nlohmann::json& account);
  // {"requests", "issued", "revoked"} as the website saw them.
  static nlohmann::json website();
  // Waits (up to a few seconds) until the website has revoked this token.
  static bool revoked_eventually(const std::string& token);
  // The demo account's sign-in reply with this token text (a JSON value) inside.
  static std::string sign_in_reply_with_token(const std::string& token_json);

  std::shared_ptr<FakeClock> request_clock = std::make_shared<FakeClock>();
};

// For the tests that run with a keyring of their own (FrozenKeyring.*): freeze() stops the
// keyring's process, which then takes every call and answers none, as a hung keyring does. It
// goes on again at thaw() or when the test ends, however it ends, and the store's time limit is
// back at the healthy one then (support/credential_limit.hpp).
class FrozenKeyring : public WebsiteTest {
 protected:
  void TearDown() override;
  void freeze();
  void thaw();

 private:
  int stopped_pid_ = 0;
};

// The demo account as the website describes it.
std::string demo_account_json();
// An account summary of this e-mail address whose game accounts have these names.
nlohmann::json account_with_game_accounts(const std::string& email, const std::vector<std::string>& usernames);

}  // namespace velmoran::testing
