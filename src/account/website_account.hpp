#pragma once
// The website's account interface as the launcher uses it: the session client, one request with
// its reply, the account read, and the sentences that a failed or refused request becomes. The
// website's own refusal text never reaches those sentences, and no request, token, password or
// body is logged or quoted in any message.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/service_settings.hpp"
#include "app/shared_state.hpp"
#include "base/result.hpp"
#include "records/records.hpp"
#include "net/https_client.hpp"
#include "platform/credential_store.hpp"

namespace velmoran {

inline constexpr std::string_view kWebsiteUserAgent = "WorldOfVelmoranLauncher/1.0";
// No reply of the account interface is anywhere near this long; a longer one is cut off.
inline constexpr std::uint64_t kMaxWebsiteReplyBytes = 1024 * 1024;

// Action words of the three requests, put into their messages.
inline constexpr std::string_view kActionLoadAccount = "load your account";
inline constexpr std::string_view kActionSignIn = "sign in";
inline constexpr std::string_view kActionRevoke = "revoke the website session";

// Where the website lives and how long a session request may take.
struct WebsiteAccess {
  ServiceSettings service;
  std::chrono::milliseconds session_timeout = std::chrono::seconds(15);
  // A clock that session_timeout is also measured on (tests move their own); empty: the
  // system's only.
  std::function<std::chrono::steady_clock::time_point()> session_clock{};
};

// The session client: the launcher's user agent, one total time-out per request, no redirect
// followed (a sign-in never sends the password anywhere else), replies of bounded size.
class SessionClient final : public WebsiteSessionClient {
 public:
  SessionClient(HttpsClient http, std::string endpoint) : http_(std::move(http)), endpoint_(std::move(endpoint)) {}
  const HttpsClient& http() const { return http_; }
  // The session endpoint every request of this client goes to.
  const std::string& endpoint() const { return endpoint_; }

 private:
  HttpsClient http_;
  std::string endpoint_;
};

// The client, or the HTTP client's own error text.
Result<std::shared_ptr<const SessionClient>> build_session_client(const WebsiteAccess& access);

// The service's web host followed by /api/launcher/session.
std::string session_endpoint(const ServiceSettings& service);

// One request's outcome: the reply head when one arrived, the body read so far, and the failure
// that ended it early (before the head, or while the body was read).
struct WebsiteReply {
  std::optional<HttpHead> head;
  std::string body;
  std::optional<HttpFailure> failure;

  bool body_complete() const { return head.has_value() && !failure.has_value(); }
  bool succeeded() const { return head && head->status >= 200 && head->status <= 299; }
};

// Sends the request; with a token, the Authorization header carries it as "Bearer {token}".
WebsiteReply send_website_request(const SessionClient& client, HttpRequest request,
                                  const std::optional<std::string>& bearer_token = std::nullopt);

// A refused reply (status outside 200 to 299) as one sentence.
std::string read_website_error(const WebsiteReply& reply, std::string_view action);
std::string map_website_http_error(int status, std::string_view action, std::optional<std::string_view> text);

// The website's own refusal text of a reply that it marked as failed, or `fallback` when the
// text is absent or blank (a refusal is never shown as an empty message).
std::string website_refusal_text(const std::optional<std::string>& error, std::string_view fallback);

// The account read's outcome: the account, an expired session (the website answered 401), or
// one message.
struct SessionExpired {};
using WebsiteAccountRead = std::variant<WebsiteAccountSummary, SessionExpired, Failure>;

// GET of the session endpoint with the token; fills each game account's savedPassword from the
// credential store in the command's store session (a failed read becomes a warning).
WebsiteAccountRead fetch_website_account(const std::string& token, const SessionClient& client,
                                         platform::CredentialStoreSession& store);

}  // namespace velmoran
