// Against the real Secret Service: the test program runs inside its own session bus with an
// unlocked keyring (tests/account/with_keyring.sh).
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <string>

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

}  // namespace
}  // namespace velmoran
