/*
 * Checks the decoders for replies and documents that arrive as JSON text: realm status,
 * statistics, file lists, the version file, the signed envelope and the session reply. Unlike a
 * tree, text has positions, so refusals end in a line and column. Tests about wording alone cut
 * that ending off with head_of, and the others compare the whole message to pin the position too.
 * Accepted input is compared with a complete record, which also shows what absent keys turn into.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode_test_support.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using testing::refusal;

// Without a position in the message, find gives npos and substr returns the whole text, so "ok"
// comes through unchanged.
std::string head_of(const std::string& message) { return message.substr(0, message.find(" at line ")); }

// A field answers to several exact spellings, and other keys are ignored. In the third row
// players_online is not one of the spellings, so 12 is dropped and only online is set; likewise
// "Online" with a capital is skipped. Null counts as absent, and a short array leaves the
// remaining fields empty.
TEST(RealmStatusReply, AcceptsEveryKeyNameOfAField) {
  const struct {
    const char* text;
    RealmStatusFile expected;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"isOnline":true,"players_online":12})", {.online = true}},
      {R"({"online":null,"status":null,"totalAccounts":null,"totalCharacters":null,"totalWebsiteAccounts":null,)"
       R"("allianceCharacters":null,"hordeCharacters":null,"onlinePlayers":null})",
       {}},
      {R"({"online":false,"status":"Online","accounts":1,"characters":2,"totalUsers":3,"alliance":4,"horde":5,"playersOnline":6})",
       {false, "Online", 1, 2, 3, 4, 5, 6}},
      {R"({"total_accounts":1,"total_characters":2,"websiteAccounts":3,"alliance_count":4,"horde_count":5,"online_players":6})",
       {std::nullopt, std::nullopt, 1, 2, 3, 4, 5, 6}},
      {R"({"total_website_accounts":9,"Online":true})", {.total_website_accounts = 9}},
      {R"([true,"up",1])", {true, "up", 1}},
  };
  for (const auto& c : cases) {
    const auto data = decode_realm_status_file(c.text);
    ASSERT_TRUE(data) << c.text << ": " << data.error();
    EXPECT_EQ(*data, c.expected) << c.text;
  }
}

// Two spellings of one field count as a duplicate, reported under its main name: accounts with
// total_accounts gives totalAccounts. The record has eight fields, so the ninth element of the
// last row is met where the array should close.
TEST(RealmStatusReply, Refusals) {
  const struct {
    const char* text;
    const char* head;
  } cases[] = {
      {R"({"online":true,"isOnline":true})", "duplicate field `online`"},
      {R"({"accounts":1,"total_accounts":2})", "duplicate field `totalAccounts`"},
      {R"({"totalUsers":1,"websiteAccounts":2})", "duplicate field `totalWebsiteAccounts`"},
      {R"({"onlinePlayers":"12"})", "invalid type: string \"12\", expected u64"},
      {R"({"onlinePlayers":12.0})", "invalid type: floating point `12.0`, expected u64"},
      {R"({"online":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"([true,"up",1,2,3,4,5,6,7])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(head_of(refusal(decode_realm_status_file(c.text))), c.head) << c.text;
}

// An absent key gives an empty text, 0, false or an empty list, but an explicit null for such a
// field is refused. totalUsers is optional and does take null, as the row with the array form
// shows.
TEST(StatisticsReply, DefaultsReplaceAbsentKeysOnly) {
  const struct {
    const char* text;
    PublicStatsResponse expected;
  } cases[] = {
      {"{}", {}},
      {R"({"data":{}})", {}},
      {R"({"data":{"totalUsers":40,"realmStatuses":[{"status":"online","onlinePlayers":3,"isActive":true},{}]}})",
       {{40, {{"online", 3, true}, {"", 0, false}}}}},
      {R"({"data":[null,[["offline"]]]})", {{std::nullopt, {{"offline", 0, false}}}}},
  };
  for (const auto& c : cases) {
    const auto stats = decode_public_stats_response(c.text);
    ASSERT_TRUE(stats) << c.text << ": " << stats.error();
    EXPECT_EQ(*stats, c.expected) << c.text;
  }
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"data":null})", "invalid type: null, expected struct PublicStatsData at line 1 column 12"},
      {R"({"data":{"realmStatuses":null}})", "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"data":{"realmStatuses":[{"status":null}]}})", "invalid type: null, expected a string at line 1 column 40"},
      {R"({"data":{"realmStatuses":[{"isActive":null}]}})", "invalid type: null, expected a boolean at line 1 column 42"},
  };
  // Whole messages are compared because the column matters: in {"data":null} the word null fills
  // columns 9 to 12, and the refusal points at its last letter.
  for (const auto& c : refused) EXPECT_EQ(refusal(decode_public_stats_response(c.text)), c.message) << c.text;
}

// Both lists and all six fields of an entry have to be present, though an unknown key such as x is
// ignored. An entry may also be an array in field order, and the hash keeps the case it was
// written in.
TEST(HostedFileList, EntriesAreStrict) {
  const auto list = decode_list_distribution_result(
      R"({"gameFiles":[{"name":"a.MPQ","path":"Data/a.MPQ","size":1024,"modified":"2024","hash":"AB","fileType":"archive","x":1}],)"
      R"("updates":[["u","Data/u.MPQ",0,"m","cd","update"]]})");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->game_files, (std::vector<FileEntry>{{"a.MPQ", "Data/a.MPQ", 1024, "2024", "AB", "archive"}}));
  EXPECT_EQ(list->updates, (std::vector<FileEntry>{{"u", "Data/u.MPQ", 0, "m", "cd", "update"}}));
  // Writing the list and reading it back must lose nothing, whichever form each entry first had.
  const auto round_trip = decode_list_distribution_result(to_json(*list));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, *list);

  const struct {
    const char* text;
    const char* head;
  } refused[] = {
      {R"({"gameFiles":[{"name":"a","path":"p","size":1024.0,"modified":"m","hash":"h","fileType":"t"}],"updates":[]})",
       "invalid type: floating point `1024.0`, expected u64"},
      {R"({"gameFiles":[{"name":"a","path":"p","size":1,"modified":"m","hash":"h"}],"updates":[]})",
       "missing field `fileType`"},
      {R"({"gameFiles":[]})", "missing field `updates`"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(head_of(refusal(decode_list_distribution_result(c.text))), c.head) << c.text;
  }
}

// The payload and signature are kept as the text received, and writing the envelope gives back the
// same bytes in the same key order.
TEST(HostedDocuments, VersionFileAndEnvelope) {
  const auto version = decode_version_file(R"({"version":"18414.3"})");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->version, "18414.3");
  EXPECT_EQ(refusal(decode_version_file("{}")), "missing field `version` at line 1 column 2");

  const auto envelope = decode_signed_manifest_envelope(R"({"format":2,"payload":"e30=","signature":"00"})");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(*envelope, (SignedManifestEnvelope{2, "e30=", "00"}));
  EXPECT_EQ(to_json(*envelope), R"({"format":2,"payload":"e30=","signature":"00"})");
  // format is an 8-bit count, so 256 is the first value past its range. The digits fill columns 11
  // to 13, and the refusal points at the last of them.
  EXPECT_EQ(refusal(decode_signed_manifest_envelope(R"({"format":256,"payload":"","signature":""})")),
            "invalid value: integer `256`, expected u8 at line 1 column 13");
}

// Splices the given JSON in, unescaped, as the only game account of an otherwise valid reply.
// Callers can therefore pass a broken value and know that any fault comes from it.
std::string session_reply(const std::string& game_account) {
  return R"({"success":true,"data":{"account":{"email":"e@x","displayName":"D","silver":1,"gold":2,"gameAccounts":[)" +
         game_account + "]},\"token\":\"tok\"}}";
}

// success is the only key the envelope requires, and null data reads as no data. Within data the
// account is required but the token is not.
TEST(SessionReply, EnvelopeAndAccount) {
  const auto no_data = decode_api_envelope(R"({"success":true,"data":null})");
  ASSERT_TRUE(no_data);
  EXPECT_EQ(*no_data, (ApiEnvelope{true, std::nullopt, std::nullopt}));

  const auto failed = decode_api_envelope(R"({"success":false,"error":"Wrong password."})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "Wrong password.");

  const auto no_token = decode_api_envelope(
      R"({"success":true,"data":{"account":{"email":"e","displayName":"d","silver":0,"gold":0,"gameAccounts":[]}}})");
  ASSERT_TRUE(no_token) << no_token.error();
  EXPECT_FALSE(no_token->data->token);
  EXPECT_TRUE(no_token->data->account.warnings.empty());

  const auto full = decode_api_envelope(session_reply(R"({"gameAccountId":"7","username":"u","onlineStatus":"Online","banned":false})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->data->token, "tok");
  // at throws on an empty list, so a lost account fails the test instead of reading out of bounds.
  EXPECT_EQ(full->data->account.game_accounts.at(0).saved_password, std::nullopt);

  const struct {
    std::string text;
    const char* head;
  } refused[] = {
      {R"({"success":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"data":null})", "missing field `success`"},
      {R"({"success":true,"data":{"token":"t"}})", "missing field `account`"},
      {R"({"success":true,"data":{"account":{"email":"e","displayName":"d","silver":-5,"gold":0,"gameAccounts":[]}}})",
       "invalid value: integer `-5`, expected u64"},
      {session_reply(R"({"gameAccountId":1,"username":"u","onlineStatus":"o"})"), "missing field `banned`"},
  };
  for (const auto& c : refused) EXPECT_EQ(head_of(refusal(decode_api_envelope(c.text))), c.head) << c.text;
}

// A number becomes its decimal text, and a text is kept as it stands, so "007" keeps its zeros.
// The number has to be an integer that fits u64: 4e1 is refused although it equals 40, and so are
// -0 and 18446744073709551616.
TEST(SessionReply, GameAccountIdIsANumberOrText) {
  const struct {
    const char* id;
    const char* text;  // null: refused
  } cases[] = {
      {"42", "42"},
      {"\"42\"", "42"},
      {"\"007\"", "007"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", nullptr},
      {"42.5", nullptr},
      {"4e1", nullptr},
      {"18446744073709551616", nullptr},
      {"-0", nullptr},
      {"null", nullptr},
      {"true", nullptr},
      {"[42]", nullptr},
      {"{\"id\":42}", nullptr},
  };
  for (const auto& c : cases) {
    const std::string reply =
        session_reply(std::string(R"({"gameAccountId":)") + c.id + R"(,"username":"u","onlineStatus":"o","banned":true})");
    const auto decoded = decode_api_envelope(reply);
    if (c.text != nullptr) {
      ASSERT_TRUE(decoded) << c.id << ": " << decoded.error();
      EXPECT_EQ(decoded->data->account.game_accounts.at(0).game_account_id, c.text);
    } else {
      // The refusal points at the last character of the id. find returns the zero-based index of
      // the comma after it, which equals the one-based column of the character before that comma.
      const std::string expected = "data did not match any variant of untagged enum GameAccountId at line 1 column " +
                                   std::to_string(reply.find(",\"username\"") );
      EXPECT_EQ(refusal(decoded), expected) << c.id;
    }
  }
  // A malformed value is a syntax fault, not a variant mismatch.
  EXPECT_EQ(head_of(refusal(decode_api_envelope(session_reply(R"({"gameAccountId":[1,]})")))), "trailing comma");
}

}  // namespace
}  // namespace velmoran
