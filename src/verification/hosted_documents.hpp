#pragma once
// The service's two hosted documents: the version document `launcher/version.kq` and the signed
// file list `launcher/listfile-v2.qk`. Both are AES-256-CBC enciphered with the document key;
// the file list's payload is also signed with Ed25519. Nothing from a body is trusted before
// it has passed every check here, and a file list's payload is parsed only once its signature
// has been verified.
#include <chrono>
#include <string>
#include <string_view>

#include "app/service_settings.hpp"
#include "app/app.hpp"
#include "base/result.hpp"
#include "app/cancellable.hpp"
#include "records/records.hpp"
#include "net/https_client.hpp"

namespace velmoran {

// Total request time-outs of the clients that fetch these documents.
inline constexpr std::chrono::seconds kUpdateCheckRequestTimeout{15};
inline constexpr std::chrono::seconds kLongCheckRequestTimeout{30};

// Deciphers a hosted document with the configured document key and strips its PKCS#7 padding.
Result<std::string> decrypt_hosted_document(const ServiceSettings& service, std::string_view body);

// Deciphers the file list, verifies its signature with the configured public key, and parses it.
Result<ListDistributionResult> read_signed_file_list(const ServiceSettings& service, std::string_view body);

// Single fetches; each makes one request through the given client. The token lets a waiter
// abandon the request (see run_cancellable).
Result<std::string> fetch_hosted_version(const HttpsClient& client, const ServiceSettings& service,
                                         const AbandonToken& abandon = nullptr);
Result<ListDistributionResult> fetch_hosted_file_list(const HttpsClient& client, const ServiceSettings& service,
                                                      const AbandonToken& abandon = nullptr);

// For the update and repair checks: fetch_hosted_version raced against the stop flag.
Result<std::string> fetch_hosted_version_cancellably(App& app, const HttpsClient& client,
                                                     const DownloadCancelFlag& flag);
// For the update and repair checks: fetches the file list and then the version again, each
// cancellably, and refuses a list that no longer belongs to `version` (the result of the
// caller's own fetch_hosted_version just before).
Result<ListDistributionResult> fetch_hosted_update(App& app, const HttpsClient& client,
                                                   const DownloadCancelFlag& flag, const std::string& version);

// The address of a hosted path below the service's `launcher` folder ("version.kq",
// "game-files/Data/x.MPQ").
std::string hosted_url(const ServiceSettings& service, std::string_view launcher_path);

}  // namespace velmoran
