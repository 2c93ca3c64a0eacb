/*
 * Checks how the realm file and the public statistics are decoded, merged into one summary and
 * fetched from the test website. The merge tests pass JSON text straight to the decoders and need
 * no service. The fetch tests script a reply per path first, since the next matching request takes
 * it. Where a time-out is wanted, the fetch runs on a second thread while the test moves the
 * request clock.
 */
#include <gtest/gtest.h>

#include <future>

#include "account/realm_status.hpp"
#include "account_support.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using testing::WebsiteTest;
using namespace std::chrono_literals;

// A refused document becomes nullopt, the same value the merge gets for an absent one, so a slip
// in a case's JSON shows up as missing values and not as a decoding error.
std::optional<RealmStatusFile> realm(const char* text) {
  auto decoded = decode_realm_status_file(text);
  return decoded ? std::optional<RealmStatusFile>(*decoded) : std::nullopt;
}
std::optional<PublicStatsResponse> stats(const char* text) {
  auto decoded = decode_public_stats_response(text);
  return decoded ? std::optional<PublicStatsResponse>(*decoded) : std::nullopt;
}

TEST(RealmStatusMerge, Rules) {
  using S = RealmStatusSummary;
  // Expected values are filled by position: online, players, accounts, characters, website
  // accounts, alliance, horde. Members left out at the end stay empty.
  const std::optional<std::uint64_t> none;
  const struct {
    const char* name;
    std::optional<RealmStatusFile> realm;
    std::optional<PublicStatsResponse> stats;
    S expected;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, S{}},
      {"an active realm says Online although the realm file says offline", realm(R"({"online":false})"),
       stats(R"({"data":{"realmStatuses":[{"status":"Online","isActive":true}]}})"), S{true, 0, none, none, none, none, none}},
      {"status word in capitals", realm(R"({"status":"ONLINE"})"), std::nullopt, S{true}},
      {"status word with a blank", realm(R"({"status":" online"})"), std::nullopt, S{false}},
      {"online unknown falls back to status only when online is absent", realm(R"({"online":false,"status":"online"})"),
       std::nullopt, S{false}},
      {"players summed over active realms only", std::nullopt,
       stats(R"({"data":{"realmStatuses":[{"onlinePlayers":12,"isActive":true},{"onlinePlayers":30,"isActive":true},)"
             R"({"onlinePlayers":100,"isActive":false},{"onlinePlayers":7}]}})"),
       S{false, 42}},
      {"no active realm: players unknown, not 0", std::nullopt, stats(R"({"data":{"realmStatuses":[]}})"), S{}},
      {"the realm file's 0 wins", realm(R"({"onlinePlayers":0})"),
       stats(R"({"data":{"realmStatuses":[{"onlinePlayers":12,"isActive":true}]}})"), S{false, 0}},
      {"characters from the factions", realm(R"({"alliance":40,"horde_count":60})"), std::nullopt,
       S{false, none, none, 100, none, 40, 60}},
      {"one faction only", realm(R"({"allianceCharacters":40})"), std::nullopt, S{false, none, none, none, none, 40, none}},
      {"website accounts: the realm file first", realm(R"({"totalUsers":5})"), stats(R"({"data":{"totalUsers":9}})"),
       S{false, none, none, none, 5}},
      {"website accounts: then the statistics", realm("{}"), stats(R"({"data":{"totalUsers":9}})"),
       S{false, none, none, none, 9}},
      {"counts do not wrap", realm(R"({"alliance":18446744073709551615,"horde":1})"), std::nullopt,
       S{false, none, none, UINT64_MAX, none, UINT64_MAX, 1}},
  };
  // Players add up over realms marked active: 12 + 30 = 42, without the 100 marked inactive and
  // the 7 with no mark. An active realm that gives no player count still makes the sum 0, while an
  // empty list gives no value. For the factions, UINT64_MAX + 1 stays at UINT64_MAX instead of
  // wrapping to 0.
  for (const auto& c : cases) EXPECT_EQ(merge_realm_status(c.realm, c.stats), c.expected) << c.name;
}

TEST(RealmStatusMerge, DocumentsWithAMemberTwiceAreUnusable) {
  // Aliases count as one member, so accounts beside totalAccounts is refused just like horde given
  // twice. Trailing text, a negative count or a fraction also refuses the whole file.
  for (const char* text : {R"({"accounts":1,"totalAccounts":2})", R"({"online":true,"isOnline":true})",
                           R"({"totalUsers":1,"total_website_accounts":2})", R"({"horde":1,"horde":1})",
                           R"({"online":true} x)", R"({"onlinePlayers":-1})", R"({"onlinePlayers":1.5})"}) {
    EXPECT_FALSE(decode_realm_status_file(text)) << text;
  }
  for (const char* text : {R"({"data":null})", R"({"data":{"realmStatuses":null}})",
                           R"({"data":{"realmStatuses":[{"status":null}]}})", R"({"data":{},"data":{}})"}) {
    EXPECT_FALSE(decode_public_stats_response(text)) << text;
  }
}

