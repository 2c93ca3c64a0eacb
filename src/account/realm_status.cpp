/*
 * Builds one realm summary from two website documents fetched in turn over a single HTTPS client.
 * Each document passes through fetch and decode into an optional, and a failure at either step
 * leaves that optional empty instead of ending the work. The merge then prefers the realm-status
 * values and turns to the statistics for gaps.
 */
#include "account/realm_status.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii_case.hpp"
#include "base/result.hpp"
#include "records/records_json.hpp"
#include "net/https_client.hpp"

namespace velmoran {
namespace {

// Far beyond any real document; a longer body counts as unusable.
constexpr std::uint64_t kMaxDocumentBytes = 1024 * 1024;

// Counts from the website add up without wrapping around.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) {
  // The test subtracts first because a + b could already have wrapped. With a at UINT64_MAX - 1
  // and b at 3, 3 > 1 holds and the result stays at UINT64_MAX.
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

bool says_online(const std::optional<std::string>& status) {
  return status && equals_ignoring_ascii_case(*status, "online");
}

// The document's body when the request got a whole 2xx reply; none otherwise.
std::optional<std::string> fetch_document(const HttpsClient& client, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  StringSink body(kMaxDocumentBytes);
  auto head = client.fetch(request, body);
  if (!head || head->status < 200 || head->status > 299) return std::nullopt;
  return body.take();
}

}  // namespace

std::vector<PublicRealmStatus> filter_active_realms(const std::vector<PublicRealmStatus>& realms) {
  std::vector<PublicRealmStatus> active;
  for (const auto& realm : realms) {
    if (realm.is_active) active.push_back(realm);
  }
  return active;
}

RealmStatusSummary merge_realm_status(const std::optional<RealmStatusFile>& realm,
                                      const std::optional<PublicStatsResponse>& stats) {
  const RealmStatusFile file = realm.value_or(RealmStatusFile{});
  const std::vector<PublicRealmStatus> active =
      stats ? filter_active_realms(stats->data.realm_statuses) : std::vector<PublicRealmStatus>{};

  RealmStatusSummary summary;
  // An explicit online flag outranks the status text, so online = false with status "online" gives
  // false here. An active realm that reports online can still make the summary online below.
  const bool file_online = file.online ? *file.online : says_online(file.status);
  bool realm_online = false;
  for (const auto& entry : active) realm_online = realm_online || equals_ignoring_ascii_case(entry.status, "online");
  summary.online = file_online || realm_online;

  // A reported count of 0 is still a count and is kept. Without the field, active realms with 40
  // and 2 players give 42, whether or not they are online; with no active realm the number stays
  // unknown rather than 0.
  if (file.online_players) {
    summary.online_players = file.online_players;
  } else if (!active.empty()) {
    std::uint64_t players = 0;
    for (const auto& entry : active) players = add_counts(players, entry.online_players);
    summary.online_players = players;
  }
  summary.total_accounts = file.total_accounts;
  if (file.total_characters) {
    summary.total_characters = file.total_characters;
  } else if (file.alliance_characters && file.horde_characters) {
    // Both factions are needed: 300 and 200 give 500, while one count alone leaves the total
    // unknown.
    summary.total_characters = add_counts(*file.alliance_characters, *file.horde_characters);
  }
  summary.total_website_accounts = file.total_website_accounts;
  if (!summary.total_website_accounts && stats) summary.total_website_accounts = stats->data.total_users;
  summary.alliance_characters = file.alliance_characters;
  summary.horde_characters = file.horde_characters;
  return summary;
}

RealmStatusSummary fetch_realm_status(const ServiceSettings& service, std::chrono::milliseconds timeout,
                                      std::function<std::chrono::steady_clock::time_point()> clock) {
  HttpsClientOptions options;
  options.total_timeout = timeout;
  options.total_timeout_clock = std::move(clock);
  auto client = HttpsClient::create(service.extra_ca_file, std::move(options));
  if (!client) return merge_realm_status(std::nullopt, std::nullopt);

  std::optional<RealmStatusFile> realm;
  if (auto body = fetch_document(*client, service.service_url + "/api/launcher/realm-status")) {
    // A body that does not decode leaves realm empty, and the statistics are still requested.
    if (auto decoded = decode_realm_status_file(*body)) realm = std::move(*decoded);
  }
  std::optional<PublicStatsResponse> stats;
  if (auto body = fetch_document(*client, service.service_url + "/api/stats")) {
    if (auto decoded = decode_public_stats_response(*body)) stats = std::move(*decoded);
  }
  return merge_realm_status(realm, stats);
}

}  // namespace velmoran
