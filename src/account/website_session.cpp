/*
 * Signs in to the website, restores a saved sign-in, refreshes the account and signs out, all
 * against one shared session state. Website requests for the account run without the state lock,
 * so each command notes the generation number first and compares it afterwards; a difference means
 * another command has changed the session and the result is dropped. Commands that change both the
 * state and the saved sign-in take a turn in saved_sign_in_order, then the state lock, and keep
 * the turn through the store call. That order keeps memory and store in step and must be the same
 * everywhere to avoid a deadlock.
 */
#include "account/website_session.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <utility>

#include "account/saved_credentials.hpp"
#include "account/website_timeouts.hpp"
#include "base/unicode_text.hpp"
#include "records/json_writer.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

constexpr std::string_view kStateUnavailable = "Website session state is unavailable.";
constexpr std::string_view kSessionExpired = "Your website session has expired. Sign in again.";
constexpr std::string_view kInvalidSignIn = "The website returned an invalid sign-in response. Try again later.";

Failure unavailable() { return Failure(std::string(kStateUnavailable)); }

Status delete_saved_sign_in(platform::CredentialStoreSession& store) {
  return delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser);
}

// DELETE of the session: none when the website ended it (or it had already ended, 401), else
// the sentence of what went wrong.
std::optional<std::string> revoke_session(const SessionClient& client, const std::string& token) {
  HttpRequest request;
  request.method = "DELETE";
  request.url = client.endpoint();
  const WebsiteReply reply = send_website_request(client, std::move(request), token);
  if (!reply.head) return website_transport_message(*reply.failure, kActionRevoke);
  // 401 counts as success because the session to be ended is already gone.
  if (reply.succeeded() || reply.head->status == 401) return std::nullopt;
  return read_website_error(reply, kActionRevoke);
}

// A token the launcher no longer keeps anywhere is ended at the website too, so that it cannot be
// used later; nobody waits for the outcome.
void revoke_dropped(const WebsiteSessionContext& context, std::shared_ptr<const SessionClient> client,
                    std::string token) {
  // The work owns its client and token, so it can run after the command has returned. Without
  // in_background it runs on the calling thread before this function returns.
  auto work = [client = std::move(client), token = std::move(token)] { (void)revoke_session(*client, token); };
  if (context.in_background) {
    context.in_background(std::move(work));
  } else {
    work();
  }
}

const SessionClient& client_of(const WebsiteSession& session) {
  // Every session's client is made by build_session_client.
  return static_cast<const SessionClient&>(*session.web_client);
}

// Ends the session after the website answered 401 to a restore or a refresh that still belongs
// to generation `generation`; the failure is the command's rejection.
Failure expire_website_session(const WebsiteSessionContext& context, platform::CredentialStoreSession& store,
                               std::uint64_t generation, std::string_view cancelled_message) {
  // The turn lasts to the end of the function, while the state lock is released before the store
  // call. A newer sign-in therefore cannot save its token between the reset and the removal and
  // then lose it.
  const auto order = store.take_turn(context.state.saved_sign_in_order);
  {
    auto state = context.state.value.lock();
    if (!state) return unavailable();
    // The 401 belongs to a token that may no longer be the current one, so neither the newer
    // session nor its saved entry is touched.
    if ((*state)->generation != generation) return Failure(std::string(cancelled_message));
    (*state)->generation += 1;
    (*state)->signed_out = true;
    (*state)->session.reset();
  }
  std::string message(kSessionExpired);
  if (auto removed = delete_saved_sign_in(store); !removed) {
    message += " The saved session could not be removed: " + removed.error().message;
  }
  return Failure(std::move(message));
}

std::string sign_in_body(std::string_view email, std::string_view password, bool remember) {
  json::Writer body;
  body.begin_object().field("email", email).field("password", password).field("remember", remember).end_object();
  return body.take();
}

// The sign-in request up to the new session's token.
Result<std::string> request_sign_in(const SessionClient& client, std::string_view email, std::string_view password,
                                    bool remember) {
  HttpRequest request;
  request.method = "POST";
  request.url = client.endpoint();
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = sign_in_body(email, password, remember);
  const WebsiteReply reply = send_website_request(client, std::move(request));
  // The checks run from the outside in, and each relies on the one before: no head means a
  // transport problem, a status outside 2xx gets its own sentence, and only a whole 2xx body is
  // decoded.
  if (!reply.head) return fail(website_transport_message(*reply.failure, kActionSignIn));
  if (!reply.succeeded()) return fail(read_website_error(reply, kActionSignIn));
  if (!reply.body_complete()) return fail(std::string(kInvalidSignIn));
  auto envelope = decode_api_envelope(reply.body);
  if (!envelope) return fail(std::string(kInvalidSignIn));
  if (!envelope->success) return fail(website_refusal_text(envelope->error, "The website rejected the sign-in request."));
  if (!envelope->data) return fail("The website sign-in response did not include account data.");
  auto token = non_blank_token(envelope->data->token);
  if (!token) return fail("Website sign-in did not return a launcher session.");
  return std::move(*token);
}

}  // namespace

