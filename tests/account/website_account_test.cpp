/*
 * Checks how an answer from the website becomes a full account, an expired session or one sentence
 * for the player. The first tests call the error mapping directly with a status and a body. The
 * others script a reply, fetch through a session client and fold the outcome into a string that
 * can be compared. The last tests also fill the credential store beforehand, because the fetch
 * adds saved game passwords to the listed accounts by name.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "account/saved_credentials.hpp"
#include "account/website_account.hpp"
#include "account_support.hpp"

namespace velmoran {
namespace {

using testing::WebsiteTest;
using namespace std::chrono_literals;

// The status is judged before the text: 429 with "email verify" still reads as too many requests.
// For 403 the text must hold both "email" and a form of "verify", in either order and in capitals
// or not; "e-mail" with its hyphen does not match.
TEST(WebsiteHttpError, StatusTable) {
  const struct {
    int status;
    const char* action;
    std::optional<std::string_view> text;
    const char* message;
  } cases[] = {
      {429, "sign in", "email verify", "Too many requests to sign in. Wait a moment before trying again."},
      {403, "sign in", "EMAIL not VERIFIED", "Verify your website email address before signing in."},
      {403, "load your account", "verification needed for your email", "Verify your website email address before signing in."},
      {403, "sign in", "e-mail verification needed",
       "The website denied permission to sign in. Check your account status on the website."},
      {403, "load your account", std::nullopt,
       "The website denied permission to load your account. Check your account status on the website."},
      {401, "sign in", std::nullopt, "The website email or password is incorrect."},
      {401, "revoke the website session", std::nullopt, "Your website session has expired. Sign in again."},
      {401, "load your account", "whatever", "Your website session has expired. Sign in again."},
      {400, "sign in", std::nullopt,
       "The website could not sign in because the request was invalid. Check the entered details."},
      {422, "load your account", std::nullopt,
       "The website could not load your account because the request was invalid. Check the entered details."},
      {500, "sign in", std::nullopt, "The website account service is unavailable (HTTP 500). Try again later."},
      {599, "sign in", std::nullopt, "The website account service is unavailable (HTTP 599). Try again later."},
      {404, "load your account", std::nullopt, "Could not load your account: website returned HTTP 404."},
      {302, "sign in", std::nullopt, "Could not sign in: website returned HTTP 302."},
      {600, "sign in", std::nullopt, "Could not sign in: website returned HTTP 600."},
  };
  // 401 depends on the action: wrong details while signing in, an expired session for the other
  // actions tried here. 500 and 599 are the ends of the unavailable range, so 600 falls through to
  // the plain HTTP sentence, as 302 and 404 do.
  for (const auto& c : cases) {
    EXPECT_EQ(map_website_http_error(c.status, c.action, c.text), c.message) << c.status << " " << c.action;
  }
}

TEST(WebsiteHttpError, RefusalBodyGivesTextOnlyFromAStringErrorOrMessage) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"error":"EMAIL not verified"})", "Verify your website email address before signing in."},
      {R"({"message":"Please verify your email"})", "Verify your website email address before signing in."},
      // A present error that is not text gives no text; message is not read then.
      {R"({"error":null,"message":"verify your email"})", "The website denied permission to sign in. Check your account status on the website."},
      {R"({"error":{"text":"verify email"}})", "The website denied permission to sign in. Check your account status on the website."},
      {R"(["verify email"])", "The website denied permission to sign in. Check your account status on the website."},
      {"verify email", "The website denied permission to sign in. Check your account status on the website."},
  };
  for (const auto& c : cases) {
    WebsiteReply reply;
    reply.head = HttpHead{403, {}};
    reply.body = c.body;
    EXPECT_EQ(read_website_error(reply, "sign in"), c.message) << c.body;
    // A body cut off while it was read counts as no text.
    reply.failure = HttpFailure{HttpFailureStage::Read, Failure("cut")};
    // For the first two bodies this changes the answer: whole, they ask for verification; cut off,
    // the same text is ignored and 403 gives its general sentence.
    EXPECT_EQ(read_website_error(reply, "sign in"),
              "The website denied permission to sign in. Check your account status on the website.");
  }
}

class AccountRead : public WebsiteTest {
 protected:
  // Opens a store session per read. The token has a blank in it, so that trimming or encoding it
  // would show in the header the website saw.
  WebsiteAccountRead read_with(std::chrono::milliseconds timeout = testing::hang_bound()) {
    platform::CredentialStoreSession store;
    return fetch_website_account("tok en", *session_client(timeout), store);
  }
  // Angle brackets mark the two outcomes without a message, so they cannot be mixed up with a
  // sentence for the player. The account is what remains once a failure and an expiry are ruled
  // out.
  static std::string message_of(const WebsiteAccountRead& read) {
    if (const auto* failure = std::get_if<Failure>(&read)) return failure->message;
    if (std::holds_alternative<SessionExpired>(read)) return "<expired>";
    return "<account>";
  }
  // The account goes in as raw JSON text, which lets a case pass values such as -1 or 2.5. The
  // token beside it is an extra member that the account read must tolerate.
  static std::string reply_with_account(const std::string& account) {
    return R"({"success":true,"data":{"account":)" + account + R"(,"token":"ignored"}})";
  }
};

// A 401 ends as expiry even when its body speaks of email verification. With 200 the body decides:
// success false gives the website's own error or the fallback sentence, missing or null data has a
// sentence of its own, and data without an account counts as invalid.
TEST_F(AccountRead, EveryReplyBecomesTheAccountExpiryOrOneSentence) {
  const std::string invalid = "The website returned invalid account data. Try refreshing your account again.";
  const std::string account = testing::demo_account_json();
  const struct {
    int status;
    std::string body;
    std::string outcome;
  } cases[] = {
      {401, R"({"error":"EMAIL not verified"})", "<expired>"},
      {403, R"({"error":"EMAIL not verified"})", "Verify your website email address before signing in."},
      {403, R"({"message":"e-mail verification required"})",
       "The website denied permission to load your account. Check your account status on the website."},
      {429, "", "Too many requests to load your account. Wait a moment before trying again."},
      {400, "", "The website could not load your account because the request was invalid. Check the entered details."},
      {422, "{}", "The website could not load your account because the request was invalid. Check the entered details."},
      {503, "", "The website account service is unavailable (HTTP 503). Try again later."},
      {404, "", "Could not load your account: website returned HTTP 404."},
      {200, "not json", invalid},
      {200, reply_with_account(R"({"email":"e","displayName":"d","silver":-1,"gold":0,"gameAccounts":[]})"), invalid},
      {200, reply_with_account(R"({"email":"e","displayName":"d","silver":2.5,"gold":0,"gameAccounts":[]})"), invalid},
      {200, R"({"success":true,"data":{"token":"t"}})", invalid},
      {200, reply_with_account(account) + "x", invalid},
      {200, R"({"success":false})", "The website could not load your account."},
      {200, R"({"success":false,"error":null})", "The website could not load your account."},
      {200, R"({"success":false,"error":"Account locked by staff."})", "Account locked by staff."},
      // A blank refusal would show the player nothing: the fallback sentence stands in.
      {200, R"({"success":false,"error":"  "})", "The website could not load your account."},
      {200, R"({"success":true,"data":null})", "The website account response did not include account data."},
      {200, R"({"success":true})", "The website account response did not include account data."},
      {200, reply_with_account(account), "<account>"},
  };
  for (const auto& c : cases) {
    script_session("GET", c.status, c.body);
    EXPECT_EQ(message_of(read_with()), c.outcome) << c.status << " " << c.body;
  }
  // The request carried the token exactly as held and the launcher's user agent.
  const auto requests = website()["requests"];
  // Stops here if nothing was recorded, as back() on an empty array is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["authorization"], "Bearer tok en");
  EXPECT_EQ(requests.back()["userAgent"], "WorldOfVelmoranLauncher/1.0");
  EXPECT_EQ(requests.back()["method"], "GET");
}

TEST_F(AccountRead, ARedirectIsTheAnswerAndIsNotFollowed) {
  // Location names a path on the same website, so following it would be possible and would add a
  // second request to the list.
  script({{"method", "GET"},
          {"path", "/api/launcher/session"},
          {"status", 302},
          {"headers", {{"Location", settings().service_url + "/api/stats"}}}});
  EXPECT_EQ(message_of(read_with()), "Could not load your account: website returned HTTP 302.");
  EXPECT_EQ(website()["requests"].size(), 1u);
}

TEST_F(AccountRead, TimeOutBeforeTheReplyAndWhileTheBodyIsRead) {
  // Held after part of its body: the time-out passes only once that part is in.
  script_session("GET", 200, reply_with_account(testing::demo_account_json()),
                 {{"stallAfterBytes", 20}, {"hold", true}});
  // On the request clock the limit passes when the test says so, after the first 20 bytes. With a
  // short real limit, a slow run could end before the head arrives and give the connection
  // sentence instead.
  auto client = build_session_client(access_on_request_clock());
  ASSERT_TRUE(client) << client.error();
  platform::CredentialStoreSession store;
  auto read = std::async(std::launch::async, [&] { return fetch_website_account("tok en", **client, store); });
  pass_the_time_out();
  // The head with its 200 had arrived, so the cut body is judged as unreadable data and not as a
  // time-out.
  EXPECT_EQ(message_of(read.get()), "The website returned invalid account data. Try refreshing your account again.");
  release_held_replies();
  // Held before its head: wherever the short limit runs out, nothing has been answered.
  script_session("GET", 200, reply_with_account(testing::demo_account_json()), {{"hold", true}});
  // This client runs on the real clock, so the call ends by itself and needs no second thread.
  EXPECT_EQ(message_of(read_with(300ms)),
            "The connection timed out while trying to load your account. Check your connection and try again.");
  release_held_replies();
}

TEST_F(AccountRead, NoServiceAndAnOversizedReply) {
  WebsiteAccess nowhere = access();
  nowhere.service.service_url = "https://127.0.0.1:1";
  auto client = build_session_client(nowhere);
  ASSERT_TRUE(client);
  platform::CredentialStoreSession store;
  EXPECT_EQ(message_of(fetch_website_account("t", **client, store)),
            "Could not connect to the website to load your account. Check your connection and try again.");

  // Longer than any account reply may be: cut off, and so unreadable.
  std::string padded = reply_with_account(testing::demo_account_json());
  // Goes in before the last brace, so the text stays valid JSON and its length alone is wrong. The
  // padding by itself has kMaxWebsiteReplyBytes characters, so the whole reply is over the limit
  // whatever the account adds.
  padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(kMaxWebsiteReplyBytes, 'x') + "\"");
  script_session("GET", 200, padded);
  EXPECT_EQ(message_of(read_with()), "The website returned invalid account data. Try refreshing your account again.");
}

TEST_F(AccountRead, SavedGamePasswordsComeFromTheStoreNeverFromTheWebsite) {
  platform::CredentialStoreSession store;
  // Saved as DemoHero but listed as demohero: both lead to the entry DEMOHERO, since names are
  // upper-cased for the store.
  ASSERT_TRUE(save_game_password(store, "DemoHero", "from the store"));
  const std::string account =
      R"({"email":"e","displayName":"d","silver":1,"gold":2,"warnings":["site note"],"gameAccounts":[)"
      R"({"gameAccountId":42,"username":"demohero","onlineStatus":"online","banned":false,"savedPassword":"leak"},)"
      R"({"gameAccountId":"42","username":"oldalt","onlineStatus":"offline","banned":true,"savedPassword":"leak"}]})";
  script_session("GET", 200, reply_with_account(account));
  const auto read = read_with();
  ASSERT_TRUE(std::holds_alternative<WebsiteAccountSummary>(read)) << message_of(read);
  const auto& summary = std::get<WebsiteAccountSummary>(read);
  ASSERT_EQ(summary.game_accounts.size(), 2u);
  // The id may come as a number or a string and becomes text either way. Two accounts with the
  // same id both stay, in the website's order.
  EXPECT_EQ(summary.game_accounts[0].game_account_id, "42");
  EXPECT_EQ(summary.game_accounts[1].game_account_id, "42");
  // The website's "leak" must appear in neither account: the first has a store entry, the second
  // has none and so stays empty.
  EXPECT_EQ(summary.game_accounts[0].saved_password, "from the store");
  EXPECT_EQ(summary.game_accounts[1].saved_password, std::nullopt);
  EXPECT_EQ(summary.warnings, std::vector<std::string>{"site note"});
}

// The website may list a name that is another name up to a NUL: it is an account of its own.
TEST_F(AccountRead, ANameWithANulNeverReadsThePasswordOfTheNameBeforeIt) {
  platform::CredentialStoreSession store;
  ASSERT_TRUE(save_game_password(store, "hero", "hero's"));
  const std::string account =
      R"({"email":"e","displayName":"d","silver":1,"gold":2,"warnings":[],"gameAccounts":[)"
      R"({"gameAccountId":1,"username":"hero","onlineStatus":"online","banned":false},)"
      R"({"gameAccountId":2,"username":"hero\u0000evil","onlineStatus":"online","banned":false}]})";
  script_session("GET", 200, reply_with_account(account));
  const auto read = read_with();
  ASSERT_TRUE(std::holds_alternative<WebsiteAccountSummary>(read)) << message_of(read);
  const auto& summary = std::get<WebsiteAccountSummary>(read);
  ASSERT_EQ(summary.game_accounts.size(), 2u);
  // The length is given because a plain literal would end at the NUL: 4 + 1 + 4 = 9 characters.
  EXPECT_EQ(summary.game_accounts[1].username, std::string("hero\0evil", 9));
  EXPECT_EQ(summary.game_accounts[0].saved_password, "hero's");
  // Cut at the NUL, the second name would have found hero's password. A name the store cannot hold
  // exactly has no password, and that raises no warning.
  EXPECT_EQ(summary.game_accounts[1].saved_password, std::nullopt);
  EXPECT_TRUE(summary.warnings.empty());
  ASSERT_TRUE(delete_game_password(store, "hero"));
}

}  // namespace
}  // namespace velmoran
