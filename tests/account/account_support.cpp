/*
 * Gives the account tests one local website service, started by the first suite that needs it and
 * stopped after the last. Before each test the service is reset and the saved credentials are
 * deleted, so tests share the process but not its state. Tests steer the service through its
 * control paths, by scripting replies or adding accounts, and read back what it saw with
 * website(). Time-outs can run on a clock moved by hand, and the keyring process can be paused to
 * imitate a store that does not answer.
 */
#include "account_support.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <thread>

#include "account/saved_credentials.hpp"
#include "platform/credential_store.hpp"
#include "support/credential_limit.hpp"
#include "support/scratch.hpp"

namespace velmoran::testing {

namespace {

std::unique_ptr<ScratchFolder> g_root;
std::unique_ptr<ServiceProcess> g_service;

// The service is shared by every suite and stopped once all have run, while the program's HTTP
// and TLS libraries still stand (a static left for the exit handlers would talk to the service
// after OpenSSL has been cleaned up). Every store session of the program, those made before a
// test's own SetUp too, has the healthy limit unless a test shortens it.
class SharedServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { use_healthy_credential_store_limit(); }
  void TearDown() override {
    // The service was given the folder's path, so it stops before the folder goes.
    g_service.reset();
    g_root.reset();
  }
};
// Registration happens during static initialization, before the tests run. GoogleTest owns the
// object and deletes it, so nothing here may.
[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SharedServiceEnvironment);

void clear_saved_credentials() {
  platform::CredentialStoreSession store;
  (void)delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser);
  // A test that saves a game password under another name must add it here, or the entry outlives
  // the test. The names are upper case in ASCII letters only: the accented letter stays lower
  // case.
  for (const char* name : {"DEMOHERO", "OLDALT", "HERO", "H\xc3\xa9RO"}) {
    (void)delete_credential(store, kGameAccountCredentialService, name);
  }
}

// The process that owns the Secret Service's name on the session bus, or 0.
pid_t secret_service_process() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  // The question goes to the bus itself, not to the keyring, so a stopped keyring cannot delay it.
  // A name without an owner comes back as an error, hence 0. The reply type is checked by the
  // call, which makes the unpacking below sound.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace

// Thawing comes first because the base tear-down deletes credentials, which needs a keyring that
// answers and the healthy limit.
void FrozenKeyring::TearDown() {
  thaw();
  use_healthy_credential_store_limit();
  WebsiteTest::TearDown();
}

void FrozenKeyring::freeze() {
  ASSERT_EQ(stopped_pid_, 0) << "the keyring is frozen already";
  const pid_t keyring = secret_service_process();
  // A pid of 0 must not reach kill, which would then stop the test program's own process group.
  ASSERT_GT(keyring, 0) << "no process owns the Secret Service's name";
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  // Recorded only once the signal was sent, so thaw never resumes a process that was not stopped
  // here.
  stopped_pid_ = keyring;
}

void FrozenKeyring::thaw() {
  // Makes a second thaw harmless, so a test may thaw by itself before the tear-down does.
  if (stopped_pid_ == 0) return;
  ::kill(stopped_pid_, SIGCONT);
  stopped_pid_ = 0;
}

void WebsiteTest::SetUpTestSuite() {
  if (g_service) return;
  g_root = std::make_unique<ScratchFolder>();
  g_service = std::make_unique<ServiceProcess>(g_root->path());
}

// Left empty on purpose: the service stays up for the next suite.
void WebsiteTest::TearDownTestSuite() {}

ServiceProcess& WebsiteTest::service() { return *g_service; }

void WebsiteTest::SetUp() {
  // A fatal failure here makes GoogleTest skip the test body, so tests may use the service
  // unchecked.
  ASSERT_TRUE(g_service && g_service->started());
  ASSERT_EQ(g_service->control("website/reset"), 200);
  clear_saved_credentials();
}

void WebsiteTest::TearDown() { clear_saved_credentials(); }

WebsiteAccess WebsiteTest::access(std::chrono::milliseconds timeout) const {
  return WebsiteAccess{settings(), timeout};
}

