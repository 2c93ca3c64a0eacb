// Against the real Secret Service: the test program runs inside its own session bus with an
// unlocked keyring (scripts/with-keyring).
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "account/saved_credentials.hpp"
#include "account_support.hpp"
#include "platform/credential_store.hpp"
#include "support/credential_limit.hpp"

namespace velmoran {
namespace {

class SavedCredentials : public ::testing::Test {
 protected:
  // Calls that answer are all one session's; none of them times out.
  platform::CredentialStoreSession store;

  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  void clear() {
    ASSERT_TRUE(delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser));
    for (const char* name : {"HERO", "H\xc3\xa9RO", "H\xc3\x89RO"}) {
      ASSERT_TRUE(delete_credential(store, kGameAccountCredentialService, name));
    }
  }
  std::optional<std::string> raw(std::string_view service, std::string_view user) {
    auto secret = platform::read_credential(store, service, user);
    EXPECT_TRUE(secret) << secret.error().description;
    return secret ? *secret : std::nullopt;
  }
};

TEST_F(SavedCredentials, SignInIsSavedReadAndDeleted) {
  auto none = load_saved_website_credential(store);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  const std::string token = "tok \"quoted\" back\\slash ";
  ASSERT_TRUE(save_website_credential(store, token));
  EXPECT_EQ(raw(kWebsiteCredentialService, kWebsiteCredentialUser),
            R"({"token":"tok \"quoted\" back\\slash "})");
  auto loaded = load_saved_website_credential(store);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, token);

  ASSERT_TRUE(save_website_credential(store, "second"));
  EXPECT_EQ(*load_saved_website_credential(store), "second");
  ASSERT_TRUE(delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser));
  EXPECT_EQ(*load_saved_website_credential(store), std::nullopt);
  // Deleting what is not there succeeds.
  EXPECT_TRUE(delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser));
}

TEST_F(SavedCredentials, AnInvalidSavedSignInIsRemoved) {
  for (const char* secret : {"not json", "{}", R"({"token":5})", R"({"other":"x"})"}) {
    ASSERT_TRUE(platform::write_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser, secret, "test"));
    EXPECT_EQ(load_saved_website_credential(store).error().message,
              "The saved website session was invalid and has been removed. Sign in again.")
        << secret;
    EXPECT_EQ(raw(kWebsiteCredentialService, kWebsiteCredentialUser), std::nullopt);
    EXPECT_EQ(*load_saved_website_credential(store), std::nullopt);
  }
  // Other members are ignored; a blank token is returned for the caller to judge.
  ASSERT_TRUE(platform::write_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser,
                                         R"({"token":" ","extra":1})", "test"));
  EXPECT_EQ(*load_saved_website_credential(store), " ");
}

TEST_F(SavedCredentials, GamePasswordsShareOneEntryPerUpperCasedName) {
  ASSERT_TRUE(save_game_password(store, "hero", "first"));
  ASSERT_TRUE(save_game_password(store, "Hero", "second"));
  for (const char* name : {"hero", "Hero", "HERO"}) EXPECT_EQ(*read_saved_game_password(store, name), "second");
  EXPECT_EQ(raw(kGameAccountCredentialService, "HERO"), "second");
  // Only a to z change.
  ASSERT_TRUE(save_game_password(store, "h\xc3\xa9ro", "accented"));
  EXPECT_EQ(*read_saved_game_password(store, "H\xc3\xa9RO"), "accented");
  EXPECT_EQ(*read_saved_game_password(store, "H\xc3\x89RO"), std::nullopt);
  ASSERT_TRUE(delete_game_password(store, "HeRo"));
  EXPECT_EQ(*read_saved_game_password(store, "hero"), std::nullopt);
  // A password is kept exactly, blanks included.
  ASSERT_TRUE(save_game_password(store, "hero", "  p\"w\\ "));
  EXPECT_EQ(*read_saved_game_password(store, "HERO"), "  p\"w\\ ");
}

// A name the store would hold as another (its beginning up to a NUL, or its text with bad bytes
// replaced) never reads, replaces or removes that other name's password.
TEST_F(SavedCredentials, ANameTheStoreCannotHoldExactlyHasNoSavedPasswordAndCannotBeSaved) {
  using namespace std::string_literals;
  const std::string refused =
      "Failed to save the game password: the credential store cannot hold a password under exactly this account "
      "name; clear \"Save password when launching\" to start the game without saving it.";
  struct Case {
    const char* why;
    std::string name;
    std::string taken_for;  // the name it would be held as
  };
  const Case cases[] = {
      {"a NUL inside", "hero\0evil"s, "hero"},
      {"a NUL at the end", "hero\0"s, "hero"},
      {"a NUL first", "\0hero"s, ""},
      {"a byte that starts no character", "hero\xff", "hero\xef\xbf\xbd"},
      {"a character cut short", "hero\xc3", "hero\xef\xbf\xbd"},
      {"an encoded surrogate", "hero\xed\xa0\x80", "hero\xef\xbf\xbd"},
      {"an overlong NUL", "hero\xc0\x80", "hero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(save_game_password(store, c.taken_for, "the other account's"));
    auto saved = read_saved_game_password(store, c.name);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_EQ(raw(kGameAccountCredentialService, game_password_user(c.name)), std::nullopt);

    auto save = save_game_password(store, c.name, "mine");
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().message, refused);
    EXPECT_TRUE(delete_game_password(store, c.name));
    EXPECT_EQ(*read_saved_game_password(store, c.taken_for), "the other account's");
    ASSERT_TRUE(delete_game_password(store, c.taken_for));
    // Nothing of the refused name was stored under any name.
    EXPECT_EQ(*read_saved_game_password(store, c.taken_for), std::nullopt);
  }
}

