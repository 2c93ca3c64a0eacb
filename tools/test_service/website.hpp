#pragma once
// The website part of the test service: the launcher session interface with test accounts,
// issued and revoked tokens, the realm-status and statistics documents, and replies that tests
// script (any status or body, a reply held back before its head, a body that stalls halfway).
//
//   POST   /api/launcher/session       {"email","password","remember"}: 200 with a new token, or 401
//   GET    /api/launcher/session       Authorization: Bearer <token>: the account, or 401
//   DELETE /api/launcher/session       Authorization: Bearer <token>: revokes it, or 401
//   GET    /api/launcher/realm-status  the realm-status document
//   GET    /api/stats                  the public statistics document
//   POST   /_control/website/reply     {"method"?, "path", "status"?, "body"?, "contentType"?,
//                                       "delayMs"?, "stallAfterBytes"?, "stallMs"?, "hold"?, "times"?}:
//                                      the next matching request(s) get this reply instead; "$TOKEN"
//                                      in the body becomes a newly issued token of the demo account;
//                                      with "hold": true the reply waits (before its head, or after
//                                      stallAfterBytes) until a release or reset, however long
//   POST   /_control/website/release   every reply held now goes on (a stalled body ends unfinished)
//   POST   /_control/website/account   {"email","password","account"}: adds a test account
//   POST   /_control/website/reset     scripted replies, extra accounts, tokens and the log cleared
//   GET    /_control/website           {"requests": [...], "issued": [...], "revoked": [...], "held": n}:
//                                      n replies reached their hold since the reset
//
// The demo account is demo@velmoran.test with the password velmoran-demo.
#include <vector>

#include "service.hpp"

namespace velmoran::test_service {

inline constexpr const char* kDemoEmail = "demo@velmoran.test";
inline constexpr const char* kDemoPassword = "velmoran-demo";

// The routes, sharing one website state for as long as any of them lives.
std::vector<TestService::Route> website_routes();

// Lets every held reply go on, now and later; the service is stopping.
void end_website_holds();

}  // namespace velmoran::test_service
