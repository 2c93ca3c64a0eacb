// Against the real Secret Service: the test program runs inside its own session bus with an
// unlocked keyring (tests/account/with_keyring.sh).
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "account/saved_credentials.hpp"
#include "platform/credential_store.hpp"

namespace velmoran {
namespace {

class SavedCredentials : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ASSERT_TRUE(delete_credential(kWebsiteCredentialService, kWebsiteCredentialUser));
    for (const char* name : {"HERO", "H\xc3\xa9RO", "H\xc3\x89RO"}) {
      ASSERT_TRUE(delete_credential(kGameAccountCredentialService, name));
    }
  }
  static std::optional<std::string> raw(std::string_view service, std::string_view user) {
    auto secret = platform::read_credential(service, user);
    EXPECT_TRUE(secret) << secret.error().description;
    return secret ? *secret : std::nullopt;
  }
};

TEST_F(SavedCredentials, SignInIsSavedReadAndDeleted) {
  auto none = load_saved_website_credential();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  const std::string token = "tok \"quoted\" back\\slash ";
  ASSERT_TRUE(save_website_credential(token));
  EXPECT_EQ(raw(kWebsiteCredentialService, kWebsiteCredentialUser),
            R"({"token":"tok \"quoted\" back\\slash "})");
  auto loaded = load_saved_website_credential();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, token);

  ASSERT_TRUE(save_website_credential("second"));
  EXPECT_EQ(*load_saved_website_credential(), "second");
  ASSERT_TRUE(delete_credential(kWebsiteCredentialService, kWebsiteCredentialUser));
  EXPECT_EQ(*load_saved_website_credential(), std::nullopt);
  // Deleting what is not there succeeds.
  EXPECT_TRUE(delete_credential(kWebsiteCredentialService, kWebsiteCredentialUser));
}

TEST_F(SavedCredentials, AnInvalidSavedSignInIsRemoved) {
  for (const char* secret : {"not json", "{}", R"({"token":5})", R"({"other":"x"})"}) {
    ASSERT_TRUE(platform::write_credential(kWebsiteCredentialService, kWebsiteCredentialUser, secret, "test"));
    EXPECT_EQ(load_saved_website_credential().error().message,
              "The saved website session was invalid and has been removed. Sign in again.")
        << secret;
    EXPECT_EQ(raw(kWebsiteCredentialService, kWebsiteCredentialUser), std::nullopt);
    EXPECT_EQ(*load_saved_website_credential(), std::nullopt);
  }
  // Other members are ignored; a blank token is returned for the caller to judge.
  ASSERT_TRUE(platform::write_credential(kWebsiteCredentialService, kWebsiteCredentialUser,
                                         R"({"token":" ","extra":1})", "test"));
  EXPECT_EQ(*load_saved_website_credential(), " ");
}

TEST_F(SavedCredentials, GamePasswordsShareOneEntryPerUpperCasedName) {
  ASSERT_TRUE(save_game_password("hero", "first"));
  ASSERT_TRUE(save_game_password("Hero", "second"));
  for (const char* name : {"hero", "Hero", "HERO"}) EXPECT_EQ(*read_saved_game_password(name), "second");
  EXPECT_EQ(raw(kGameAccountCredentialService, "HERO"), "second");
  // Only a to z change.
  ASSERT_TRUE(save_game_password("h\xc3\xa9ro", "accented"));
  EXPECT_EQ(*read_saved_game_password("H\xc3\xa9RO"), "accented");
  EXPECT_EQ(*read_saved_game_password("H\xc3\x89RO"), std::nullopt);
  ASSERT_TRUE(delete_game_password("HeRo"));
  EXPECT_EQ(*read_saved_game_password("hero"), std::nullopt);
  // A password is kept exactly, blanks included.
  ASSERT_TRUE(save_game_password("hero", "  p\"w\\ "));
  EXPECT_EQ(*read_saved_game_password("HERO"), "  p\"w\\ ");
}

