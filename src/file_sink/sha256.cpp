/*
 * Hashes bytes through OpenSSL's EVP interface, either in one call or piece by piece through a
 * stream whose context is made ready at construction and again after each finish. Both ways share
 * one fetched algorithm object and one hex conversion.
 */
#include "file_sink/sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "base/encoding.hpp"

namespace velmoran {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};

// Fetched once: an implicit fetch on every initialisation costs a lookup per file.
const EVP_MD* sha256() {
  // Initialised by the first call, once even with several threads, and owned until the process
  // ends; callers borrow the pointer.
  static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

std::string digest_hex(const unsigned char* digest, unsigned int length) {
  return encode_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256(), nullptr);
  return digest_hex(digest, length);
}

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx{EVP_MD_CTX_new()};
  void start() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256(), nullptr) != 1) throw std::bad_alloc();
  }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) { context_->start(); }
// Defined here because Context is incomplete in the header, where unique_ptr could not delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const char* bytes, std::size_t size) { EVP_DigestUpdate(context_->ctx.get(), bytes, size); }

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
  // A finalised context takes no more input until it is initialised again; the digest has already
  // been copied out.
  context_->start();
  return digest_hex(digest, length);
}

void Sha256Stream::restart() { context_->start(); }

}  // namespace velmoran
