/*
 * Answers two questions with OpenSSL: whether 32 bytes name a point on the curve, and whether a
 * signature fits a key and a message. The first is worked out here in big-number arithmetic, the
 * second is left to the library's one-shot verification. An allocation or library call that fails
 * gives the same refusal as a bad key or signature.
 */
#include "verification/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace velmoran {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// The point is valid when x^2 = (y^2 - 1) / (d y^2 + 1) has a solution modulo p = 2^255 - 19;
// the y coordinate is the little-endian number of the 32 bytes without their top bit, the way
// the verifier itself reads it.
bool is_curve_point(std::string_view key) {
  // Reads 32 bytes of the key without looking at its length, so the caller checks the size first.
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  std::array<unsigned char, 32> little{};
  for (size_t i = 0; i < 32; ++i) little[i] = static_cast<unsigned char>(key[i]);
  little[31] &= 0x7F;
  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), r = bn(), t = bn();
  if (!p || !d || !y || !y2 || !u || !v || !x2 || !e || !r || !t) return false;
  bool ok = BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) && BN_sub_word(p.get(), 19);
  // d = -121665 / 121666 mod p
  ok = ok && BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) != nullptr &&
       BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
       BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
  // The encoded y may be p or more, so it is reduced first: p + 1 counts as 1. For y = 0 the
  // subtraction gives -1, which BN_nnmod turns into p - 1.
  ok = ok && BN_lebin2bn(little.data(), 32, y.get()) != nullptr && BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
       BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) && BN_copy(u.get(), y2.get()) != nullptr &&
       BN_sub_word(u.get(), 1) && BN_nnmod(u.get(), u.get(), p.get(), ctx.get()) &&
       BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) && BN_add_word(v.get(), 1) &&
       BN_nnmod(v.get(), v.get(), p.get(), ctx.get());
  if (!ok) return false;
  // Zero has no inverse, so this case is settled before the division.
  if (BN_is_zero(v.get())) return BN_is_zero(u.get());
  if (BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) == nullptr) return false;
  if (!BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get())) return false;
  // Zero is the square of zero, but the power below would give 0 and not 1. With y = 1, u is 0 and
  // the key is accepted here.
  if (BN_is_zero(x2.get())) return true;
  // Euler's criterion: a square exactly when x2^((p-1)/2) is 1.
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), 1) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(r.get());
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Status check_ed25519_public_key(std::string_view key) {
  if (key.size() != 32 || !is_curve_point(key)) return fail(std::string(kSignatureError));
  return {};
}

bool verify_ed25519(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call can also return a negative number on an error, which would count as true without the
  // comparison with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace velmoran
