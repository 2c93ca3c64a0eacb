/*
 * Fetches the service's hosted documents and turns them into checked values. The path is escaped
 * into a URL, a 2xx body is collected up to a size limit, and the body is deciphered and decoded.
 * The version path ends in a trimmed, non-empty string, while the list path puts a signature check
 * between the raw payload and its parsing. The first step to fail ends the chain with its own
 * message. No state is kept between calls; the cancellable variants run the plain fetches under a
 * stop flag, and the update check reads the list before it reads the version again.
 */
#include "verification/hosted_documents.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/unicode_text.hpp"
#include "records/records_json.hpp"
#include "verification/ed25519.hpp"
#include "base/encoding.hpp"

namespace velmoran {
namespace {

// Both the AES block and the initialisation vector at the front of a body have this length.
constexpr std::size_t kBlock = 16;
// The cipher layer's one text for a body that is not whole blocks or whose padding is wrong.
constexpr std::string_view kBlockModeError = "block mode error";

// Lets the unique_ptr release the context on every early return of the decryption.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::unexpected<Failure> decrypt_failed() { return fail("Decrypt failed: " + std::string(kBlockModeError)); }

}  // namespace

// A body is a 16-byte initialisation vector followed by whole cipher blocks. For example, 48 bytes
// hold 32 bytes of ciphertext, and if the last deciphered byte is 5, 27 characters are returned.
// The key is checked before the block length, so a bad key setting is reported as such even when
// the body is misshapen too.
Result<std::string> decrypt_hosted_document(const ServiceSettings& service, std::string_view body) {
  // Exactly one block would be a vector with nothing behind it, hence `<=`; the shortest body that
  // also passes the block check is 32 bytes.
  if (body.size() <= kBlock) return fail("Ciphertext too short");
  auto key = decode_hex(service.document_key_hex);
  if (!key) return fail(prefixed("Cipher init failed: ", std::move(key.error())));
  // OpenSSL gets only a pointer and reads 32 bytes from it for AES-256, so a shorter key would be
  // read past its end.
  if (key->size() != 32) return fail("Cipher init failed: invalid key length");
  if (body.size() % kBlock != 0) return decrypt_failed();

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key->data());
  const auto* iv = reinterpret_cast<const unsigned char*>(body.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key_bytes, iv) != 1) {
    return fail("Cipher init failed: the cipher could not be set up");
  }
  // The padding is checked here, by its own rule, so every fault gives the same answer.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  const std::string_view ciphertext = body.substr(kBlock);
  // With padding switched off the output is as long as the input, so this buffer holds all of it.
  std::string plain(ciphertext.size(), '\0');
  int written = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) != 1) {
    return decrypt_failed();
  }
  plain.resize(static_cast<std::size_t>(written + tail));

  if (plain.empty()) return decrypt_failed();
  const auto pad = static_cast<unsigned char>(plain.back());
  // The upper bounds also keep the subtractions below from wrapping. A value of 16 is valid: it
  // marks a text that already filled its last block and got a whole block of padding.
  if (pad < 1 || pad > kBlock || pad > plain.size()) return decrypt_failed();
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != pad) return decrypt_failed();
  }
  plain.resize(plain.size() - pad);
  return plain;
}

// Checks run from the configured key to the envelope, the signature and then the content, so a
// broken key setting is reported before the body is even deciphered. The envelope carries the
// payload as base64 and the signature as hex.
Result<ListDistributionResult> read_signed_file_list(const ServiceSettings& service, std::string_view body) {
  auto public_key = decode_hex(service.file_list_public_key_hex);
  if (!public_key) return fail(prefixed("Invalid built-in manifest key: ", std::move(public_key.error())));
  if (public_key->size() != 32) return fail("Invalid built-in manifest key length");
  if (auto valid = check_ed25519_public_key(*public_key); !valid) {
    return fail(prefixed("Invalid built-in manifest key: ", std::move(valid.error())));
  }

  auto document = decrypt_hosted_document(service, body);
  if (!document) return fail(document.error());

  auto envelope = decode_signed_manifest_envelope(*document);
  if (!envelope) return fail(prefixed("Invalid signed manifest: ", std::move(envelope.error())));
  if (envelope->format != 2) return fail("Unsupported manifest format");

  auto payload = decode_base64(envelope->payload);
  if (!payload) return fail(prefixed("Invalid manifest payload: ", std::move(payload.error())));

  auto signature = decode_hex(envelope->signature);
  if (!signature) return fail(prefixed("Invalid manifest signature: ", std::move(signature.error())));
  if (signature->size() != 64) return fail("Invalid manifest signature: " + std::string(kSignatureError));

  // The signature covers the decoded payload bytes, not their base64 text; the same bytes are
  // parsed next, so what is read is exactly what was verified.
  if (!verify_ed25519(*public_key, *payload, *signature)) return fail("Manifest signature verification failed");

  auto list = decode_list_distribution_result(*payload);
  if (!list) return fail(prefixed("Invalid manifest payload: ", std::move(list.error())));

  // One malformed hash in either section refuses the whole list, so callers get no partly usable
  // result.
  for (const auto* section : {&list->game_files, &list->updates}) {
    for (const auto& entry : *section) {
      if (!is_sha256_hex(entry.hash)) return fail("Manifest contains an invalid SHA-256 hash");
    }
  }
  return list;
}

