/*
 * Makes the test service's keys and certificates with OpenSSL, and enciphers, signs, hashes and
 * encodes data for it. make_tls_identity builds a CA first and then a server certificate signed by
 * it; make_document_keys supplies the keys that encipher_document and sign_ed25519 take. Keys,
 * ciphertext and signatures travel as raw bytes in std::string until hex or base64 turns them into
 * text. Nothing is kept between calls, and a failure caught by check is thrown as an exception.
 */
#include "test_keys.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velmoran::test_service {
namespace {

// what ends the message, as in "test key setup failed: EC key". The service's main catches the
// exception, prints it and exits with status 1.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test key setup failed: ") + what);
}

Pkey new_ec_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// value uses OpenSSL's configuration syntax. Some values are worked out from the context: "hash"
// reads the public key of cert and "keyid" reads the key identifier of issuer, so both must be set
// before the call. For the CA, cert and issuer are the same.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns a certificate that is not signed yet. The signature covers the extensions, so callers
// add those first and sign last. A null issuer makes the certificate name itself as issuer, as a
// root does.
Cert new_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  const std::string serial = random_bytes(16);
  BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 16, nullptr);
  // Bit 127 is the highest of the 16 bytes. With it clear, a first byte of 0xFF becomes 0x7F and
  // the encoded number needs no extra leading zero byte.
  BN_clear_bit(number, 127);  // positive
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Both times are seconds relative to now. Starting an hour back lets a client whose clock runs
  // slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmoran test service"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A client links a certificate to its CA by this name, so it must equal the CA's subject.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  check(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) == 1, "random bytes");
  return bytes;
}

TlsIdentity make_tls_identity() {
  TlsIdentity id;
  id.ca_key = new_ec_key();
  id.ca_cert = new_certificate(id.ca_key.get(), "Velmoran Test CA", nullptr);
  add_extension(id.ca_cert.get(), id.ca_cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(id.ca_cert.get(), id.ca_cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // This has to be on the CA before the server certificate is made: "keyid:always" below copies it
  // and fails when there is none.
  add_extension(id.ca_cert.get(), id.ca_cert.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's length, and 0 on failure.
  check(X509_sign(id.ca_cert.get(), id.ca_key.get(), EVP_sha256()) > 0, "CA signature");

  id.server_key = new_ec_key();
  id.server_cert = new_certificate(id.server_key.get(), "localhost", id.ca_cert.get());
  add_extension(id.server_cert.get(), id.ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(id.server_cert.get(), id.ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(id.server_cert.get(), id.ca_cert.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host they connect to against these entries, not the common name. An address
  // matches only an IP entry, so the name and the address are both listed.
  add_extension(id.server_cert.get(), id.ca_cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_extension(id.server_cert.get(), id.ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not the server's own, so that trusting test-ca.pem is enough to
  // accept it.
  check(X509_sign(id.server_cert.get(), id.ca_key.get(), EVP_sha256()) > 0, "server signature");
  return id;
}

std::string certificate_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the text is copied out before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string ed25519_public_key(EVP_PKEY* key) {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  // length goes in as the room available and comes back as the bytes written. The EC keys made
  // above have no raw form in this call, so passing one throws.
  check(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) == 1, "public key");
  raw.resize(length);
  return raw;
}

std::string DocumentKeys::public_key() const { return ed25519_public_key(signing_key.get()); }

Pkey make_ed25519_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  check(key != nullptr, "Ed25519 key");
  return key;
}

DocumentKeys make_document_keys() {
  DocumentKeys keys;
  keys.aes_key = random_bytes(32);
  keys.signing_key = make_ed25519_key();
  return keys;
}

std::string encipher_document(std::string_view key, std::string_view plain) {
  // With a new IV each time, enciphering the same text twice gives different results.
  return encipher_document(key, plain, random_bytes(16));
}

// Padding always adds 1 to 16 bytes. A plain text of 20 bytes becomes 32 bytes of ciphertext, 48
// with the IV in front; one of exactly 16 also becomes 32, and an empty one 16.
std::string encipher_document(std::string_view key, std::string_view plain, std::string_view iv) {
  check(key.size() == 32 && iv.size() == 16, "cipher key and IV sizes");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 32, '\0');
  int written = 0;
  int tail = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
  // Freed before the check, so a failure that throws does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  check(ok, "encipher");
  out.resize(static_cast<std::size_t>(written + tail));
  return std::string(iv) + out;
}

std::string sign_ed25519(EVP_PKEY* key, std::string_view message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes into a
  // single call.
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  check(ok && length == 64, "signature");
  return signature;
}

std::string base64(std::string_view bytes) {
  // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock adds a terminating zero.
  // For 4 bytes that is room for 9; the call returns 8, and the resize drops the zero.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // High half first, so byte 0xAF gives "af". Without the cast a signed char of 0x80 or more
    // would be negative and index outside the digits.
    text.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    text.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return text;
}

// For data already in memory; digest_file hashes files piece by piece and gives the same
// lower-case form of 64 digits.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) == 1, "digest");
  return hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace velmoran::test_service
