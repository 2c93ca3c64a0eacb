/*
 * Carries requests to the website's session endpoint and turns each outcome into data or a message
 * for the user. A reply can hold a head, a partial body and a failure at once, and the account
 * read judges these in order: the status, then whether the body is whole, then what the JSON
 * envelope says. It finally adds passwords from the local credential store. Nothing here changes
 * the session state; an expired session goes back to the caller as its own outcome.
 */
#include "account/website_account.hpp"

#include <nlohmann/json.hpp>

#include "account/saved_credentials.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "records/records_json.hpp"

namespace velmoran {

Result<std::shared_ptr<const SessionClient>> build_session_client(const WebsiteAccess& access) {
  HttpsClientOptions options;
  options.total_timeout = access.session_timeout;
  options.total_timeout_clock = access.session_clock;
  options.user_agent = std::string(kWebsiteUserAgent);
  options.max_redirects = 0;
  auto http = HttpsClient::create(access.service.extra_ca_file, std::move(options));
  if (!http) return fail(http.error());
  // Shared ownership lets a stored session and a background revocation keep using the client after
  // the command that built it has returned.
  return std::make_shared<const SessionClient>(std::move(*http), session_endpoint(access.service));
}

std::string session_endpoint(const ServiceSettings& service) { return service.service_url + "/api/launcher/session"; }

WebsiteReply send_website_request(const SessionClient& client, HttpRequest request,
                                  const std::optional<std::string>& bearer_token) {
  if (bearer_token) request.headers.emplace_back("Authorization", "Bearer " + *bearer_token);
  WebsiteReply reply;
  // The head counts even when its body then fails: a refusal's status is still told.
  const auto keep_head = [&reply](const HttpHead& head) -> Status {
    reply.head = head;
    return {};
  };
  StringSink body(kMaxWebsiteReplyBytes);
  auto head = client.http().fetch(request, body, keep_head);
  reply.body = body.take();
  // From here on a reply without a head has a failure, which callers rely on when they dereference
  // failure after finding no head. A body cut off midway leaves both set, so succeeded() can be
  // true while body_complete() is false.
  if (!head) {
    reply.failure = std::move(head.error());
  } else {
    reply.head = std::move(*head);
  }
  return reply;
}

std::string read_website_error(const WebsiteReply& reply, std::string_view action) {
  std::optional<std::string> text;
  if (reply.body_complete()) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value, and the
    // message then rests on the status alone.
    const auto value = nlohmann::json::parse(reply.body, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      // A present `error` decides, even when it is not text; only without it is `message` read.
      const auto error = value.find("error");
      const auto member = error != value.end() ? error : value.find("message");
      if (member != value.end() && member->is_string()) text = member->get<std::string>();
    }
  }
  return map_website_http_error(reply.head ? reply.head->status : 0, action, text);
}

std::string map_website_http_error(int status, std::string_view action, std::optional<std::string_view> text) {
  const std::string lowered = ascii_lower(text.value_or(std::string_view()));
  const std::string words(action);
  if (status == 429) return "Too many requests to " + words + ". Wait a moment before trying again.";
  if (status == 403) {
    // The website's text selects this sentence and is not quoted in it: "Email not verified"
    // contains both "email" and "verif" once lowered.
    if (lowered.find("email") != std::string::npos && lowered.find("verif") != std::string::npos) {
      return "Verify your website email address before signing in.";
    }
    return "The website denied permission to " + words + ". Check your account status on the website.";
  }
  if (status == 401) {
    // During sign-in no session exists yet, so 401 means refused credentials rather than an
    // expired session.
    if (action == kActionSignIn) return "The website email or password is incorrect.";
    return "Your website session has expired. Sign in again.";
  }
  if (status == 400 || status == 422) {
    return "The website could not " + words + " because the request was invalid. Check the entered details.";
  }
  if (status >= 500 && status <= 599) {
    return "The website account service is unavailable (HTTP " + std::to_string(status) + "). Try again later.";
  }
  return "Could not " + words + ": website returned HTTP " + std::to_string(status) + ".";
}

std::string website_refusal_text(const std::optional<std::string>& error, std::string_view fallback) {
  if (!error || trim_unicode_space(*error).empty()) return std::string(fallback);
  return *error;
}

WebsiteAccountRead fetch_website_account(const std::string& token, const SessionClient& client,
                                         platform::CredentialStoreSession& store) {
  HttpRequest request;
  request.method = "GET";
  request.url = client.endpoint();
  const WebsiteReply reply = send_website_request(client, std::move(request), token);
  if (!reply.head) return Failure(website_transport_message(*reply.failure, kActionLoadAccount));
  const int status = reply.head->status;
  // 401 is taken out before the general refusal so that callers can end the session instead of
  // showing a plain error.
  if (status == 401) return SessionExpired{};
  if (!reply.succeeded()) return Failure(read_website_error(reply, kActionLoadAccount));

  const std::string invalid = "The website returned invalid account data. Try refreshing your account again.";
  if (!reply.body_complete()) return Failure(invalid);
  auto envelope = decode_api_envelope(reply.body);
  if (!envelope) return Failure(invalid);
  // A 2xx reply can still carry a refusal inside the envelope.
  if (!envelope->success) {
    return Failure(website_refusal_text(envelope->error, "The website could not load your account."));
  }
  if (!envelope->data) return Failure("The website account response did not include account data.");

  WebsiteAccountSummary account = std::move(envelope->data->account);
  for (GameAccountSummary& game_account : account.game_accounts) {
    auto saved = read_saved_game_password(store, game_account.username);
    if (saved) {
      game_account.saved_password = std::move(*saved);
    } else {
      // Clears whatever the decoded reply may have put in this field, so that a saved password in
      // the summary comes from the store alone.
      game_account.saved_password.reset();
      account.warnings.push_back("Saved password for " + game_account.username +
                                 " is unavailable: " + saved.error().message);
    }
  }
  return account;
}

}  // namespace velmoran