TEST_F(SavedCredentials, ASecretThatIsNotTextAndTheSizeLimits) {
  ASSERT_TRUE(platform::write_credential(kGameAccountCredentialService, "HERO", "\xff\xfe\x00", "other program"));
  EXPECT_EQ(read_saved_game_password("hero").error().message, "Failed to read the saved game password: Data is not UTF-8 encoded");

  const std::string long_name(514, 'a');
  EXPECT_EQ(save_game_password(long_name, "x").error().message,
            "Windows Credential Manager is unavailable: Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(read_saved_game_password(long_name).error().message,
            "Windows Credential Manager is unavailable: Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(save_game_password(std::string(513, 'a'), "x"));
  EXPECT_TRUE(delete_game_password(std::string(513, 'a')));
  // 1,280 UTF-16 units fit; one more does not (an astral character takes two).
  EXPECT_TRUE(save_game_password("hero", std::string(1280, 'p')));
  EXPECT_EQ(save_game_password("hero", std::string(1279, 'p') + "\xf0\x9f\x98\x80").error().message,
            "Failed to save the game password: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*read_saved_game_password("hero"), std::string(1280, 'p'));
}

// Runs in a keyring of its own (it locks it for good).
TEST(LockedKeyring, IsUnavailableAndNeverPrompts) {
  ASSERT_TRUE(save_game_password("hero", "saved before the lock"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  const std::string locked = "Couldn't access platform secure storage: the default keyring is locked";
  EXPECT_EQ(save_website_credential("t").error().message, "Failed to save the website login: " + locked);
  EXPECT_EQ(load_saved_website_credential().error().message, "Failed to read the saved website login: " + locked);
  EXPECT_EQ(delete_credential(kWebsiteCredentialService, kWebsiteCredentialUser).error().message,
            "Failed to remove the saved credential: " + locked);
  EXPECT_EQ(read_saved_game_password("hero").error().message, "Failed to read the saved game password: " + locked);
  EXPECT_EQ(save_game_password("hero", "x").error().message, "Failed to save the game password: " + locked);
}

// The process that owns the Secret Service's name on the session bus.
pid_t secret_service_process() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return 0;
  }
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

// Stops a process (it takes every call and answers none, as a hung keyring does) and lets it go
// on again when the test ends, however it ends.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~StoppedProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// Runs in a keyring of its own (it stops the keyring's process). Each store call ends within the
// store's time limit as an unavailable store, also calls that wait behind another call, instead
// of waiting D-Bus's 25 s for every reply one after the other.
TEST(FrozenKeyring, EveryCallEndsWithinTheTimeLimitAsUnavailable) {
  ASSERT_TRUE(save_game_password("hero", "saved before the freeze"));
  const pid_t keyring = secret_service_process();
  ASSERT_GT(keyring, 0) << "no process owns the Secret Service's name";
  platform::set_credential_store_time_limit(std::chrono::milliseconds(500));
  {
    StoppedProcess frozen(keyring);
    ASSERT_TRUE(frozen.stopped());
    const std::string unanswered =
        "Couldn't access platform secure storage: the Secret Service did not answer within 500 milliseconds";
    struct Call {
      const char* name;
      std::function<std::string()> run;
      std::string expected;
    };
    const std::vector<Call> calls = {
        {"save sign-in", [] { return save_website_credential("t").error().message; },
         "Failed to save the website login: " + unanswered},
        {"load sign-in", [] { return load_saved_website_credential().error().message; },
         "Failed to read the saved website login: " + unanswered},
        {"delete", [] { return delete_credential(kWebsiteCredentialService, kWebsiteCredentialUser).error().message; },
         "Failed to remove the saved credential: " + unanswered},
        {"read password", [] { return read_saved_game_password("hero").error().message; },
         "Failed to read the saved game password: " + unanswered},
        {"save password", [] { return save_game_password("hero", "x").error().message; },
         "Failed to save the game password: " + unanswered},
    };
    // All at once: each waits behind the others for the store, within its own limit. Unbounded,
    // the last of them would end after five D-Bus time-outs, more than two minutes.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> answers;
    for (const Call& call : calls) answers.push_back(std::async(std::launch::async, call.run));
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(answers[i].get(), calls[i].expected) << calls[i].name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  // Once the keyring answers again, so does the store.
  platform::set_credential_store_time_limit(platform::kDefaultCredentialStoreTimeLimit);
  auto saved = read_saved_game_password("hero");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "saved before the freeze");
}

}  // namespace
}  // namespace velmoran
