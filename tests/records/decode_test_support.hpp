#pragma once
// What a decode gave, as one comparable text: the refusal, or "ok".
#include <string>

#include "base/result.hpp"

namespace velmoran::testing {

template <class T>
std::string refusal(const Result<T>& result) {
  return result ? std::string("ok") : result.error().message;
}

}  // namespace velmoran::testing
