/*
 * Imitates a website's session, realm-status and statistics routes with accounts and tokens held
 * in memory. Each request to those routes is logged first, then offered to the scripted replies,
 * and gets the normal answer only when none matches. One Website object, shared by the route
 * callbacks, keeps all of this under a single mutex. Scripted delays and holds sleep in pause(),
 * which gives the mutex up while waiting and watches counters that a reset or release raises. A
 * weak pointer to the newest site lets the shutdown end its waits.
 */
#include "website.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "keys/test_keys.hpp"

namespace velmoran::test_service {
namespace {

using Json = nlohmann::ordered_json;

// One queued answer that replaces the normal one for requests matching its path and, when given,
// its method.
struct ScriptedReply {
  std::string method;  // empty: any
  std::string path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  // When set, the full length is announced but at most this many bytes are sent; when empty, the
  // body is sent whole.
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall{0};
  // Held (before the head, or after `stall_after_bytes`) until a release or reset instead of
  // for `delay` or `stall`.
  bool hold = false;
  std::optional<int> times = 1;  // none: until reset
};

// The summary is returned to clients as it was given; the password is only compared at sign-in.
struct Account {
  std::string password;
  Json summary;
};

// One gameAccountId is a number and the other a string, so a client meets both forms.
Json demo_account() {
  return Json::parse(R"({"email":"demo@velmoran.test","displayName":"Demo Adventurer","silver":1250,"gold":40,)"
                     R"("gameAccounts":[{"gameAccountId":1001,"username":"demohero","onlineStatus":"offline","banned":false},)"
                     R"({"gameAccountId":"1002","username":"oldalt","onlineStatus":"offline","banned":true}]})");
}

const char* kRealmStatus = R"({"isOnline":true,"playersOnline":42,"accounts":128,"alliance":300,"horde":100})";
const char* kStats =
    R"({"data":{"totalUsers":96,"realmStatuses":[{"status":"Online","onlinePlayers":42,"isActive":true},)"
    R"({"status":"offline","onlinePlayers":0,"isActive":false}]}})";

class Website : public std::enable_shared_from_this<Website> {
 public:
  void handle(const httplib::Request& req, httplib::Response& res) {
    log(req);
    // The reply is taken out under the lock, but served without it, so a held reply does not block
    // other requests or the release it waits for.
    if (auto scripted = take_reply(req)) {
      serve_scripted(res, *scripted);
      return;
    }
    if (req.path == "/api/launcher/realm-status") return json_reply(res, 200, kRealmStatus);
    if (req.path == "/api/stats") return json_reply(res, 200, kStats);
    // sign_in() locks the mutex itself, so it has to be called before the lock below is taken.
    if (req.method == "POST") return sign_in(req, res);
    const auto token = bearer(req);
    std::lock_guard<std::mutex> held(mutex_);
    const auto owner = token ? tokens_.find(*token) : tokens_.end();
    if (owner == tokens_.end()) return json_reply(res, 401, R"({"success":false,"error":"Session expired."})");
    if (req.method == "DELETE") {
      // The token is copied to the revoked list before the erase, which would leave `owner`
      // pointing at nothing.
      revoked_.push_back(owner->first);
      tokens_.erase(owner);
      return json_reply(res, 200, R"({"success":true,"data":null})");
    }
    // The lookup cannot miss: accounts are removed only by a reset, which clears the tokens under
    // the same lock. The token is null because this request issues no new one.
    Json reply{{"success", true}, {"data", {{"account", accounts_.at(owner->second).summary}, {"token", nullptr}}}};
    json_reply(res, 200, reply.dump());
  }

  void control_reply(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    // Malformed JSON parses to a discarded value rather than throwing, so it fails the object test
    // and gets the 400 as well.
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      res.status = 400;
      res.set_content("Expected {\"path\", ...}\n", "text/plain");
      return;
    }
    ScriptedReply reply;
    reply.method = body.value("method", std::string());
    reply.path = body["path"].get<std::string>();
    reply.status = body.value("status", 200);
    reply.body = body.value("body", std::string());
    reply.content_type = body.value("contentType", std::string("application/json"));
    if (body.contains("headers") && body["headers"].is_object()) {
      for (const auto& [name, value] : body["headers"].items()) {
        // Headers whose value is not a string are skipped.
        if (value.is_string()) reply.headers.emplace_back(name, value.get<std::string>());
      }
    }
    reply.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    if (body.contains("stallAfterBytes")) reply.stall_after_bytes = body["stallAfterBytes"].get<std::size_t>();
    reply.stall = std::chrono::milliseconds(body.value("stallMs", 0));
    reply.hold = body.value("hold", false);
    const int times = body.value("times", 1);
    // Zero or a negative count means no limit: "times": 3 serves three requests, "times": 0 serves
    // them until a reset.
    reply.times = times > 0 ? std::optional<int>(times) : std::nullopt;
    std::lock_guard<std::mutex> held(mutex_);
    // Added at the end, and the search starts at the front, so of two replies for the same path
    // the older is used up first.
    replies_.push_back(std::move(reply));
    res.set_content("{}", "application/json");
  }