WebsiteSessionContext website_session_context(App& app) {
  return WebsiteSessionContext{
      app.website_session,
      WebsiteAccess{app.service(), app.settings<WebsiteTimeouts>().session},
      [&app](std::function<void()> work) { asio::post(app.task_pool(), std::move(work)); },
  };
}

std::optional<std::string> non_blank_token(const std::optional<std::string>& token) {
  // Trimming serves the blank test alone; a token with spaces around other text is returned
  // unchanged.
  if (!token || trim_unicode_space(*token).empty()) return std::nullopt;
  return token;
}

Result<WebsiteAccountSummary> website_login(const WebsiteSessionContext& context, std::string_view email,
                                            std::string_view password, bool remember) {
  std::uint64_t generation = 0;
  {
    auto state = context.state.value.lock();
    if (!state) return fail(unavailable());
    // Taking a new number makes restores and refreshes still under way stale. If this sign-in
    // takes 5 and a sign-out then raises the number to 6, the comparison further down fails and
    // the new token is dropped. The number rises even when the input is then refused.
    generation = ++(*state)->generation;
  }
  const std::string_view trimmed = trim_unicode_space(email);
  // The email is judged and sent trimmed, but the password is sent as typed, so one made of spaces
  // passes this check.
  if (trimmed.empty() || password.empty()) return fail("Enter your website email and password.");
  auto client = build_session_client(context.access);
  if (!client) return fail(prefixed("Could not prepare website sign-in: ", std::move(client.error())));

  auto token = request_sign_in(**client, trimmed, password, remember);
  if (!token) return fail(token.error());
  platform::CredentialStoreSession store;
  // The account is read before the session is adopted, so a token that cannot load an account does
  // not replace a working session. Each failure from here until the adoption also ends the new
  // token at the website.
  auto read = fetch_website_account(*token, **client, store);
  if (auto* expired = std::get_if<SessionExpired>(&read)) {
    (void)expired;
    revoke_dropped(context, *client, *token);
    return fail(std::string(kSessionExpired));
  }
  if (auto* failure = std::get_if<Failure>(&read)) {
    revoke_dropped(context, *client, *token);
    return fail(std::move(*failure));
  }
  WebsiteAccountSummary summary = std::move(std::get<WebsiteAccountSummary>(read));

  std::optional<WebsiteSession> replaced;
  {
    // Taken only after the network requests, so a slow website does not hold up other commands
    // waiting for their turn.
    const auto order = store.take_turn(context.state.saved_sign_in_order);
    {
      auto state = context.state.value.lock();
      if (!state) {
        revoke_dropped(context, *client, *token);
        return fail(unavailable());
      }
      if ((*state)->generation != generation) {
        revoke_dropped(context, *client, *token);
        return fail("Sign-in was cancelled because the account session changed.");
      }
      // The old session is moved out here and revoked after the locks are released, once the new
      // one is in place.
      replaced = std::exchange((*state)->session, WebsiteSession{*token, *client});
      (*state)->signed_out = false;
    }
    // Still in the order of session changes: a sign-out that follows this sign-in removes the
    // saved sign-in only after this store call.
    if (remember) {
      // The session is already active at this point, so a store failure becomes a warning and not
      // a failed sign-in. Without remember, an earlier saved entry is removed, since a later
      // restore would otherwise bring that session back.
      if (auto saved = save_website_credential(store, *token); !saved) {
        summary.warnings.push_back("You are signed in, but this session could not be remembered: " +
                                   saved.error().message);
      }
    } else if (auto removed = delete_saved_sign_in(store); !removed) {
      summary.warnings.push_back("You are signed in, but the previously saved session could not be removed: " +
                                 removed.error().message);
    }
  }
  // If the website handed out the same token again, revoking the replaced session would end the
  // new one too.
  if (replaced && replaced->token != *token) {
    revoke_dropped(context, std::static_pointer_cast<const SessionClient>(replaced->web_client), replaced->token);
  }
  return summary;
}

