/*
 * Checks how hosted documents are deciphered, how a signed file list is unwrapped, and how the
 * strict Base64 and hex decoders refuse bad text. For a list the public key setting is judged
 * first, then the body's length, then the cipher; the envelope, the payload, the signature and the
 * entries' hashes follow. The table of malformed lists spoils one of these at a time, so the
 * message tells what was refused. The fixture's DocumentMaker produces the bodies, and its
 * settings carry the matching keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records_json.hpp"
#include "base/encoding.hpp"
#include "verification/hosted_documents.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

using testing::DocumentMaker;
using testing::entry_with_hash;
namespace keys = test_service;

const std::string kHashA(64, 'a');

std::string list_json(const std::vector<FileEntry>& game_files, const std::vector<FileEntry>& updates = {}) {
  return to_json(ListDistributionResult{game_files, updates});
}

class HostedDocuments : public ::testing::Test {
 protected:
  DocumentMaker maker;
  // Members are set up in the order they are declared, so maker must stay above the settings it
  // supplies. Tests may change the settings, since each one gets a fixture of its own.
  ServiceSettings settings = maker.settings();
};

// ---- the cipher ---------------------------------------------------------------------------------

TEST_F(HostedDocuments, DecipheringRefusesBodiesThatAreNotWholeBlocksOrWellPadded) {
  const std::string key = maker.keys.aes_key;
  const std::string iv(16, '\x07');
  // A block whose plain text ends in the given bytes: enciphered without padding by
  // enciphering 15 bytes and dropping the padding block.
  auto block_ending = [&](std::string last) {
    std::string plain(16 - last.size(), 'p');
    plain += last;
    const std::string with_padding = keys::encipher_document(key, plain, iv);  // IV + 2 blocks
    // A full 16-byte text gets a whole block of padding after it, so 48 bytes come back. The first
    // 32 keep the IV and the block under test, whose own last bytes are then read as padding.
    return with_padding.substr(0, 32);
  };
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::string block_error = "Decrypt failed: block mode error";
  // Up to 16 bytes there is no room for a block after the IV, and the length message is given; the
  // later faults share one message. 17, 31 and 47 are no multiples of 16. A last byte of 0 or 17
  // lies outside the padding range of 1 to 16, and 3, 2, 3 claims three padding bytes of which one
  // is not 3.
  const std::vector<Case> cases = {
      {"empty", "", "Ciphertext too short"},
      {"only an IV", std::string(16, 'i'), "Ciphertext too short"},
      {"17 bytes", std::string(17, 'i'), block_error},
      {"31 bytes", std::string(31, 'i'), block_error},
      {"48 bytes less one", std::string(47, 'i'), block_error},
      {"last byte 0", block_ending(std::string(1, '\0')), block_error},
      {"last byte 17", block_ending(std::string(1, '\x11')), block_error},
      {"padding bytes differ", block_ending("\x03\x02\x03"), block_error},
      {"wrong key", keys::encipher_document(std::string(32, 'k'), "{\"version\":\"1\"}", iv), block_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = decrypt_hosted_document(settings, c.body);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message, c.message);
  }
}

TEST_F(HostedDocuments, DecipheringStripsThePadding) {
  const std::string key = maker.keys.aes_key;
  // The lengths lie around the block size. An empty text still takes a full padding block and must
  // come back empty, not be refused; 16 bytes need a second block, which gives 48 with the IV.
  for (const std::string& plain : {std::string(), std::string("x"), std::string(15, 'y'), std::string(16, 'z'),
                                  std::string("{\"version\":\"5.4.8\"}")}) {
    const std::string body = keys::encipher_document(key, plain);
    EXPECT_EQ(body.size() % 16, 0u);
    auto out = decrypt_hosted_document(settings, body);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, plain);
  }
  // 32 bytes: the IV and one block hold at most 15 bytes of text.
  EXPECT_EQ(keys::encipher_document(key, std::string(15, 'y')).size(), 32u);
}

TEST_F(HostedDocuments, AnUnusableDocumentKeySettingIsACipherInitFailure) {
  const std::string body = maker.encipher("{}");
  // 62 digits are 31 bytes, one short of the key. The second setting has the full 64 digits, so
  // only its characters can be refused.
  settings.document_key_hex = std::string(62, 'a');
  EXPECT_EQ(decrypt_hosted_document(settings, body).error().message, "Cipher init failed: invalid key length");
  settings.document_key_hex = "zz" + std::string(62, 'a');
  EXPECT_EQ(decrypt_hosted_document(settings, body).error().message, "Cipher init failed: Invalid character 'z' at position 0");
  // The length of the body is judged first.
  EXPECT_EQ(decrypt_hosted_document(settings, std::string(16, 'x')).error().message, "Ciphertext too short");
}

// ---- the signed file list -------------------------------------------------------------------------

TEST_F(HostedDocuments, AWellSignedListIsReadWithBothSections) {
  // The first entry has an upper-case hash, which is accepted, and a path with backslashes, which
  // is handed on unchanged.
  const std::string payload = list_json({entry_with_hash("Data\\enUS\\realmlist.wtf", std::string(64, 'A'), 64)},
                                        {entry_with_hash("Data/Patch-1.MPQ", kHashA, 7)});
  auto list = read_signed_file_list(settings, maker.signed_list(payload));
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->game_files.size(), 1u);
  ASSERT_EQ(list->updates.size(), 1u);
  EXPECT_EQ(list->game_files[0].path, "Data\\enUS\\realmlist.wtf");
  EXPECT_EQ(list->game_files[0].size, 64u);
  EXPECT_EQ(list->updates[0].hash, kHashA);

  auto empty = read_signed_file_list(settings, maker.signed_list(list_json({})));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->game_files.empty());
  EXPECT_TRUE(empty->updates.empty());
}

TEST_F(HostedDocuments, EveryMalformedFileListGetsItsMessage) {
  std::string payload = list_json({entry_with_hash("Wow.exe", kHashA)});
  // Trailing white space keeps the JSON and makes the Base64 text end in padding.
  while (payload.size() % 3 == 0) payload += ' ';
  const std::string b64 = keys::base64(payload);
  const std::string sig = maker.signature_hex(payload);
  std::string upper_sig = sig;
  for (char& c : upper_sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // S = L + 1 is not canonical.
  const std::string big_s = sig.substr(0, 64) + "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  std::string tampered = payload;
  tampered[tampered.size() / 2] ^= 0x01;
  // The JSON reader turns the two inserted characters into one line feed, byte 10 at offset 8,
  // which is what the Base64 message names.
  std::string wrapped = b64;
  wrapped.insert(8, "\\n");  // a line break inside the JSON string
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  const std::string not_json = "not a list";
  // The bad hash goes into the updates beside a good game file, so a check of the first section
  // alone would miss it. These lists are properly signed, so the signature does not refuse them
  // first.
  auto with_hash = [](std::string hash) { return list_json({entry_with_hash("Wow.exe", kHashA)}, {entry_with_hash("x", hash)}); };

  struct Case {
    const char* name;
    std::string body;
    std::string message;  // exact, or the prefix when `prefix_only`
    bool prefix_only = false;
  };
  // Formats 1 and 3 are read and then refused, while 256 and -1 already fail as the envelope is
  // read. A signature is 64 bytes: 127 digits cannot be paired, and 126 decode to 63 bytes.
  const std::vector<Case> cases = {
      {"format 1", maker.envelope("1", b64, sig), "Unsupported manifest format"},
      {"format 3", maker.envelope("3", b64, sig), "Unsupported manifest format"},
      {"format 256", maker.envelope("256", b64, sig), "Invalid signed manifest: ", true},
      {"format -1", maker.envelope("-1", b64, sig), "Invalid signed manifest: ", true},
      {"format as text", maker.envelope("\"2\"", b64, sig), "Invalid signed manifest: ", true},
      {"not an envelope", maker.encipher("[1,2]"), "Invalid signed manifest: ", true},
      {"not JSON", maker.encipher("{\"format\":2,"), "Invalid signed manifest: ", true},
      {"payload over two lines", maker.envelope("2", wrapped, sig), "Invalid manifest payload: Invalid symbol 10, offset 8."},
      {"payload without padding", maker.envelope("2", unpadded, sig), "Invalid manifest payload: Invalid padding"},
      {"signature of 127 digits", maker.envelope("2", b64, sig.substr(1)), "Invalid manifest signature: Odd number of digits"},
      {"signature of 126 digits", maker.envelope("2", b64, sig.substr(2)), "Invalid manifest signature: signature error"},
      {"signature with a g", maker.envelope("2", b64, "g" + sig.substr(1)),
       "Invalid manifest signature: Invalid character 'g' at position 0"},
      {"tampered payload", maker.envelope("2", keys::base64(tampered), sig), "Manifest signature verification failed"},
      {"S not below L", maker.envelope("2", b64, big_s), "Manifest signature verification failed"},
      {"signed payload that is no list", maker.signed_list(not_json), "Invalid manifest payload: ", true},
      {"hash with a blank", maker.signed_list(with_hash(" " + std::string(63, 'a'))),
       "Manifest contains an invalid SHA-256 hash"},
      {"hash of 63 digits", maker.signed_list(with_hash(std::string(63, 'a'))), "Manifest contains an invalid SHA-256 hash"},
      {"hash of 65 digits", maker.signed_list(with_hash(std::string(65, 'a'))), "Manifest contains an invalid SHA-256 hash"},
      {"hash with a g", maker.signed_list(with_hash(std::string(63, 'a') + "g")), "Manifest contains an invalid SHA-256 hash"},
      {"too short", std::string(16, 'x'), "Ciphertext too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = read_signed_file_list(settings, c.body);
    ASSERT_FALSE(list.has_value());
    // The rest of such a message is the reader's own wording, so just its presence is checked.
    if (c.prefix_only) {
      EXPECT_TRUE(list.error().message.starts_with(c.message)) << list.error().message;
      EXPECT_GT(list.error().message.size(), c.message.size()) << "the reader's reason is missing";
    } else {
      EXPECT_EQ(list.error().message, c.message);
    }
  }
  // An upper-case signature is the same signature.
  EXPECT_TRUE(read_signed_file_list(settings, maker.envelope("2", b64, upper_sig)).has_value());
}

TEST_F(HostedDocuments, TheListKeySettingIsCheckedBeforeAnythingElse) {
  const std::string body = std::string(16, 'x');  // would be "Ciphertext too short"
  struct Case {
    std::string key;
    std::string message;
  };
  // The rows share one short body, so a message about the key shows that the body was not reached.
  // 63 digits cannot be paired, 64 with an x fail on that character, and 62 decode to 31 bytes,
  // one too few.
  const std::vector<Case> cases = {
      // y = 3 is a point of the curve: the key passes and the body is judged.
      {"03" + std::string(62, '0'), "Ciphertext too short"},
      {std::string(63, '1'), "Invalid built-in manifest key: Odd number of digits"},
      {"x" + std::string(63, '1'), "Invalid built-in manifest key: Invalid character 'x' at position 0"},
      {std::string(62, '1'), "Invalid built-in manifest key length"},
      // y = 2 is not.
      {"02" + std::string(62, '0'), "Invalid built-in manifest key: signature error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    settings.file_list_public_key_hex = c.key;
    EXPECT_EQ(read_signed_file_list(settings, body).error().message, c.message);
  }
}

// ---- the text decoders --------------------------------------------------------------------------

TEST(StrictBase64, AcceptsOnlyTheCanonicalForm) {
  struct Case {
    std::string text;
    std::string bytes_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/+/", "\xfb\xff\xbf", true},
      {"QQ", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"QUJD=", "Invalid padding", false},
      {"Q===", "Invalid input length: 1", false},
      {"QUJDQ", "Invalid input length: 5", false},
      {"QR==", "Invalid last symbol 82, offset 1.", false},
      {"QUJ=", "Invalid last symbol 74, offset 2.", false},
      {"QU I=", "Invalid symbol 32, offset 2.", false},
      {"QUI=\n", "Invalid symbol 10, offset 4.", false},
      {"QQ==QQ==", "Invalid symbol 61, offset 2.", false},
      {"QU-_", "Invalid symbol 45, offset 2.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *decoded : decoded.error().message, c.bytes_or_error);
  }
}

TEST(StrictHex, DecodesEitherCaseAndNamesTheFirstFault) {
  // The length is given because the bytes start with a zero, which would end a plain C string.
  EXPECT_EQ(*decode_hex("00fFA0"), std::string("\x00\xff\xa0", 3));
  EXPECT_EQ(decode_hex("abc").error().message, "Odd number of digits");
  EXPECT_EQ(decode_hex("a\nbc").error().message, "Invalid character '\\n' at position 1");
  EXPECT_EQ(decode_hex("ab'c").error().message, "Invalid character '\\'' at position 2");
  // Positions count bytes, and the faulty byte is named as the character of the same number: C3
  // becomes U+00C3, which is C3 83 in UTF-8.
  EXPECT_EQ(decode_hex("ab\xc3\xa9").error().message, "Invalid character '\xc3\x83' at position 2");
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
  // The blank brings the length to 64, so counting characters alone would let this through.
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'F') + " "));
}

}  // namespace
}  // namespace velmoran