  void control_account(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body.contains("password") || !body.contains("account")) {
      res.status = 400;
      res.set_content("Expected {\"email\", \"password\", \"account\"}\n", "text/plain");
      return;
    }
    std::lock_guard<std::mutex> held(mutex_);
    // An existing address is overwritten, the demo account included, until a reset restores it.
    // Tokens already issued for the address stay valid and then show the new summary.
    accounts_[body["email"].get<std::string>()] = Account{body["password"].get<std::string>(), body["account"]};
    res.set_content("{}", "application/json");
  }

  void control_reset(httplib::Response& res) {
    std::lock_guard<std::mutex> held(mutex_);
    replies_.clear();
    accounts_.clear();
    // Has to follow the clear. Scripted "$TOKEN" replies issue tokens for the demo account, so it
    // must exist at all times.
    add_demo_account();
    tokens_.clear();
    issued_.clear();
    revoked_.clear();
    requests_ = Json::array();
    held_ = 0;
    // Raising the counter ends delays and holds alike; the replies that were waiting then carry on
    // with the content they had copied.
    resets_ += 1;
    wake_.notify_all();
    res.set_content("{}", "application/json");
  }

  // Lets every reply that is held back now go on; with `to_all`, also every later one (the
  // service is stopping).
  void release(bool to_all = false) {
    std::lock_guard<std::mutex> held(mutex_);
    // Ends holds only; a timed delay or stall runs on unless the service is stopping.
    releases_ += 1;
    // Never set back, so waits that begin after this return at once.
    if (to_all) stopping_ = true;
    wake_.notify_all();
  }

  void control_state(httplib::Response& res) {
    std::lock_guard<std::mutex> held(mutex_);
    Json state{{"requests", requests_}, {"issued", issued_}, {"revoked", revoked_}, {"held", held_}};
    res.set_content(state.dump(), "application/json");
  }

  Website() { add_demo_account(); }

 private:
  // Also called by the constructor, so a new site and a reset one start with the same account.
  void add_demo_account() { accounts_[kDemoEmail] = Account{kDemoPassword, demo_account()}; }

  static void json_reply(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

  static std::optional<std::string> bearer(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    // Searching backwards from position 0 tests only the start of the value. The match is
    // case-sensitive, and "Bearer abc" gives "abc".
    if (value.rfind("Bearer ", 0) != 0) return std::nullopt;
    return value.substr(7);
  }

  // A missing Authorization header is logged as null, which keeps it apart from one sent empty.
  void log(const httplib::Request& req) {
    Json entry{{"method", req.method},
               {"path", req.path},
               {"userAgent", req.get_header_value("User-Agent")},
               {"contentType", req.get_header_value("Content-Type")},
               {"authorization", req.has_header("Authorization") ? Json(req.get_header_value("Authorization")) : Json()},
               {"body", req.body}};
    std::lock_guard<std::mutex> held(mutex_);
    requests_.push_back(std::move(entry));
  }

  // A new token of the account; the caller holds the lock.
  std::string issue_token(const std::string& email) {
    std::string token = "tok-" + hex(random_bytes(16));
    // Only adds: earlier tokens of the same account stay valid until they are revoked or a reset
    // clears them.
    tokens_[token] = email;
    issued_.push_back(token);
    return token;
  }

  std::optional<ScriptedReply> take_reply(const httplib::Request& req) {
    std::lock_guard<std::mutex> held(mutex_);
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (it->path != req.path || (!it->method.empty() && it->method != req.method)) continue;
      // A copy is needed because the next line may erase the entry, and because the token
      // replacement must leave the queued body untouched for its later uses.
      ScriptedReply reply = *it;
      // With times 2, the first match leaves 1 and the second brings it to 0 and removes the
      // entry. An empty count is never lowered.
      if (it->times && --*it->times <= 0) replies_.erase(it);
      // Each "$TOKEN" gets a token of its own, and those work for session requests like any other.
      // The loop ends because the text put in does not contain the marker.
      for (auto at = reply.body.find("$TOKEN"); at != std::string::npos; at = reply.body.find("$TOKEN")) {
        reply.body.replace(at, 6, issue_token(kDemoEmail));
      }
      return reply;
    }
    return std::nullopt;
  }