Result<std::optional<WebsiteAccountSummary>> restore_website_session(const WebsiteSessionContext& context) {
  std::uint64_t generation = 0;
  std::string token;
  platform::CredentialStoreSession store;
  {
    // The turn covers both the state check and the store read, so a sign-out cannot remove the
    // saved entry between them.
    const auto order = store.take_turn(context.state.saved_sign_in_order);
    {
      auto state = context.state.value.lock();
      if (!state) return fail(unavailable());
      // After a sign-out, or with a session in place, there is nothing to restore. That is an
      // empty success, and the generation stays as it was, so other commands are not disturbed.
      if ((*state)->signed_out || (*state)->session) return std::optional<WebsiteAccountSummary>();
      generation = ++(*state)->generation;
    }
    auto saved = load_saved_website_credential(store);
    if (!saved) return fail(saved.error());
    if (!*saved) return std::optional<WebsiteAccountSummary>();
    token = std::move(**saved);
  }
  auto client = build_session_client(context.access);
  if (!client) return fail(prefixed("Could not restore website sign-in: ", std::move(client.error())));

  auto read = fetch_website_account(token, **client, store);
  constexpr std::string_view kCancelled = "Saved sign-in was cancelled because the account session changed.";
  if (std::holds_alternative<SessionExpired>(read)) {
    return fail(expire_website_session(context, store, generation, kCancelled));
  }

  // This lock is held until the function returns, so no other command can change the session
  // between the comparison and the adoption of the token.
  auto state = context.state.value.lock();
  if (!state) return fail(unavailable());
  if ((*state)->generation != generation) {
    // The saved sign-in is still this token's home unless a sign-out or a newer sign-in has
    // replaced it since; a token kept nowhere is ended at the website.
    const bool kept = !(*state)->signed_out && (!(*state)->session || (*state)->session->token == token);
    if (!kept) revoke_dropped(context, *client, token);
    return fail(std::string(kCancelled));
  }
  // A failure other than 401 leaves the saved entry in place, so a later restore can try it again.
  if (auto* failure = std::get_if<Failure>(&read)) return fail(std::move(*failure));
  (*state)->session = WebsiteSession{token, *client};
  return std::optional<WebsiteAccountSummary>(std::move(std::get<WebsiteAccountSummary>(read)));
}

Result<WebsiteAccountSummary> refresh_website_account(const WebsiteSessionContext& context) {
  std::uint64_t generation = 0;
  std::string token;
  std::shared_ptr<const SessionClient> client;
  {
    auto state = context.state.value.lock();
    if (!state) return fail(unavailable());
    if (!(*state)->session) return fail("Sign in to your website account first.");
    // The generation is read but not raised, so two refreshes at once do not cancel each other.
    // Token and client are copied because the session may be replaced while the request runs
    // without the lock.
    generation = (*state)->generation;
    token = (*state)->session->token;
    client = std::static_pointer_cast<const SessionClient>((*state)->session->web_client);
  }
  platform::CredentialStoreSession store;
  auto read = fetch_website_account(token, *client, store);
  constexpr std::string_view kCancelled = "Account refresh was cancelled because the account session changed.";
  if (std::holds_alternative<SessionExpired>(read)) {
    return fail(expire_website_session(context, store, generation, kCancelled));
  }

  auto state = context.state.value.lock();
  if (!state) return fail(unavailable());
  // Compared before the failure is looked at, so an error that belongs to a replaced session is
  // reported as a cancellation.
  if ((*state)->generation != generation) return fail(std::string(kCancelled));
  if (auto* failure = std::get_if<Failure>(&read)) return fail(std::move(*failure));
  return std::move(std::get<WebsiteAccountSummary>(read));
}

Result<LogoutResult> website_logout(const WebsiteSessionContext& context) {
  LogoutResult result;
  std::optional<WebsiteSession> taken;
  platform::CredentialStoreSession store;
  {
    const auto order = store.take_turn(context.state.saved_sign_in_order);
    {
      auto state = context.state.value.lock();
      if (!state) return fail(unavailable());
      (*state)->generation += 1;
      (*state)->signed_out = true;
      // Local sign-out comes first and does not depend on the website. A restore still under way
      // then finds a changed generation with signed_out set, and revokes its own token.
      taken = std::exchange((*state)->session, std::nullopt);
    }
    if (auto removed = delete_saved_sign_in(store); !removed) {
      result.warnings.push_back("Signed out of this launcher, but the saved sign-in could not be removed: " +
                                removed.error().message);
    }
  }
  // With no session in memory there is no token to revoke here, yet the saved entry has still been
  // removed above.
  if (!taken) return result;
  // Runs directly, not through revoke_dropped, because its outcome is reported as a warning. Both
  // locks are released by now, so other commands need not wait for the website.
  if (auto problem = revoke_session(client_of(*taken), taken->token)) {
    result.warnings.push_back("Signed out locally. " + *problem);
  }
  return result;
}

}  // namespace velmoran
