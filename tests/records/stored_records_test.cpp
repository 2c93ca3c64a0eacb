/*
 * Checks the decoders and writers of the JSON documents the launcher stores: verification cache,
 * repair scope, update catalog, version cache, setup journal and saved credential. Accepted texts
 * are compared with complete records, and several records are written and decoded again to prove
 * that nothing is lost. Refused texts are compared by message, either with an exact position or by
 * the start of the sentence. Small helpers place a fragment inside an otherwise valid cache, so
 * that a fault can come only from that fragment. The last test runs one rule, the skipping of
 * unknown keys, through five of the decoders.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decode_test_support.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using testing::refusal;

// " at line 1 column N", N being the 1-based column of the first byte of `landmark` in `text`
// plus `offset`.
std::string at_landmark(const std::string& text, const std::string& landmark, int offset = 0) {
  // find counts from 0, hence the + 1. Only the first occurrence counts, so a landmark must not
  // appear earlier in the text. One that is missing turns npos into -1 and yields column 0 plus
  // the offset.
  return " at line 1 column " + std::to_string(static_cast<int>(text.find(landmark)) + 1 + offset);
}

// Builds an expected fingerprint with the optional parts absent unless given. The arguments follow
// the order of the struct, which is also the order of the array form such as [7,5,6,"i","c"].
FileFingerprint fingerprint(std::uint64_t size, u128 modified, std::optional<u128> created = std::nullopt,
                            std::optional<std::string> identity = std::nullopt,
                            std::optional<std::string> changed = std::nullopt) {
  return {size, modified, created, std::move(identity), std::move(changed)};
}

// The fragment is inserted as it stands, so it may be malformed. The three closing braces end the
// file entry, the files map and the document. After an object fragment there are four in a row,
// and a search for "}}}" then finds the fragment's own closing brace.
std::string cache_with_fingerprint(const std::string& fingerprint) {
  return R"({"version":1,"files":{"c:\\wow|data/a.mpq":{"expected_hash":"ab","actual_hash":"ab","fingerprint":)" +
         fingerprint + "}}}";
}

// The files map is left empty so that the repair value is the only thing that can be refused.
std::string cache_with_repair(const std::string& repair) {
  return R"({"version":1,"files":{},"repair":)" + repair + "}";
}

// Key order is free, and the repair may be null, absent, or left off the end of the array form.
// Version 2 decodes too: the decoder reports the number and leaves any judgement about it to its
// caller.
TEST(VerificationCacheDecoding, AcceptedForms) {
  const VerificationCache empty{1, {}, std::nullopt};
  const struct {
    std::string text;
    VerificationCache expected;
  } cases[] = {
      {R"({"version":1,"files":{}})", empty},
      {R"({"version":1,"files":{},"repair":null})", empty},
      {R"({"files":{},"version":1})", empty},
      {R"([1,{},null])", empty},
      {R"([1,{}])", empty},
      {R"({"version":2,"files":{}})", {2, {}, std::nullopt}},
      {R"({"version":1,"files":{},"comment":{"note":["x",{"y":null}]}})", empty},
      {"{\"version\":1,\"files\":{}}\n", empty},
  };
  for (const auto& c : cases) {
    const auto cache = decode_verification_cache(c.text);
    ASSERT_TRUE(cache) << c.text << ": " << cache.error();
    EXPECT_EQ(*cache, c.expected) << c.text;
  }
}

// A wrong scalar is reported at its last byte, a missing field at the closing brace. A list where
// a map belongs is refused before its bracket is consumed: in {"version":1,"files":[]} the bracket
// is at 22 but the message says 21. 4294967296 is 2^32, one more than a u32 holds.
TEST(VerificationCacheDecoding, Refusals) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":1})", "missing field `files` at line 1 column 13"},
      {"[1]", "invalid length 1, expected struct VerificationCache with 3 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct VerificationCache with 3 elements at line 1 column 2"},
      {R"([1,{},null,4])", "trailing characters at line 1 column 12"},
      {R"({"version":-1,"files":{}})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":"1","files":{}})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":1.0,"files":{}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":4294967296,"files":{}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"files":{},"files":{}})", "duplicate field `files` at line 1 column 31"},
      {R"({"version":1,"files":[]})", "invalid type: sequence, expected a map at line 1 column 21"},
      {R"({"version":1,"files":null})", "invalid type: null, expected a map at line 1 column 25"},
      {"\"cache\"", "invalid type: string \"cache\", expected struct VerificationCache at line 1 column 7"},
      {R"({"version":1,"files":{}} [])", "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_verification_cache(c.text)), c.message) << c.text;
}

// The nanosecond fields are 128 bits wide and take plain digits only, so 1.7e18 stops at its point
// with a complaint about the separator. The 64-bit size reads any JSON number first and then
// refuses its type, and 2^64 there is reported as a floating point value. An array fingerprint
// needs all five elements, with null for absent ones.
TEST(VerificationCacheDecoding, FingerprintValueTypes) {
  // The largest accepted time is 2^128 - 1, ending in 455. The refused neighbours overflow at
  // different steps: ending in 456, adding the last digit overflows; ending in 460, multiplying
  // the leading digits by ten already does; the third is the maximum with another digit appended.
  const struct {
    std::string fingerprint;
    std::optional<FileFingerprint> expected;  // none: refused
    // These three describe a refusal and stay empty for accepted rows. An offset of -1 from the
    // fragment's closing brace or from the comma after size means the last byte of the value
    // before it.
    std::string message = {};
    std::string landmark = {};
    int offset = 0;
  } cases[] = {
      {R"({"size":1,"modified_nanos":1700000000000000000})", fingerprint(1, 1700000000000000000u)},
      {R"({"size":1,"modified_nanos":18446744073709551616})",
       fingerprint(1, static_cast<u128>(1) << 64)},
      {R"({"size":1,"modified_nanos":340282366920938463463374607431768211455,"created_nanos":0})",
       fingerprint(1, ~static_cast<u128>(0), 0)},
      {R"({"size":1,"modified_nanos":5,"created_nanos":null,"identity":"1:2:3","changed":"-77"})",
       fingerprint(1, 5, std::nullopt, "1:2:3", "-77")},
      {R"([7,5,6,"i","c"])", fingerprint(7, 5, 6, "i", "c")},
      {R"([7,5,null,null,null])", fingerprint(7, 5)},
      {R"({"size":1,"modified_nanos":1.7e18})", std::nullopt, "expected `,` or `}`", ".7e18", 0},
      {R"({"size":1,"modified_nanos":340282366920938463463374607431768211456})", std::nullopt, "number out of range",
       "}}}", -1},
      {R"({"size":1,"modified_nanos":340282366920938463463374607431768211460})", std::nullopt, "number out of range",
       "}}}", -1},
      {R"({"size":1,"modified_nanos":3402823669209384634633746074317682114550})", std::nullopt, "number out of range",
       "}}}", -1},
      {R"({"size":1,"modified_nanos":-1})", std::nullopt, "number out of range", "-1", 0},
      {R"({"size":1,"modified_nanos":null})", std::nullopt, "invalid number", "null", 0},
      {R"({"size":1,"modified_nanos":"5"})", std::nullopt, "invalid number", "\"5\"", 0},
      {R"({"size":1,"modified_nanos":05})", std::nullopt, "invalid number", "05", 1},
      {R"({"size":1,"modified_nanos":5,"created_nanos":1e3})", std::nullopt, "expected `,` or `}`", "e3", 0},
      {R"([7,5,6])", std::nullopt, "invalid length 3, expected struct FileFingerprint with 5 elements", "]", 0},
      {R"({"size":1.5,"modified_nanos":5})", std::nullopt, "invalid type: floating point `1.5`, expected u64", ",\"mod", -1},
      {R"({"size":18446744073709551616,"modified_nanos":5})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e19`, expected u64", ",\"mod", -1},
      {R"({"size":1,"modified_nanos":5,"identity":7})", std::nullopt, "invalid type: integer `7`, expected a string",
       "7}", 0},
      {R"({"modified_nanos":5})", std::nullopt, "missing field `size`", "}}}", 0},
  };
  for (const auto& c : cases) {
    const std::string text = cache_with_fingerprint(c.fingerprint);
    const auto cache = decode_verification_cache(text);
    if (c.expected) {
      ASSERT_TRUE(cache) << c.fingerprint << ": " << cache.error();
      // The key was written with an escaped backslash in the JSON and decodes to a single one,
      // which is what this C++ literal holds. at() throws if the entry is absent instead of
      // creating an empty one.
      EXPECT_EQ(cache->files.at("c:\\wow|data/a.mpq").fingerprint, *c.expected) << c.fingerprint;
    } else {
      EXPECT_EQ(refusal(cache), c.message + at_landmark(text, c.landmark, c.offset)) << c.fingerprint;
    }
  }
}

// An expected entry is a two-element array of hash and size, and the object form is refused for
// it. Completed names form a set, so listing k1 twice is harmless and leaves two names.
TEST(VerificationCacheDecoding, RepairScope) {
  const auto scope = decode_verification_cache(cache_with_repair(
      R"({"root":"c:\\wow","generation":"0123456789abcdef0123456789abcdef",)"
      R"("expected":{"k1":["AB",5],"k2":["cd",18446744073709551615]},"completed":["k1","k2","k1"]})"));
  ASSERT_TRUE(scope) << scope.error();
  ASSERT_TRUE(scope->repair);
  EXPECT_EQ(scope->repair->root, "c:\\wow");
  // The size is 2^64 - 1, which shows that the pair keeps the full unsigned 64-bit range.
  EXPECT_EQ(scope->repair->expected.at("k2"), (ExpectedHashAndSize{"cd", 18446744073709551615u}));
  EXPECT_EQ(scope->repair->completed, (std::set<std::string>{"k1", "k2"}));

  const struct {
    std::string repair;
    std::string message;
  } refused[] = {
      {R"({"root":"r","generation":"g","expected":{"k":{"hash":"h","size":1}},"completed":[]})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"root":"r","generation":"g","expected":{"k":["h"]},"completed":[]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"root":"r","generation":"g","expected":{"k":[]},"completed":[]})",
       "invalid length 0, expected a tuple of size 2"},
      {R"({"root":"r","generation":"g","expected":{"k":["h",1,2]},"completed":[]})", "trailing characters"},
      {R"({"root":"r","generation":"g","expected":{},"completed":"k"})", "invalid type: string \"k\", expected a sequence"},
      {R"({"root":"r","generation":"g","expected":{},"completed":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"root":"r","generation":"g","expected":{}})", "missing field `completed`"},
  };
  for (const auto& c : refused) {
    const std::string message = refusal(decode_verification_cache(cache_with_repair(c.repair)));
    // The column is left open, but the position must follow the message directly, so a longer
    // sentence that merely begins with the same words does not pass.
    EXPECT_TRUE(message.starts_with(c.message + " at line 1 column ")) << message;
  }
}

// The launcher writes each file and each scope entry once: a name given twice damages the cache
// rather than letting either entry count.
TEST(VerificationCacheDecoding, AKeyGivenTwiceRefusesTheCache) {
  const std::string entry = R"({"expected_hash":"h","actual_hash":"h","fingerprint":{"size":1,"modified_nanos":1}})";
  // An empty message marks the accepted row: "k" and "K" are different keys, so both entries stay.
  // A repeat is reported once its second value has been read. In the first row that entry starts
  // at column 115 and is 83 bytes long, so the message names 197.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"version":1,"files":{"k":)" + entry + R"(,"k":)" + entry + "}}", "duplicate key at line 1 column 197"},
      {R"({"version":1,"files":{"k":)" + entry + R"(,"K":)" + entry + "}}", ""},
      {R"({"version":1,"files":{},"repair":{"root":"r","generation":"g","expected":{"k":["h",1],"k":["h",2]},)"
       R"("completed":[]}})",
       "duplicate key at line 1 column 97"},
  };
  for (const auto& c : cases) {
    const auto cache = decode_verification_cache(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(cache) << c.text << ": " << cache.error();
      EXPECT_EQ(cache->files.size(), 2u);
    } else {
      EXPECT_EQ(refusal(cache), c.message) << c.text;
    }
  }
}

// Absent optional values are written as null instead of being left out, and the 128-bit time
// appears as plain digits without rounding.
TEST(VerificationCacheWriting, CompactKeysInDeclarationOrderAndReadsBack) {
  VerificationCache cache{1, {}, std::nullopt};
  // The two hashes differ on purpose: the first is the expected one and the second the actual one,
  // so an exchange of the two would show in the text.
  cache.files["c:\\wow|data/a.mpq"] = {"ab", "cd", {10, ~static_cast<u128>(0), std::nullopt, "1:2:3", std::nullopt}};
  EXPECT_EQ(to_json(cache),
            R"({"version":1,"files":{"c:\\wow|data/a.mpq":{"expected_hash":"ab","actual_hash":"cd",)"
            R"("fingerprint":{"size":10,"modified_nanos":340282366920938463463374607431768211455,)"
            R"("created_nanos":null,"identity":"1:2:3","changed":null}}},"repair":null})");

  cache.repair = RepairVerificationScope{"c:\\wow", "00ff", {{"k", {"h", 3}}}, {"k"}};
  // Compares only the tail from the repair key on, since the part before it was checked above.
  EXPECT_EQ(to_json(cache).substr(to_json(cache).find("\"repair\"")),
            R"("repair":{"root":"c:\\wow","generation":"00ff","expected":{"k":["h",3]},"completed":["k"]}})");
  const auto read = decode_verification_cache(to_json(cache));
  ASSERT_TRUE(read) << read.error();
  // The round trip covers the widest time value, absent optionals, a map of pairs and a set in one
  // comparison.
  EXPECT_EQ(*read, cache);
}

// The generation may be missing from the object and from the end of the array. Writing the record
// then spells the key out, so the text gains a key it did not have when read.
TEST(RepairScopeDecoding, GenerationDefaultsToEmpty) {
  const auto scope = decode_repair_scope(R"({"root":"c:\\wow","mode":"full","version":"18414"})");
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(*scope, (RepairScope{"c:\\wow", "full", "18414", ""}));
  const auto from_array = decode_repair_scope(R"(["r","quick","v"])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, (RepairScope{"r", "quick", "v", ""}));
  EXPECT_EQ(to_json(*scope), R"({"root":"c:\\wow","mode":"full","version":"18414","generation":""})");

  // Both mode and version are missing here, and the message names the first of them in declaration
  // order.
  EXPECT_EQ(refusal(decode_repair_scope(R"({"root":"r"})")), "missing field `mode` at line 1 column 12");
  EXPECT_EQ(refusal(decode_repair_scope(R"(["r","quick","v","g","x"])")), "trailing characters at line 1 column 22");
  EXPECT_EQ(refusal(decode_repair_scope(R"({"root":"r","mode":"quick","version":1})")),
            "invalid type: integer `1`, expected a string at line 1 column 38");
}

// Format is an unsigned 8-bit number, so 300 and -3 are well-formed integers that are refused by
// value. A file entry may be an object or an array, even within the same list.
TEST(UpdateCatalogDecoding, FormatWidthAndStrictFileEntries) {
  const auto catalog = decode_update_catalog(
      R"({"format":2,"installations":{"c:\\wow":{"version":"v3","files":[)"
      R"({"path":"Data/u.MPQ","source":"updates","size":9,"hash":"aa"},["b","updates",0,"bb"]]}}})");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->format, 2);
  const InstalledUpdate& installed = catalog->installations.at("c:\\wow");
  EXPECT_EQ(installed.files,
            (std::vector<FileToDownload>{{"Data/u.MPQ", "updates", 9, "aa"}, {"b", "updates", 0, "bb"}}));
  // Starts from a catalog read out of both entry forms, and shows that the text written for it
  // decodes to an equal record.
  const auto round_trip = decode_update_catalog(to_json(*catalog));
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, *catalog);

  // Wraps file entries in a catalog that is otherwise valid, so that the refusal comes from the
  // entry under test.
  const auto with_files = [](const std::string& files) {
    return R"({"format":1,"installations":{"k":{"version":"v","files":[)" + files + "]}}}";
  };
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {R"({"format":300,"installations":{}})", "invalid value: integer `300`, expected u8 at line 1 column 13"},
      {R"({"format":-3,"installations":{}})", "invalid value: integer `-3`, expected u8 at line 1 column 12"},
      {with_files(R"({"path":"a","path":"b","source":"s","size":1,"hash":"h"})"), "duplicate field `path`"},
      {with_files(R"(["a","s",1,"h","extra"])"), "trailing characters"},
      // Keys are taken in the order of the text: the fault of `size` comes before the one of `path`.
      {with_files(R"({"size":"x","path":5})"), "invalid type: string \"x\", expected u64"},
      {with_files(R"({"path":"a","source":"s","size":1})"), "missing field `hash`"},
  };
  for (const auto& c : refused) {
    const std::string message = refusal(decode_update_catalog(c.text));
    EXPECT_TRUE(message.starts_with(c.message + (c.message.find(" at line ") == std::string::npos ? " at line 1 column " : "")))
        << c.text << ": " << message;
  }
}

// Here a repeated key is not an error, unlike in the verification cache: the later value replaces
// the earlier, so c:\wow ends as 5.4.9. Writing sorts by key, which is why "a" comes out first
// although "b" was listed first.
TEST(VersionCacheDecoding, MapOfTexts) {
  const auto cache = decode_version_cache(R"({"c:\\wow":"5.4.8","d:\\wow":"1","c:\\wow":"5.4.9"})");
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(*cache, (VersionCache{{"c:\\wow", "5.4.9"}, {"d:\\wow", "1"}}));
  EXPECT_EQ(to_json(VersionCache{{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");

  // Column 0 follows from refusing the list before its opening bracket is consumed; the scalar
  // null below has been read and is reported at its last byte, 4.
  EXPECT_EQ(refusal(decode_version_cache("[]")), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(refusal(decode_version_cache("null")), "invalid type: null, expected a map at line 1 column 4");
  EXPECT_EQ(refusal(decode_version_cache(R"({"a":1})")), "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(refusal(decode_version_cache(R"({"a":null})")), "invalid type: null, expected a string at line 1 column 9");
}

// In the object form the source can be left out or null. The array form goes by position, so null
// has to hold the third place for the completed map to be fourth. A completed entry may itself be
// an object or an array of three.
TEST(SetupJournalDecoding, SourceIsOptionalButTheArrayNeedsAllFour) {
  const SetupJournal expected{1, "clone", std::nullopt, {{"Data/a.MPQ", {5, "2024-01-01T00:00:00Z", "ff"}}}};
  const char* accepted[] = {
      R"({"version":1,"mode":"clone","completed":{"Data/a.MPQ":{"source_size":5,"source_modified":"2024-01-01T00:00:00Z","target_hash":"ff"}}})",
      R"({"version":1,"mode":"clone","source":null,"completed":{"Data/a.MPQ":[5,"2024-01-01T00:00:00Z","ff"]}})",
      R"([1,"clone",null,{"Data/a.MPQ":[5,"2024-01-01T00:00:00Z","ff"]}])",
  };
  // The three spellings must decode to one and the same record, which shows that the form of the
  // text leaves no trace in it.
  for (const char* text : accepted) {
    const auto journal = decode_setup_journal(text);
    ASSERT_TRUE(journal) << text << ": " << journal.error();
    EXPECT_EQ(*journal, expected) << text;
  }
  const auto cloned = decode_setup_journal(R"({"version":1,"mode":"clone","source":"e:\\old","completed":{}})");
  ASSERT_TRUE(cloned);
  EXPECT_EQ(cloned->source, "e:\\old");
  // Whichever form was read, this record is written as an object with the absent source spelled
  // out as null.
  EXPECT_EQ(to_json(expected),
            R"({"version":1,"mode":"clone","source":null,"completed":{"Data/a.MPQ":)"
            R"({"source_size":5,"source_modified":"2024-01-01T00:00:00Z","target_hash":"ff"}}})");

  EXPECT_EQ(refusal(decode_setup_journal(R"([1,"clone",null])")),
            "invalid length 3, expected struct SetupJournal with 4 elements at line 1 column 16");
  EXPECT_EQ(refusal(decode_setup_journal(R"({"version":1,"mode":"clone"})")),
            "missing field `completed` at line 1 column 28");
}

// Decoding asks only that the token is present and is a text: an empty one passes, null does not.
// Anything but whitespace after the document refuses it, and the column is that of the first such
// byte, 15 with a space before it and 14 without.
TEST(SavedWebsiteCredentialDecoding, TokenRules) {
  const auto empty = decode_saved_website_credential(R"({"token":"","issued":17})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->token, "");
  EXPECT_EQ(to_json(SavedWebsiteCredential{"t\"k"}), R"({"token":"t\"k"})");

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"token":null})", "invalid type: null, expected a string at line 1 column 13"},
      {"[]", "invalid length 0, expected struct SavedWebsiteCredential with 1 element at line 1 column 2"},
      {R"(["a","b"])", "trailing characters at line 1 column 6"},
      {R"({"token":"a"} {"token":"b"})", "trailing characters at line 1 column 15"},
      {R"({"token":"a"}x)", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : refused) EXPECT_EQ(refusal(decode_saved_website_credential(c.text)), c.message) << c.text;
  // A final newline counts as whitespace, so a text that ends with one still decodes.
  EXPECT_TRUE(decode_saved_website_credential("{\"token\":\"a\"}\n"));
}

// The version cache is left out because its top-level keys are entries themselves: "comment" would
// be taken as one and refused for not being a text.
TEST(StoredDocuments, UnknownTopLevelKeysAreSkippedEverywhere) {
  const std::string comment = R"("comment":{"note":["skip",1.5e300,{"deep":[true,null]}]})";
  // The decoders return different record types, so each is reduced to whether it succeeded. This
  // table and the bodies below are matched by index, so a new decoder needs its body at the same
  // place.
  const std::function<bool(const std::string&)> decoders[] = {
      [](const std::string& t) { return decode_verification_cache(t).has_value(); },
      [](const std::string& t) { return decode_repair_scope(t).has_value(); },
      [](const std::string& t) { return decode_update_catalog(t).has_value(); },
      [](const std::string& t) { return decode_setup_journal(t).has_value(); },
      [](const std::string& t) { return decode_saved_website_credential(t).has_value(); },
  };
  const std::string bodies[] = {
      R"("version":1,"files":{})",
      R"("root":"r","mode":"quick","version":"v")",
      R"("format":1,"installations":{})",
      R"("version":1,"mode":"m","completed":{})",
      R"("token":"t")",
  };
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    // With the unknown key first, the decoder must step over a nested value before it has seen a
    // field it knows. The next line puts it last, where the required fields are already filled.
    EXPECT_TRUE(decoders[i]("{" + comment + "," + bodies[i] + "}")) << bodies[i];
    EXPECT_TRUE(decoders[i]("{" + bodies[i] + "," + comment + "}")) << bodies[i];
    // A skipped value must still be well-formed.
    EXPECT_FALSE(decoders[i]("{" + bodies[i] + R"(,"comment":[1,,2]})")) << bodies[i];
  }
}

}  // namespace
}  // namespace velmoran