// Expects an unescaped path: a percent sign is itself escaped, so an already escaped path would be
// escaped twice. "Data/a b.MPQ" ends up as "/launcher/Data/a%20b.MPQ", however many slashes the
// service address ends with.
std::string hosted_url(const ServiceSettings& service, std::string_view launcher_path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string url = service.service_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/launcher/";
  for (const char c : launcher_path) {
    // Where char is signed, a byte from 0x80 up would be negative and give a wrong index into the
    // digit table.
    const auto b = static_cast<unsigned char>(c);
    // These are the characters a URL may carry unescaped, plus the slash, which has to stay a
    // separator between folders.
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      url.push_back(c);
    } else {
      url.push_back('%');
      // The high four bits come first: byte 0xC3 gives "%C3".
      url.push_back(kDigits[b >> 4]);
      url.push_back(kDigits[b & 0x0F]);
    }
  }
  return url;
}

namespace {

// Far beyond the file list of any client (a few hundred KiB); a longer body is no hosted document.
constexpr std::uint64_t kMaxHostedDocumentBytes = 64ull * 1024 * 1024;

// One GET of a hosted document: the send failure, the status refusal and the read failure each
// get the document's own sentence. A send failure tells the player's sentence of a web host that
// did not answer, with what the fetch was to do (`action`), never the transfer's own text.
struct DocumentMessages {
  std::string_view send;
  std::string_view action;
  std::string_view status;
  std::string_view read;
};

// Sorts a failed transfer by its stage, so that each kind is worded once: some failures already
// carry their full text, and the others get the document's prefix here.
Result<std::string> fetch_document(const HttpsClient& client, const ServiceSettings& service,
                                   std::string_view launcher_path, const DocumentMessages& messages,
                                   const AbandonToken& abandon) {
  HttpRequest request;
  request.url = hosted_url(service, launcher_path);
  const auto check_head = [&](const HttpHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      return fail(std::string(messages.status) + http_status_text(head.status));
    }
    return {};
  };
  // The failure for an overlong body is built in advance with the read prefix, which is why it can
  // be passed on below without another one.
  StringSink body(kMaxHostedDocumentBytes, Failure(std::string(messages.read) + "the response body is longer than " +
                                                    std::to_string(kMaxHostedDocumentBytes) + " bytes"));
  auto head = client.fetch(request, body, check_head, abandon);
  if (!head) {
    HttpFailure& failure = head.error();
    // A stop and the document's own refusals (its status, its length) come as they are.
    if (failure.stage == HttpFailureStage::Sink || failure.failure.cancelled()) return fail(std::move(failure.failure));
    // The failure's kind is kept and only its text is replaced, so callers can still tell kinds
    // apart.
    if (failure.stage == HttpFailureStage::Send) {
      return fail(failure.failure.kind, std::string(messages.send) + website_transport_message(failure, messages.action));
    }
    return fail(prefixed(messages.read, std::move(failure.failure)));
  }
  return body.take();
}

}  // namespace

Result<ListDistributionResult> fetch_hosted_file_list(const HttpsClient& client, const ServiceSettings& service,
                                                      const AbandonToken& abandon) {
  auto body = fetch_document(client, service, "listfile-v2.qk",
                             {"Failed to fetch listfile: ", "read the game file list", "Listfile request failed with status: ",
                              "Failed to read response: "},
                             abandon);
  if (!body) return fail(body.error());
  return read_signed_file_list(service, *body);
}

Result<std::string> fetch_hosted_version(const HttpsClient& client, const ServiceSettings& service,
                                         const AbandonToken& abandon) {
  auto body = fetch_document(client, service, "version.kq",
                             {"Failed to fetch version file: ", "read the game version",
                              "Version file request failed with status: ", "Failed to read version response: "},
                             abandon);
  if (!body) return fail(body.error());
  auto document = decrypt_hosted_document(service, *body);
  if (!document) return fail(document.error());
  auto version = decode_version_file(*document);
  if (!version) return fail(prefixed("Invalid version file: ", std::move(version.error())));
  // Surrounding white space is dropped so that versions can later be compared as plain strings; a
  // version of nothing but blanks counts as empty.
  const std::string trimmed(trim_unicode_space(version->version));
  if (trimmed.empty()) return fail("The update server returned an empty game version. Try Check Updates again later.");
  return trimmed;
}

Result<std::string> fetch_hosted_version_cancellably(App& app, const HttpsClient& client,
                                                     const DownloadCancelFlag& flag) {
  // An abandoned fetch may still be winding down after we return, so it keeps its own copies.
  const ServiceSettings& service = app.service();
  // `service` is a reference, but capturing it by value copies the settings object itself.
  return run_cancellable<std::string>(app, flag, [client, service](const AbandonToken& abandon) {
    return fetch_hosted_version(client, service, abandon);
  });
}

// Reading the version after the list is what exposes a release published in between. If the caller
// saw "1.4" and the second read gives "1.5", the list may belong to either, so it is refused. The
// comparison is exact, so `version` must be in the trimmed form that fetch_hosted_version returns.
Result<ListDistributionResult> fetch_hosted_update(App& app, const HttpsClient& client,
                                                   const DownloadCancelFlag& flag, const std::string& version) {
  // An abandoned fetch may still be winding down after we return, so it keeps its own copies.
  const ServiceSettings& service = app.service();
  auto list = run_cancellable<ListDistributionResult>(app, flag, [client, service](const AbandonToken& abandon) {
    return fetch_hosted_file_list(client, service, abandon);
  });
  if (!list) return list;
  auto current = fetch_hosted_version_cancellably(app, client, flag);
  if (!current) return fail(current.error());
  if (*current != version) return fail("The game update changed while checking. Click Check Updates and try again.");
  return list;
}

}  // namespace velmoran
