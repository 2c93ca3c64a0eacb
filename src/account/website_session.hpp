#pragma once
// The four website session commands over the one WebsiteSessionState: sign in (and remember the
// session on request), take up a remembered session, read the account again, sign out. They
// overlap freely; the generation counter decides whether a reply that comes back still belongs
// to the current session. No lock is held while a request runs, and the credential store is
// never called while the state's lock is held: the store calls are ordered by the state's
// saved-sign-in order lock instead, so a slow store call holds up no other command's state.
// Each command's store calls share one store session, and waiting for the order lock is part of
// the store call it precedes: a command waits out the store's time limit at most once. When the
// lock is not had in time, the command still changes the state and its store calls fail at
// once; a store call left out cannot come out of order.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/website_account.hpp"
#include "app/app.hpp"
#include "app/shared_state.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

struct WebsiteSessionContext {
  WebsiteSessionState& state;
  WebsiteAccess access;
  // Runs best-effort work (revoking a token the launcher drops) so that no answer waits for it;
  // empty: the work runs at once on the calling thread.
  std::function<void(std::function<void()>)> in_background;
};

// The context of the launcher's own state, website and time-out; dropped tokens are revoked on
// the command pool.
WebsiteSessionContext website_session_context(App& app);

Result<WebsiteAccountSummary> website_login(const WebsiteSessionContext& context, std::string_view email,
                                            std::string_view password, bool remember);
// None when there is nothing to restore (nothing saved, signed out in this run, or a session
// already open).
Result<std::optional<WebsiteAccountSummary>> restore_website_session(const WebsiteSessionContext& context);
Result<WebsiteAccountSummary> refresh_website_account(const WebsiteSessionContext& context);
Result<LogoutResult> website_logout(const WebsiteSessionContext& context);

// The text unchanged when it is present and not blank; none otherwise.
std::optional<std::string> non_blank_token(const std::optional<std::string>& token);

}  // namespace velmoran
