#pragma once
// Everything secret the local test service makes for itself on each start: a test CA and a
// server certificate for 127.0.0.1 and localhost, the documents' AES-256 key and the file list's
// Ed25519 signing key. None of it is ever used outside tests and the demo.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmoran::test_service {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

struct TlsIdentity {
  Pkey ca_key;
  Cert ca_cert;
  Pkey server_key;
  Cert server_cert;
};

// A fresh CA and a server certificate for 127.0.0.1 and localhost, valid for 30 days.
TlsIdentity make_tls_identity();
std::string certificate_pem(X509* cert);

struct DocumentKeys {
  std::string aes_key;  // 32 bytes
  Pkey signing_key;     // Ed25519
  std::string public_key() const;  // 32 raw bytes
};
DocumentKeys make_document_keys();

// A fresh Ed25519 signing key, and the raw 32 bytes of a key's public half.
Pkey make_ed25519_key();
std::string ed25519_public_key(EVP_PKEY* key);

std::string random_bytes(std::size_t count);
// IV followed by AES-256-CBC ciphertext with PKCS#7 padding; a fresh random IV unless given.
std::string encipher_document(std::string_view key, std::string_view plain);
std::string encipher_document(std::string_view key, std::string_view plain, std::string_view iv);
std::string sign_ed25519(EVP_PKEY* key, std::string_view message);
std::string base64(std::string_view bytes);
std::string hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace velmoran::test_service