class RealmStatusFetch : public WebsiteTest {
 protected:
  RealmStatusSummary fetch(std::chrono::milliseconds timeout = testing::hang_bound()) { return fetch_realm_status(settings(), timeout); }
  // `extra` is a copy, so adding the four members leaves the caller's table row as it was; its
  // hold and stall settings go out with the reply.
  static void document(const char* path, int status, const std::string& body,
                       nlohmann::json extra = nlohmann::json::object()) {
    extra["method"] = "GET";
    extra["path"] = path;
    extra["status"] = status;
    extra["body"] = body;
    script(extra);
  }
};

TEST_F(RealmStatusFetch, BothDocumentsUnderTheirAliases) {
  EXPECT_EQ(fetch(), (RealmStatusSummary{true, 42, 128, 400, 96, 300, 100}));
  // Neither request carries anything of the launcher's own.
  const nlohmann::json seen = website();
  for (const auto& request : seen["requests"]) {
    EXPECT_EQ(request["userAgent"].get<std::string>().find("WorldOfVelmoran"), std::string::npos);
    EXPECT_EQ(request["authorization"], nullptr);
  }
}

TEST_F(RealmStatusFetch, AnUnusableDocumentCountsAsAbsent) {
  const std::string stats_only = R"({"data":{"totalUsers":7,"realmStatuses":[{"status":"online","onlinePlayers":3,"isActive":true}]}})";
  // What the statistics give alone: 3 players and 7 website accounts. A realm file wrongly let
  // through with totalAccounts 1 would fill the third value.
  const RealmStatusSummary from_stats{true, 3, std::nullopt, std::nullopt, 7, std::nullopt, std::nullopt};
  const struct {
    const char* name;
    int status;
    std::string body;
    nlohmann::json extra;
  } cases[] = {
      {"a member under two aliases", 200, R"({"accounts":1,"totalAccounts":2,"online":false})", nlohmann::json::object()},
      {"text after the object", 200, R"({"online":false}{})", nlohmann::json::object()},
      {"a server error with a valid body", 500, R"({"online":false,"totalAccounts":1})", nlohmann::json::object()},
      {"a reply later than the time-out", 200, R"({"online":false,"totalAccounts":1})", {{"hold", true}}},
      {"a body that stalls", 200, R"({"online":false,"totalAccounts":1})", {{"stallAfterBytes", 5}, {"hold", true}}},
  };
  // Counts held replies over the whole loop, because pass_the_time_out takes a total and nothing
  // is released until the loop ends: 1 for the late reply, 2 for the stalled one.
  std::uint64_t held = 0;
  for (const auto& c : cases) {
    document("/api/launcher/realm-status", c.status, c.body, c.extra);
    document("/api/stats", 200, stats_only);
    if (!c.extra.contains("hold")) {
      EXPECT_EQ(fetch(), from_stats) << c.name;
      continue;
    }
    // The realm document's time-out passes while the website holds it; the statistics that
    // follow get the whole bound.
    auto fetched = std::async(std::launch::async,
                              [&] { return fetch_realm_status(settings(), testing::hang_bound(), request_clock_reader()); });
    // Has to come before get(): the fetch is waiting on a clock that moves only here.
    pass_the_time_out(++held);
    EXPECT_EQ(fetched.get(), from_stats) << c.name;
  }
  release_held_replies();
  document("/api/launcher/realm-status", 200, R"({"online":false,"totalAccounts":1})");
  document("/api/stats", 503, stats_only);
  // The reverse case: the 503 drops the statistics with their 3 players and 7 website accounts,
  // and the realm file's 1 account remains.
  EXPECT_EQ(fetch(), (RealmStatusSummary{false, std::nullopt, 1}));
}

TEST_F(RealmStatusFetch, NoServiceAtAll) {
  ServiceSettings nowhere = settings();
  nowhere.service_url = "https://127.0.0.1:1";
  EXPECT_EQ(fetch_realm_status(nowhere, 1s), RealmStatusSummary{});
  nowhere.extra_ca_file = "/nonexistent/ca.pem";  // the client cannot even be built
  // Even a failed client setup yields the empty summary, as the function returns a plain summary
  // and no error.
  EXPECT_EQ(fetch_realm_status(nowhere, 1s), RealmStatusSummary{});
}

}  // namespace
}  // namespace velmoran
