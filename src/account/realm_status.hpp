#pragma once
// Realm status for the page's realm card, merged from the realm-status document and the public
// statistics document. Either may be missing, late or malformed; the command then does without
// it and never fails.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/service_settings.hpp"
#include "records/records.hpp"

namespace velmoran {

// The realms that count: those with isActive set, in their order.
std::vector<PublicRealmStatus> filter_active_realms(const std::vector<PublicRealmStatus>& realms);

// The summary of whatever documents were usable (none: offline, every number unknown).
RealmStatusSummary merge_realm_status(const std::optional<RealmStatusFile>& realm,
                                      const std::optional<PublicStatsResponse>& stats);

// Reads both documents one after the other, each request bounded by `timeout` (measured on
// `clock` too when one is given; tests move their own).
RealmStatusSummary fetch_realm_status(const ServiceSettings& service, std::chrono::milliseconds timeout,
                                      std::function<std::chrono::steady_clock::time_point()> clock = {});

}  // namespace velmoran
