/*
 * Runs website sign-in, restore, refresh and sign-out against a scriptable website service and the
 * platform credential store, and compares messages, tokens and the requests the service saw. The
 * commands work on a WebsiteSessionState, which holds a generation, an optional session and a
 * separate lock that orders the store calls. A second state stands for another run of the
 * launcher, since the saved credential outlives the state. Replies can be scripted ahead of a
 * command or held until released, which lets a test overlap two commands in a fixed order. The
 * last tests block the order lock or freeze the keyring to show how the store's time limit shapes
 * a command's outcome.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "account/saved_credentials.hpp"
#include "account/website_session.hpp"
#include "account_support.hpp"
#include "keys/test_keys.hpp"
#include "support/credential_limit.hpp"

namespace velmoran {
namespace {

using testing::FrozenKeyring;
using testing::WebsiteTest;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "demo@velmoran.test";
constexpr const char* kPassword = "velmoran-demo";

// GoogleTest builds a new fixture for each test, so state starts without a session, and
// consecutive commands through ctx() share it. Tests that need another run or an untouched session
// make their own state and pass it to context().
class WebsiteSession : public WebsiteTest {
 protected:
  WebsiteSessionState state;
  WebsiteSessionContext ctx() { return context(state); }

  // The lock's guard lives until the end of the return expression, so the number is read under the
  // lock and the lock is free again before the caller goes on.
  std::uint64_t generation() { return (*state.value.lock())->generation; }
  // Returns a copy of the token, so nothing refers to the session once the lock is released.
  // nullopt means that no session is open.
  std::optional<std::string> session_token() {
    auto held = state.value.lock();
    if (!(*held)->session) return std::nullopt;
    return (*held)->session->token;
  }
  // A failed read is reported by EXPECT_TRUE and then comes back as nullopt, so a test that
  // expects nothing to be saved still cannot pass on a store that does not answer.
  static std::optional<std::string> saved_token() {
    platform::CredentialStoreSession store;
    auto saved = load_saved_website_credential(store);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : std::nullopt;
  }
  // Puts a token into the store without a sign-in, as if an earlier run had saved it. The result
  // lets a caller stop with ASSERT_TRUE after the error has been reported here.
  static bool save_token(const std::string& token) {
    platform::CredentialStoreSession store;
    auto saved = save_website_credential(store, token);
    EXPECT_TRUE(saved) << saved.error();
    return saved.has_value();
  }
  // Filters the service's request log by method, keeping its order. The log goes on growing
  // through a test, so index 0 is the earliest match and counts add up over several commands.
  static json requests_to(const std::string& method) {
    json found = json::array();
    // The local copy keeps the log alive for the loop. Before C++23, a temporary indexed inside
    // the range expression would be destroyed before the first iteration.
    const json seen = website();
    for (const auto& request : seen["requests"]) {
      if (request["method"] == method && request["path"] == "/api/launcher/session") found.push_back(request);
    }
    return found;
  }
};

TEST_F(WebsiteSession, SignInRememberedRestoresInTheNextRunAndSignOutRevokes) {
  // The blanks around the email are on purpose: the request checked below must carry it trimmed.
  auto summary = website_login(ctx(), "  demo@velmoran.test\t", kPassword, true);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->display_name, "Demo Adventurer");
  EXPECT_EQ(summary->silver, 1250u);
  ASSERT_EQ(summary->game_accounts.size(), 2u);
  EXPECT_EQ(summary->game_accounts[0].game_account_id, "1001");
  EXPECT_EQ(summary->warnings, std::vector<std::string>{});

  const auto posts = requests_to("POST");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces are
  // part of the check.
  EXPECT_EQ(posts[0]["body"], R"({"email":"demo@velmoran.test","password":"velmoran-demo","remember":true})");
  EXPECT_EQ(posts[0]["contentType"], "application/json");
  EXPECT_EQ(posts[0]["userAgent"], "WorldOfVelmoranLauncher/1.0");
  EXPECT_EQ(posts[0]["authorization"], nullptr);
  const std::string token = website()["issued"][0];
  // One token must turn up in three places: the open session, the store, and the Authorization
  // header of the account request that the sign-in makes after its POST.
  EXPECT_EQ(session_token(), token);
  EXPECT_EQ(saved_token(), token);
  EXPECT_EQ(requests_to("GET")[0]["authorization"], "Bearer " + token);

  // The next run: a fresh state takes the saved sign-in up once.
  WebsiteSessionState next_run;
  auto restored = restore_website_session(context(next_run));
  ASSERT_TRUE(restored) << restored.error();
  // Restore returns a result around an optional: an error, a summary when a saved token was taken
  // up, or an empty success when there was nothing to do. That is why two checks come before the
  // double dereference.
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->email, "demo@velmoran.test");
  auto again = restore_website_session(context(next_run));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto refreshed = refresh_website_account(context(next_run));
  ASSERT_TRUE(refreshed) << refreshed.error();

  auto signed_out = website_logout(context(next_run));
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->warnings, std::vector<std::string>{});
  // Exact equality: the sign-out revoked the token that was restored from the store, once, and no
  // other.
  EXPECT_EQ(website()["revoked"], json::array({token}));
  EXPECT_EQ(saved_token(), std::nullopt);
  // Signed out in this run: nothing is restored, nothing is read.
  auto after = restore_website_session(context(next_run));
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_EQ(refresh_website_account(context(next_run)).error().message, "Sign in to your website account first.");
}

TEST_F(WebsiteSession, SignInWithoutRememberRemovesTheSavedSignIn) {
  // Without an older credential in place, an empty store afterwards would prove nothing about
  // signing in with remember off.
  ASSERT_TRUE(save_token("older"));
  auto summary = website_login(ctx(), kEmail, kPassword, false);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(saved_token(), std::nullopt);
  auto restored = restore_website_session(ctx());
  ASSERT_TRUE(restored);
  EXPECT_FALSE(*restored);  // a session is open already
}

TEST_F(WebsiteSession, SignInRefusals) {
  // Shared by two rows: a body that is not JSON, and a reply whose data has a token but no
  // account.
  const std::string invalid = "The website returned an invalid sign-in response. Try again later.";
  const std::string account = testing::demo_account_json();
  // In the 401 row the body's own text, "bad", does not reach the message. At status 200 the body
  // decides: with success false the service's error text is shown, so "Banned." passes through,
  // while a missing or blank text falls back to a fixed sentence. A token that is missing, null,
  // empty or blank counts as no session.
  const struct {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {401, R"({"error":"bad"})", "The website email or password is incorrect."},
      {403, R"({"error":"Email not verified"})", "Verify your website email address before signing in."},
      {429, "", "Too many requests to sign in. Wait a moment before trying again."},
      {502, "", "The website account service is unavailable (HTTP 502). Try again later."},
      {200, "<html>", invalid},
      {200, R"({"success":true,"data":{"token":"t"}})", invalid},
      {200, R"({"success":false})", "The website rejected the sign-in request."},
      {200, R"({"success":false,"error":" \n"})", "The website rejected the sign-in request."},
      {200, R"({"success":false,"error":"Banned."})", "Banned."},
      {200, R"({"success":true,"data":null})", "The website sign-in response did not include account data."},
      {200, sign_in_reply_with_token("null"), "Website sign-in did not return a launcher session."},
      {200, sign_in_reply_with_token(R"("")"), "Website sign-in did not return a launcher session."},
      {200, sign_in_reply_with_token(R"("   ")"), "Website sign-in did not return a launcher session."},
      {200, R"({"success":true,"data":{"account":)" + account + "}}", "Website sign-in did not return a launcher session."},
  };
  // A distinctive password: the loop checks that its start does not appear in any of the messages.
  const std::string secret = "pa\"ss word";
  for (const auto& c : cases) {
    script_session("POST", c.status, c.body);
    auto result = website_login(ctx(), kEmail, secret, true);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().message, c.message) << c.status << " " << c.body;
    EXPECT_EQ(result.error().message.find("pa\"ss"), std::string::npos);
  }
  // A real refusal of the website, too.
  auto wrong = website_login(ctx(), kEmail, "wrong", true);
  // Nothing is scripted here, so the service's own password check answers, and the sentence
  // matches the scripted 401.
  EXPECT_EQ(wrong.error().message, "The website email or password is incorrect.");
  // After fifteen refused attempts, all with remember on, neither the state nor the store holds a
  // token.
  EXPECT_EQ(session_token(), std::nullopt);
  EXPECT_EQ(saved_token(), std::nullopt);
}

// The service parses the body and compares the password it finds with the one it keeps.
TEST_F(WebsiteSession, APasswordOfEveryKindOfCharacterReachesTheServiceIntact) {
  // Mixes characters that JSON must escape (quote, backslash, control characters below 0x20) with
  // some that it may carry as they are: the slash, 0x7f, and UTF-8 characters of two and four
  // bytes.
  const std::string password = std::string("q\"u\\o/te\b\f\n\r\t") + '\x01' + '\x1f' + '\x7f' + "\xc3\xa9\xf0\x9f\x98\x80 {\"}";
  const std::string email = "odd+\"mail\"@velmoran.test";
  ASSERT_EQ(service().control("website/account", json{{"email", email}, {"password", password},
                                                      {"account", json::parse(testing::demo_account_json())}}),
            200);
  auto summary = website_login(ctx(), email, password, false);
  ASSERT_TRUE(summary) << summary.error();
  // Parsed before comparing, because JSON allows several spellings of one character; what counts
  // is the text they stand for.
  const json body = json::parse(requests_to("POST")[0]["body"].get<std::string>());
  EXPECT_EQ(body, (json{{"email", email}, {"password", password}, {"remember", false}}));
}

TEST_F(WebsiteSession, InputIsCheckedAfterTheGenerationAdvanced) {
  // An email of blanks counts as missing because it is trimmed first. The password counts as
  // missing only when it is empty, as the three blanks further down show.
  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{{" \t ", "x"}, {kEmail, ""}}) {
    // Read anew in each round, because the rejected call itself moves the generation on. Even an
    // attempt that sends no request counts as a new one.
    const auto before = generation();
    EXPECT_EQ(website_login(ctx(), email, password, true).error().message, "Enter your website email and password.");
    EXPECT_EQ(generation(), before + 1);
  }
  EXPECT_TRUE(website()["requests"].empty());
  // A password of blanks is sent as it is.
  script_session("POST", 401, "");
  EXPECT_EQ(website_login(ctx(), kEmail, "   ", true).error().message, "The website email or password is incorrect.");
  EXPECT_EQ(requests_to("POST")[0]["body"], R"({"email":"demo@velmoran.test","password":"   ","remember":true})");
}

TEST_F(WebsiteSession, ATokenWithBlanksIsKeptExactly) {
  // The account request needs a scripted reply as well: the service never issued this token and
  // would answer it with 401, which would fail the sign-in.
  script_session("POST", 200, sign_in_reply_with_token(R"(" spaced \"token\" ")"));
  script_session("GET", 200, R"({"success":true,"data":{"account":)" + testing::demo_account_json() + "}}");
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  EXPECT_EQ(session_token(), " spaced \"token\" ");
  EXPECT_EQ(saved_token(), " spaced \"token\" ");
  // (HTTP itself drops blanks at the end of a header value.)
  EXPECT_EQ(requests_to("GET")[0]["authorization"], "Bearer  spaced \"token\"");
}

TEST_F(WebsiteSession, TimeOutsAndNoConnection) {
  // Held after part of its body: the time-out passes only once that part is in.
  script_session("POST", 200, sign_in_reply_with_token(R"("$TOKEN")"), {{"stallAfterBytes", 30}, {"hold", true}});
  // Runs on its own thread, because this one has to let the time-out pass while the reply is
  // stalled.
  auto stalled = std::async(std::launch::async,
                            [&] { return website_login(context_on_request_clock(state), kEmail, kPassword, true); });
  pass_the_time_out();
  // The head and 30 bytes of the body had arrived, so running out of time counts as an invalid
  // response. In the next block nothing has arrived, and the same delay is reported as a timed-out
  // connection.
  EXPECT_EQ(stalled.get().error().message, "The website returned an invalid sign-in response. Try again later.");
  release_held_replies();
  // Held before its head: wherever the short limit runs out, nothing has been answered.
  script_session("POST", 200, sign_in_reply_with_token(R"("$TOKEN")"), {{"hold", true}});
  // This limit is 300 real milliseconds, so the call can run on the test's own thread: nothing
  // else has to happen while it waits.
  EXPECT_EQ(website_login(context(state, 300ms), kEmail, kPassword, true).error().message,
            "The connection timed out while trying to sign in. Check your connection and try again.");
  release_held_replies();

  WebsiteSessionContext nowhere = ctx();
  // Nothing is expected to listen on this port, so the failure lies in connecting and not in
  // waiting for a reply.
  nowhere.access.service.service_url = "https://127.0.0.1:1";
  EXPECT_EQ(website_login(nowhere, kEmail, kPassword, true).error().message,
            "Could not connect to the website to sign in. Check your connection and try again.");
}

TEST_F(WebsiteSession, ARedirectedSignInIsNotSentOn) {
  script({{"method", "POST"},
          {"path", "/api/launcher/session"},
          {"status", 307},
          {"headers", {{"Location", settings().service_url + "/api/launcher/session?again"}}}});
  // A 307 asks the client to repeat the same method and body at the new location, which would send
  // the password a second time. It is reported as a plain status instead, and the request count
  // stays at one.
  EXPECT_EQ(website_login(ctx(), kEmail, kPassword, true).error().message, "Could not sign in: website returned HTTP 307.");
  EXPECT_EQ(requests_to("POST").size(), 1u);
}

TEST_F(WebsiteSession, AnOvertakenSignInStoresNothingAndItsTokenIsRevoked) {
  // The first sign-in's reply is held back until a second sign-in has started and finished.
  script_session("POST", 200, sign_in_reply_with_token(R"("$TOKEN")"), {{"hold", true}});
  auto first = std::async(std::launch::async, [&] { return website_login(ctx(), kEmail, kPassword, true); });
  // A held reply proves that the first sign-in's request has reached the service, so the second
  // sign-in is certain to start later and to take the newer generation.
  ASSERT_TRUE(testing::eventually([&] { return website()["held"] == 1; }));
  // Remember is off here but on in the first sign-in. Had the overtaken one still saved its token,
  // the store would not be empty at the end.
  auto second = website_login(ctx(), kEmail, kPassword, false);
  ASSERT_TRUE(second) << second.error();
  release_held_replies();
  const auto outcome = first.get();
  EXPECT_EQ(outcome.error().message, "Sign-in was cancelled because the account session changed.");
  // The first sign-in's token was issued when its request came in, so it stands first in the list
  // although that sign-in ends last.
  const std::string first_token = website()["issued"][0];
  const std::string second_token = website()["issued"][1];
  EXPECT_EQ(session_token(), second_token);
  EXPECT_EQ(saved_token(), std::nullopt);  // only the second sign-in touched it (remember off)
  EXPECT_TRUE(revoked_eventually(first_token));
  // Read after the wait above, so the revoke has already arrived. The second token is still in use
  // and must not be on the list.
  EXPECT_EQ(website()["revoked"], json::array({first_token}));
}

TEST_F(WebsiteSession, ASignInThatReplacesASessionRevokesTheOldToken) {
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  const std::string old_token = *session_token();
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  EXPECT_NE(*session_token(), old_token);
  EXPECT_EQ(saved_token(), session_token());
  // Both the session and the store now hold the new token, so nothing local could revoke the old
  // one later.
  EXPECT_TRUE(revoked_eventually(old_token));
}

TEST_F(WebsiteSession, AnExpiredRefreshSignsOutAndForgetsTheSavedSignIn) {
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  // Scripted after the sign-in, whose own account request would otherwise have used up the 401.
  script_session("GET", 401, "");
  const auto before = generation();
  EXPECT_EQ(refresh_website_account(ctx()).error().message, "Your website session has expired. Sign in again.");
  // The generation moves by one for the whole refresh, including the sign-out that the 401 brings
  // about.
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(session_token(), std::nullopt);
  EXPECT_EQ(saved_token(), std::nullopt);
  auto restored = restore_website_session(ctx());
  ASSERT_TRUE(restored);
  EXPECT_FALSE(*restored);
}

TEST_F(WebsiteSession, AnExpiredRestoreSignsOutButOtherFailuresKeepTheSavedSignIn) {
  ASSERT_TRUE(save_token("saved-token"));
  // A 503 says nothing about the token, so it stays saved for another try; a 401 says that the
  // website does not accept it, so it is removed. The second restore on the same state does reach
  // the website, which shows that a failed restore does not use up the attempt.
  script_session("GET", 503, "");
  EXPECT_EQ(restore_website_session(ctx()).error().message,
            "The website account service is unavailable (HTTP 503). Try again later.");
  EXPECT_EQ(saved_token(), "saved-token");
  // saved-token was never issued: the website answers 401.
  EXPECT_EQ(restore_website_session(ctx()).error().message, "Your website session has expired. Sign in again.");
  EXPECT_EQ(saved_token(), std::nullopt);
  // With nothing saved any more, a restore is an empty success and not an error.
  auto later = restore_website_session(ctx());
  ASSERT_TRUE(later);
  EXPECT_FALSE(*later);
}

TEST_F(WebsiteSession, AnExpirySeenRightAfterSignInChangesNothing) {
  ASSERT_TRUE(save_token("kept"));
  // The POST is not scripted and succeeds, so the 401 meets the account request that follows it.
  // The sign-in then fails as a whole before anything is stored, and the earlier credential stays,
  // whereas a 401 during a refresh or restore removes it.
  script_session("GET", 401, "");
  EXPECT_EQ(website_login(ctx(), kEmail, kPassword, true).error().message, "Your website session has expired. Sign in again.");
  EXPECT_EQ(saved_token(), "kept");
  EXPECT_EQ(session_token(), std::nullopt);
}

TEST_F(WebsiteSession, ASignOutOvertakesAWaitingRefresh) {
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  const std::string token = *session_token();
  // The refresh's reply is held back until the sign-out has finished.
  script_session("GET", 200, R"({"success":true,"data":{"account":)" + testing::demo_account_json() + "}}",
                 {{"hold", true}});
  auto refresh = std::async(std::launch::async, [&] { return refresh_website_account(ctx()); });
  // The refresh must be waiting at the website before the sign-out starts; otherwise it could find
  // no session and fail with the request to sign in first.
  ASSERT_TRUE(testing::eventually([&] { return website()["held"] == 1; }));
  auto signed_out = website_logout(ctx());
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->warnings, std::vector<std::string>{});
  release_held_replies();
  // The held reply was a valid 200. The refresh discards it because the session changed while it
  // was waiting.
  EXPECT_EQ(refresh.get().error().message, "Account refresh was cancelled because the account session changed.");
  EXPECT_EQ(website()["revoked"], json::array({token}));
}

TEST_F(WebsiteSession, ARevokeThatFailsIsAWarning) {
  // 401 gives no warning, just like 204: a website that does not accept the token has no session
  // left to revoke. The other rows end in a warning, yet the sign-out itself succeeds in all four.
  const struct {
    int status;
    json extra;
    std::vector<std::string> warnings;
  } cases[] = {
      {401, json::object(), {}},
      {204, json::object(), {}},
      {404, json::object(), {"Signed out locally. Could not revoke the website session: website returned HTTP 404."}},
      // Held before its head: the session's time-out passes only while the website holds it.
      {200, {{"hold", true}},
       {"Signed out locally. The connection timed out while trying to revoke the website session. Check your "
        "connection and try again."}},
  };
  for (const auto& c : cases) {
    WebsiteSessionState fresh;
    // The session keeps the client of its sign-in, and with it the time-out and its clock.
    const bool held = c.extra.contains("hold");
    const WebsiteSessionContext session = held ? context_on_request_clock(fresh) : context(fresh);
    ASSERT_TRUE(website_login(session, kEmail, kPassword, false));
    script_session("DELETE", c.status, "", c.extra);
    // The held row needs this thread to let the time-out pass; the other rows simply run to their
    // end.
    auto signing_out = std::async(std::launch::async, [&] { return website_logout(session); });
    if (held) pass_the_time_out();
    auto result = signing_out.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->warnings, c.warnings) << c.status;
    // Released only once the result is in. Any earlier, the 200 could get through and the expected
    // warning would not appear.
    if (held) release_held_replies();
  }
  // Without a session nothing is sent.
  const auto deletes = requests_to("DELETE").size();
  auto nothing = website_logout(ctx());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->warnings, std::vector<std::string>{});
  EXPECT_EQ(requests_to("DELETE").size(), deletes);
}

TEST_F(WebsiteSession, WaitingOnTheCredentialStoreHoldsNoSessionState) {
  ASSERT_TRUE(website_login(ctx(), kEmail, kPassword, true));
  // While a store call is in progress (its order lock held), the session state stays usable.
  std::unique_lock<std::timed_mutex> store_busy(state.saved_sign_in_order);
  // That this refresh finishes while the order lock is taken shows that a successful refresh does
  // not wait for it.
  auto refresh = std::async(std::launch::async, [&] { return refresh_website_account(ctx()); });
  ASSERT_EQ(refresh.wait_for(testing::hang_bound()), std::future_status::ready);
  EXPECT_TRUE(refresh.get());
  auto logout = std::async(std::launch::async, [&] { return website_logout(ctx()); });
  // The sign-out waits for the store, not for the session state.
  EXPECT_EQ(logout.wait_for(200ms), std::future_status::timeout);
  // This would block if the waiting sign-out held the state's lock.
  EXPECT_TRUE(state.value.lock().has_value());
  // Must come before get(), which would otherwise wait for a sign-out that is itself waiting for
  // this thread's lock.
  store_busy.unlock();
  EXPECT_TRUE(logout.get());
}

TEST_F(WebsiteSession, AnUnusableStateRejectsEveryCommand) {
  // After this the state's lock no longer yields a usable value. The four commands must notice
  // that before they send anything, as the empty request log confirms.
  state.value.poison();
  EXPECT_EQ(website_login(ctx(), kEmail, kPassword, true).error().message, "Website session state is unavailable.");
  EXPECT_EQ(restore_website_session(ctx()).error().message, "Website session state is unavailable.");
  EXPECT_EQ(refresh_website_account(ctx()).error().message, "Website session state is unavailable.");
  EXPECT_EQ(website_logout(ctx()).error().message, "Website session state is unavailable.");
  EXPECT_TRUE(website()["requests"].empty());
}

// The limit is spelled as the store writes it, so callers must match both number and unit: 500ms
// reads "500 milliseconds", 3s reads "3 seconds".
std::string unanswered_within(const std::string& limit) {
  return "Couldn't access platform secure storage: the Secret Service did not answer within " + limit;
}

// Waiting for the saved sign-in's order behind another command's store call is part of the store
// call that follows: a command whose turn does not come within the time limit goes on without
// its store calls, which fail as timed out. The test holds the order, with a store that answers.
TEST_F(WebsiteSession, ACommandWhoseTurnAtTheStoreDoesNotComeGoesOnWithinTheTimeLimit) {
  // No game accounts: a command's only store call is the one that waits for its turn.
  constexpr const char* kBare = "bare@velmoran.test";
  add_website_account(kBare, kPassword, testing::account_with_game_accounts(kBare, {}));
  const std::string unanswered = unanswered_within("500 milliseconds");
  using Messages = std::vector<std::string>;
  // ASSERT_TRUE returns only from the lambda it stands in and cannot end the test from there. The
  // loop wraps prepare in ASSERT_NO_FATAL_FAILURE to stop on such a failure.
  const auto signed_in = [this](WebsiteSessionState& s) { ASSERT_TRUE(website_login(context(s), kBare, kPassword, true)); };
  const struct {
    const char* name;
    std::function<void(WebsiteSessionState&)> prepare;
    // Sign-in and sign-out succeed with a warning when the store does not answer, while restore
    // and the expired refresh are rejected. Both kinds become a list of messages, so one
    // comparison serves all rows.
    std::function<Messages(WebsiteSessionState&)> run;  // the warnings, or the rejection
    std::string outcome;
    // A sign-in keeps its session although it could not be saved. A restore cannot open one
    // without the saved token, and the expired refresh and the sign-out close theirs even though
    // the credential could not be removed.
    bool signed_in_after;
  } cases[] = {
      {"sign-in with remember", [](WebsiteSessionState&) {},
       [this](WebsiteSessionState& s) {
         auto summary = website_login(context(s), kBare, kPassword, true);
         return summary ? summary->warnings : Messages{summary.error().message};
       },
       "You are signed in, but this session could not be remembered: Failed to save the website login: " + unanswered,
       true},
      {"restore", [](WebsiteSessionState&) { ASSERT_TRUE(save_token("saved-token")); },
       [this](WebsiteSessionState& s) {
         auto restored = restore_website_session(context(s));
         return restored ? Messages{} : Messages{restored.error().message};
       },
       "Failed to read the saved website login: " + unanswered, false},
      {"expired refresh", signed_in,
       [this](WebsiteSessionState& s) {
         script_session("GET", 401, "");
         auto refreshed = refresh_website_account(context(s));
         return refreshed ? Messages{} : Messages{refreshed.error().message};
       },
       "Your website session has expired. Sign in again. The saved session could not be removed: Failed to remove "
       "the saved credential: " + unanswered,
       false},
      {"sign-out", signed_in,
       [this](WebsiteSessionState& s) {
         auto signed_out = website_logout(context(s));
         return signed_out ? signed_out->warnings : Messages{signed_out.error().message};
       },
       "Signed out of this launcher, but the saved sign-in could not be removed: Failed to remove the saved "
       "credential: " + unanswered,
       false},
  };
  for (const auto& c : cases) {
    WebsiteSessionState fresh;
    ASSERT_NO_FATAL_FAILURE(c.prepare(fresh)) << c.name;
    // Taken after prepare, which needs its own turn at the store and the usual time limit.
    std::unique_lock<std::timed_mutex> store_busy(fresh.saved_sign_in_order);
    testing::ShortCredentialStoreLimit limit(500ms);
    // Needs a thread of its own: a std::timed_mutex must not be locked again by the thread that
    // already owns it.
    auto outcome = std::async(std::launch::async, [&] { return c.run(fresh); });
    ASSERT_EQ(outcome.wait_for(testing::hang_bound()), std::future_status::ready) << c.name;
    EXPECT_EQ(outcome.get(), Messages{c.outcome}) << c.name;
    EXPECT_EQ((*fresh.value.lock())->session.has_value(), c.signed_in_after) << c.name;
  }
}

// With a keyring that answers nothing, a command waits out the store's time limit once, not once
// per store call: its later calls fail at once with the same sentence. The limit is long against
// a healthy call, and the count of calls that waited shows the rule, not the time.
TEST_F(FrozenKeyring, ASignInOrRefreshWithSixGameAccountsWaitsOutTheStoreOnce) {
  constexpr const char* kSix = "six@velmoran.test";
  const std::vector<std::string> names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  add_website_account(kSix, kPassword, testing::account_with_game_accounts(kSix, names));
  const std::string unanswered = unanswered_within("3 seconds");
  std::vector<std::string> read_warnings;
  for (const std::string& name : names) {
    read_warnings.push_back("Saved password for " + name +
                            " is unavailable: Failed to read the saved game password: " + unanswered);
  }
  // The sign-in makes the same six reads and then tries to save its token, a seventh store call
  // whose warning comes last.
  std::vector<std::string> sign_in_warnings = read_warnings;
  sign_in_warnings.push_back("You are signed in, but this session could not be remembered: Failed to save the "
                             "website login: " + unanswered);
  const struct {
    const char* name;
    bool signed_in_before;
    std::function<Result<WebsiteAccountSummary>(const WebsiteSessionContext&)> run;
    std::vector<std::string> warnings;
  } cases[] = {
      {"sign-in", false, [](const auto& ctx) { return website_login(ctx, kSix, kPassword, true); }, sign_in_warnings},
      {"refresh", true, [](const auto& ctx) { return refresh_website_account(ctx); }, read_warnings},
  };
  for (const auto& c : cases) {
    WebsiteSessionState state;
    if (c.signed_in_before) {
      // A refresh needs an open session, so this sign-in runs before the limit is shortened and
      // the keyring frozen.
      ASSERT_TRUE(website_login(context(state), kSix, kPassword, false)) << c.name;
    }
    // Held in an optional so that reset() can end the shortened limit in the middle of the round,
    // before the refresh that has to succeed.
    std::optional<testing::ShortCredentialStoreLimit> limit(std::in_place, 3s);
    ASSERT_NO_FATAL_FAILURE(freeze());
    // The counters run on across store sessions, and the first row has already added to them when
    // the second starts, so differences are compared.
    const auto before = platform::credential_store_time_outs();
    auto summary = c.run(context(state));
    const auto after = platform::credential_store_time_outs();
    // Thawed before the checks, so that a failing ASSERT does not leave the test with the keyring
    // still frozen.
    thaw();
    limit.reset();
    ASSERT_TRUE(summary) << c.name << ": " << summary.error();
    EXPECT_EQ(summary->warnings, c.warnings) << c.name;
    EXPECT_EQ(after.waited - before.waited, 1u) << c.name;
    // Of the sign-in's seven store calls, one waits 3 seconds and six fail at once; of the
    // refresh's six, one waits and five fail at once. If each call waited, the sign-in would take
    // 7 x 3 = 21 seconds.
    EXPECT_EQ(after.answered_at_once - before.answered_at_once, c.warnings.size() - 1) << c.name;

    // The next command has a session of its own: the store that answers again is asked again.
    auto refreshed = refresh_website_account(context(state));
    ASSERT_TRUE(refreshed) << c.name << ": " << refreshed.error();
    EXPECT_EQ(refreshed->warnings, std::vector<std::string>{}) << c.name;
  }
}

// A sign-out queued behind a restore's store call that the keyring never answers: its wait for
// the restore and its own store call share one time limit, so it ends with the restore instead of
// a whole limit after it.
TEST_F(FrozenKeyring, ASignOutQueuedBehindARestoreEndsWithinOneTimeLimit) {
  {
    // The token is saved while the keyring still answers, and the scope ends this store session
    // before the freeze.
    platform::CredentialStoreSession store;
    ASSERT_TRUE(save_website_credential(store, "saved-token"));
  }
  // Long enough to tell the two outcomes apart: a sign-out with a limit of its own would end about
  // 4 seconds after the restore, and the last check draws the line at 2.
  constexpr auto kLimit = 4s;
  testing::ShortCredentialStoreLimit limit(kLimit);
  ASSERT_NO_FATAL_FAILURE(freeze());
  WebsiteSessionState state;
  const auto before = platform::credential_store_time_outs();
  auto restore = std::async(std::launch::async, [&] { return restore_website_session(context(state)); });
  // The restore holds the order while it waits for the keyring.
  ASSERT_TRUE(testing::eventually([&] {
    // Probes the order by trying to take it and gives it straight back if it was free. The
    // sign-out is started only after a try has failed, so that it is the one that queues.
    const bool free = state.saved_sign_in_order.try_lock();
    if (free) state.saved_sign_in_order.unlock();
    return !free;
  }));
  auto logout = std::async(std::launch::async, [&] { return website_logout(context(state)); });
  // The restore is awaited first, so that the two clock readings enclose just the time the
  // sign-out needs beyond it.
  const auto restored = restore.get();
  const auto restore_ended = std::chrono::steady_clock::now();
  const auto signed_out = logout.get();
  const auto logout_ended = std::chrono::steady_clock::now();
  thaw();

  const std::string unanswered = unanswered_within("4 seconds");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "Failed to read the saved website login: " + unanswered);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->warnings,
            std::vector<std::string>{"Signed out of this launcher, but the saved sign-in could not be removed: Failed "
                                     "to remove the saved credential: " + unanswered});
  // One wait is the restore's read, the other the sign-out's removal. Each command has its own
  // store session, so the second call is not failed at once on account of the first.
  EXPECT_EQ(platform::credential_store_time_outs().waited - before.waited, 2u);
  // Waiting its own limit after the restore, the sign-out would end a whole limit later; it ends
  // with what is left of its limit, well under half of one.
  EXPECT_LT(logout_ended - restore_ended, kLimit / 2);
}

}  // namespace
}  // namespace velmoran
