#pragma once
// `repair_check`: Quick Repair checks the files the service adds to a stock client, Full Repair
// the stock client files. It verifies and answers what must be downloaded; it downloads
// nothing and changes no file in the game folder.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "records/records.hpp"
#include "net/https_client.hpp"

namespace velmoran {

// `invalidate_cache` absent counts as true.
Result<UpdateCheckResult> repair_check(App& app, const std::string& mode, std::optional<bool> invalidate_cache,
                                       const std::optional<std::string>& operation_id);

// A client that could not be built becomes "Failed to create HTTP client: {}".
Result<HttpsClient> make_repair_http_client(Result<HttpsClient> built);

}  // namespace velmoran
