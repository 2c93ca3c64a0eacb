#pragma once
// What a decode gave, as one comparable text: the refusal, or "ok".
#include <string>

#include "lib/result.hpp"

namespace velmoran::testing {

template <class T>
std::string refusal(const Result<T>& result) {
  return result ? std::string("ok") : result.error();
}

}  // namespace velmoran::testing