std::shared_ptr<const SessionClient> WebsiteTest::session_client(std::chrono::milliseconds timeout) const {
  auto client = build_session_client(access(timeout));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

WebsiteSessionContext WebsiteTest::context(WebsiteSessionState& state, std::chrono::milliseconds timeout) const {
  return WebsiteSessionContext{state, access(timeout), {}};
}

// The limit is measured on the test's clock, so it runs out when a test advances that clock, not
// when real time passes.
WebsiteAccess WebsiteTest::access_on_request_clock() const {
  return WebsiteAccess{settings(), hang_bound(), request_clock_reader()};
}

WebsiteSessionContext WebsiteTest::context_on_request_clock(WebsiteSessionState& state) const {
  return WebsiteSessionContext{state, access_on_request_clock(), {}};
}

std::function<SteadyClock::time_point()> WebsiteTest::request_clock_reader() const {
  // The pointer is copied into the lambda, so the reader does not depend on the fixture object.
  return [clock = request_clock] { return clock->now(); };
}

// Waits until the website holds at least the given number of replies, then moves the clock past
// the limit.
void WebsiteTest::pass_the_time_out(std::uint64_t held) {
  ASSERT_TRUE(eventually([&] {
    const nlohmann::json seen = website();
    return seen.is_object() && seen["held"].get<std::uint64_t>() >= held;
  })) << "the website never held the reply";
  // Two further looks, say from 7 to 9, show that the client is waiting on the clock before it
  // jumps. A start time taken after the jump would move the deadline along with it.
  const std::uint64_t looked = request_clock->looks();
  ASSERT_TRUE(eventually([&] { return request_clock->looks() >= looked + 2; })) << "the client never looked at its clock";
  request_clock->advance(hang_bound() + std::chrono::seconds(1));
}

void WebsiteTest::release_held_replies() { ASSERT_EQ(service().control("website/release"), 200); }

void WebsiteTest::script(nlohmann::json reply) { ASSERT_EQ(service().control("website/reply", reply), 200); }

void WebsiteTest::script_session(const std::string& method, int status, const std::string& body,
                                 nlohmann::json extra) {
  // Set after the caller's extra fields, so these four win over equal keys in it.
  extra["method"] = method;
  extra["path"] = "/api/launcher/session";
  extra["status"] = status;
  extra["body"] = body;
  script(extra);
}

void WebsiteTest::add_website_account(const std::string& email, const std::string& password,
                                      const nlohmann::json& account) {
  ASSERT_EQ(service().control("website/account", {{"email", email}, {"password", password}, {"account", account}}),
            200);
}

// A failed request gives JSON null and an unreadable body gives a discarded value, so callers that
// poll should test is_object first.
nlohmann::json WebsiteTest::website() {
  HttpRequest request;
  request.url = settings().service_url + "/_control/website";
  auto response = testing::fetch_text(service().client(), request);
  if (!response) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

bool WebsiteTest::revoked_eventually(const std::string& token) {
  // Asks the website afresh each round, so a revocation that arrives late still counts.
  return testing::eventually([&] {
    const nlohmann::json seen = website();
    for (const auto& revoked : seen["revoked"]) {
      if (revoked == token) return true;
    }
    return false;
  });
}

std::string demo_account_json() {
  // One game account id is a number and the other a string, so a reply built from this exercises
  // both forms.
  return R"({"email":"demo@velmoran.test","displayName":"Demo Adventurer","silver":1250,"gold":40,)"
         R"("gameAccounts":[{"gameAccountId":1001,"username":"demohero","onlineStatus":"offline","banned":false},)"
         R"({"gameAccountId":"1002","username":"oldalt","onlineStatus":"offline","banned":true}]})";
}

nlohmann::json account_with_game_accounts(const std::string& email, const std::vector<std::string>& usernames) {
  // Starting from an explicit array makes an empty name list an empty array instead of null. Two
  // names get the numeric ids 2001 and 2002.
  nlohmann::json game_accounts = nlohmann::json::array();
  for (std::size_t i = 0; i < usernames.size(); ++i) {
    game_accounts.push_back(
        {{"gameAccountId", 2001 + i}, {"username", usernames[i]}, {"onlineStatus", "offline"}, {"banned", false}});
  }
  return nlohmann::json{{"email", email},
                        {"displayName", "Test Adventurer"},
                        {"silver", 0},
                        {"gold", 0},
                        {"gameAccounts", game_accounts}};
}

std::string WebsiteTest::sign_in_reply_with_token(const std::string& token_json) {
  // The token is pasted in as raw JSON, so a string needs its own quotes, and a test can equally
  // send null or a number.
  return R"({"success":true,"data":{"account":)" + demo_account_json() + R"(,"token":)" + token_json + "}}";
}

}  // namespace velmoran::testing
