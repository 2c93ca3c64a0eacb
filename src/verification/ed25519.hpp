#pragma once
// Ed25519 (RFC 8032, no context, no pre-hashing) as the hosted file list and the launcher's own
// update packages are signed.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmoran {

// Checks that 32 bytes are the encoding of a point on the curve; the refusal is the signature
// layer's text "signature error".
Status check_ed25519_public_key(std::string_view key);

// True when `signature` (64 bytes: R then S) is a valid signature of `message` under `key`:
// S below the group order and the encoding of [S]B - [k]A equal to R, without cofactor.
bool verify_ed25519(std::string_view key, std::string_view message, std::string_view signature);

inline constexpr std::string_view kSignatureError = "signature error";

}  // namespace velmoran
