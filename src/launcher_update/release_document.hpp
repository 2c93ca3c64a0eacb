#pragma once
// The launcher's release document (launcher/updater/latest.json): the newest launcher version,
// its notes and publication date, and per system the package's address and Ed25519 signature.
//   {"version": "1.0.26", "notes": "...", "pub_date": "2026-01-02T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of 64 bytes>"}}}
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "net/https_client.hpp"

namespace velmoran {

inline constexpr std::uint64_t kMaxReleaseDocumentBytes = 1024 * 1024;

struct ReleasePackage {
  std::string url;
  std::string signature;  // Base64 text as published
};

struct ReleaseDocument {
  std::string version;
  std::optional<std::string> notes;
  // Already in the page's form (see format_publication_date).
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePackage> platforms;
};

// Fails with a short description of what is wrong.
Result<ReleaseDocument> parse_release_document(std::string_view text);

// The release document's text, read within the release-document deadline of `app` (from sending
// the request until its last byte). Stops with "Operation cancelled" as soon as the operation's
// stop flag is set.
Result<std::string> fetch_release_document(App& app, const HttpsClient& client, const std::string& url);

// A semantic version (major.minor.patch, optional pre-release and build parts).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
};
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Precedence as semantic versioning defines it (build metadata plays no part).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// An RFC 3339 date-time as "2025-11-20 8:30:00.25 +02:00:00": the document's own date, time and
// offset, the hour without a leading zero, the fraction without trailing zeros (at least one
// digit), the offset with seconds. None when the text is not an RFC 3339 date-time.
std::optional<std::string> format_publication_date(std::string_view rfc3339);

}  // namespace velmoran
