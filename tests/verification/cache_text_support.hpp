#pragma once
// Cache file texts that the launcher never writes, for the tests of how a load takes them.
#include <string>

#include "records/records.hpp"
#include "records/records_json.hpp"

namespace velmoran::testing {

// A verification cache whose `files` names `key` twice: with `first`, then with `later`.
inline std::string cache_naming_twice(const std::string& key, const CachedVerification& first,
                                      const CachedVerification& later) {
  const auto member_of = [&](const CachedVerification& entry) {
    const std::string whole = to_json(VerificationCache{1, {{key, entry}}, std::nullopt});
    const std::string head = "{\"version\":1,\"files\":{";
    return whole.substr(head.size(), whole.rfind("},\"repair\"") - head.size());
  };
  return "{\"version\":1,\"files\":{" + member_of(first) + "," + member_of(later) + "}}";
}

}  // namespace velmoran::testing