  // Waits for `span`, or less when the service is reset; a hold waits for a release or reset
  // however long that takes.
  void pause(std::chrono::milliseconds span, bool hold) {
    std::unique_lock<std::mutex> held(mutex_);
    // The counters are noted under the lock, so a release ends only the holds already waiting; a
    // hold that begins later needs the next one.
    const std::uint64_t resets = resets_;
    const std::uint64_t releases = releases_;
    const auto ended = [&] { return stopping_ || resets_ != resets || (hold && releases_ != releases); };
    if (!hold) {
      wake_.wait_for(held, span, ended);
      return;
    }
    // Counted under the same lock that the wait gives up, so a test that sees this reply in "held"
    // can release it without the signal being missed. A release does not lower the count: two
    // replies held and let go still show 2.
    held_ += 1;
    wake_.wait(held, ended);
  }

  void serve_scripted(httplib::Response& res, const ScriptedReply& reply) {
    // Held back before anything of the reply is sent.
    if (reply.hold && !reply.stall_after_bytes) {
      pause({}, true);
    } else if (reply.delay.count() > 0) {
      pause(reply.delay, false);
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.stall_after_bytes) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider runs after this function has returned and the caller's reply is gone, so it
    // owns a shared copy of the body; `self` keeps the site alive in the same way.
    auto body = std::make_shared<std::string>(reply.body);
    // Limited to the body: asking for 100 bytes of a 40-byte body sends 40.
    const std::size_t sent = std::min(*reply.stall_after_bytes, body->size());
    auto self = shared_from_this();
    const auto stall = reply.stall;
    const bool hold = reply.hold;
    res.set_content_provider(body->size(), reply.content_type,
                             [self, body, sent, stall, hold](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < sent && !write_in_pieces(sink, body->data() + offset, sent - offset)) {
                                 return false;
                               }
                               // With no hold and a stall of zero this returns at once, and the
                               // connection is cut right after the first bytes.
                               self->pause(stall, hold);
                               return false;  // the body stays unfinished
                             });
  }

  void sign_in(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
        !body["password"].is_string()) {
      return json_reply(res, 422, R"({"success":false,"error":"Email and password are required."})");
    }
    std::lock_guard<std::mutex> held(mutex_);
    const auto account = accounts_.find(body["email"].get<std::string>());
    // An unknown address and a wrong password get the same answer.
    if (account == accounts_.end() || account->second.password != body["password"].get<std::string>()) {
      return json_reply(res, 401, R"({"success":false,"error":"Invalid email or password."})");
    }
    // The token is issued while the lock taken above is still held, as issue_token() requires.
    Json reply{{"success", true},
               {"data", {{"account", account->second.summary}, {"token", issue_token(account->first)}}},
               {"error", nullptr}};
    json_reply(res, 200, reply.dump());
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t resets_ = 0;
  std::uint64_t releases_ = 0;
  bool stopping_ = false;
  // Replies that reached their hold since the last reset (what they send first has been sent).
  std::uint64_t held_ = 0;
  std::deque<ScriptedReply> replies_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // token -> e-mail
  std::vector<std::string> issued_;
  std::vector<std::string> revoked_;
  // Starts as an array, so the state shows [] and not null before the first request.
  Json requests_ = Json::array();
};

// The site of the routes made last, for the shutdown to release its holds.
std::mutex g_site_mutex;
// Weak, so it does not keep a site alive once its routes are gone.
std::weak_ptr<Website> g_site;

}  // namespace

void end_website_holds() {
  std::lock_guard<std::mutex> held(g_site_mutex);
  // Takes the site's own mutex while g_site_mutex is held; code inside Website must not take them
  // in the opposite order.
  if (auto site = g_site.lock()) site->release(true);
}

std::vector<TestService::Route> website_routes() {
  // Must be owned by a shared_ptr, because serve_scripted() calls shared_from_this().
  auto site = std::make_shared<Website>();
  {
    std::lock_guard<std::mutex> held(g_site_mutex);
    g_site = site;
  }
  auto handle = [site](const httplib::Request& req, httplib::Response& res) { site->handle(req, res); };
  return {
      {"POST", R"(/api/launcher/session)", handle},
      {"GET", R"(/api/launcher/session)", handle},
      {"DELETE", R"(/api/launcher/session)", handle},
      {"GET", R"(/api/launcher/realm-status)", handle},
      {"GET", R"(/api/stats)", handle},
      {"POST", R"(/_control/website/reply)",
       [site](const httplib::Request& req, httplib::Response& res) { site->control_reply(req, res); }},
      {"POST", R"(/_control/website/account)",
       [site](const httplib::Request& req, httplib::Response& res) { site->control_account(req, res); }},
      {"POST", R"(/_control/website/reset)",
       [site](const httplib::Request&, httplib::Response& res) { site->control_reset(res); }},
      {"POST", R"(/_control/website/release)",
       [site](const httplib::Request&, httplib::Response& res) {
         // Without the argument only current holds are let go, and later ones wait again.
         site->release();
         res.set_content("{}", "application/json");
       }},
      {"GET", R"(/_control/website)", [site](const httplib::Request&, httplib::Response& res) { site->control_state(res); }},
  };
}

}  // namespace velmoran::test_service