TEST_F(SavedCredentials, ASecretThatIsNotTextAndTheSizeLimits) {
  ASSERT_TRUE(platform::write_credential(store, kGameAccountCredentialService, "HERO", "\xff\xfe\x00", "other program"));
  EXPECT_EQ(read_saved_game_password(store, "hero").error().message, "Failed to read the saved game password: Data is not UTF-8 encoded");

  const std::string long_name(514, 'a');
  EXPECT_EQ(save_game_password(store, long_name, "x").error().message,
            "Windows Credential Manager is unavailable: Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(read_saved_game_password(store, long_name).error().message,
            "Windows Credential Manager is unavailable: Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(save_game_password(store, std::string(513, 'a'), "x"));
  EXPECT_TRUE(delete_game_password(store, std::string(513, 'a')));
  // 1,280 UTF-16 units fit; one more does not (an astral character takes two).
  EXPECT_TRUE(save_game_password(store, "hero", std::string(1280, 'p')));
  EXPECT_EQ(save_game_password(store, "hero", std::string(1279, 'p') + "\xf0\x9f\x98\x80").error().message,
            "Failed to save the game password: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*read_saved_game_password(store, "hero"), std::string(1280, 'p'));
}

// Runs in a keyring of its own (it locks it for good).
TEST(LockedKeyring, IsUnavailableAndNeverPrompts) {
  // A locked store answers at once: one session's calls all ask it.
  platform::CredentialStoreSession store;
  ASSERT_TRUE(save_game_password(store, "hero", "saved before the lock"));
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
  EXPECT_EQ(save_website_credential(store, "t").error().message, "Failed to save the website login: " + locked);
  EXPECT_EQ(load_saved_website_credential(store).error().message, "Failed to read the saved website login: " + locked);
  EXPECT_EQ(delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser).error().message,
            "Failed to remove the saved credential: " + locked);
  EXPECT_EQ(read_saved_game_password(store, "hero").error().message, "Failed to read the saved game password: " + locked);
  EXPECT_EQ(save_game_password(store, "hero", "x").error().message, "Failed to save the game password: " + locked);
}

using testing::FrozenKeyring;

// Each store call ends within the store's time limit as an unavailable store, also calls that
// wait behind another call, instead of waiting D-Bus's 25 s for every reply one after the other.
TEST_F(FrozenKeyring, EveryCallEndsWithinTheTimeLimitAsUnavailable) {
  {
    platform::CredentialStoreSession store;
    ASSERT_TRUE(save_game_password(store, "hero", "saved before the freeze"));
  }
  {
    testing::ShortCredentialStoreLimit limit(std::chrono::milliseconds(500));
    freeze();
    const std::string unanswered =
        "Couldn't access platform secure storage: the Secret Service did not answer within 500 milliseconds";
    // Each call is a command of its own, with a session of its own.
    struct Call {
      const char* name;
      std::function<std::string(platform::CredentialStoreSession&)> run;
      std::string expected;
    };
    const std::vector<Call> calls = {
        {"save sign-in", [](auto& store) { return save_website_credential(store, "t").error().message; },
         "Failed to save the website login: " + unanswered},
        {"load sign-in", [](auto& store) { return load_saved_website_credential(store).error().message; },
         "Failed to read the saved website login: " + unanswered},
        {"delete",
         [](auto& store) {
           return delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser).error().message;
         },
         "Failed to remove the saved credential: " + unanswered},
        {"read password", [](auto& store) { return read_saved_game_password(store, "hero").error().message; },
         "Failed to read the saved game password: " + unanswered},
        {"save password", [](auto& store) { return save_game_password(store, "hero", "x").error().message; },
         "Failed to save the game password: " + unanswered},
    };
    // All at once: each waits behind the others for the store, within its own limit. Unbounded,
    // the last of them would end after five D-Bus time-outs, more than two minutes.
    const auto started = std::chrono::steady_clock::now();
    const auto before = platform::credential_store_time_outs();
    std::vector<std::future<std::string>> answers;
    for (const Call& call : calls) {
      answers.push_back(std::async(std::launch::async, [&call] {
        platform::CredentialStoreSession store;
        return call.run(store);
      }));
    }
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(answers[i].get(), calls[i].expected) << calls[i].name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Sessions are apart: each command waited for its own first call.
    EXPECT_EQ(platform::credential_store_time_outs().waited - before.waited, calls.size());
    thaw();
  }
  // Once the keyring answers again, so does the next command's store.
  platform::CredentialStoreSession store;
  auto saved = read_saved_game_password(store, "hero");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "saved before the freeze");
}

}  // namespace
}  // namespace velmoran
