#pragma once
// Where a name the launcher would give is taken, the name it takes instead: the name followed by
// " (k)", k counting up, as the players' system names a second copy.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace velmoran {

struct NumberedNames {
  // The first k tried after the name itself.
  std::uint64_t first = 1;
  // A file keeps its extension after the number ("notes (1).txt"); a folder's name has none,
  // whatever dots it holds ("Client 5.4.8 (2)").
  bool keeps_extension = true;
};

// `name` with its number k.
std::filesystem::path numbered_name(const std::filesystem::path& name, std::uint64_t k, NumberedNames style);

// Offers `name`, then its numbered forms in turn, to `take` until it takes one (answers true);
// a failure of `take` ends the search with it. Gives the name taken.
Result<std::filesystem::path> take_first_free_name(const std::filesystem::path& name, NumberedNames style,
                                                   const std::function<Result<bool>(const std::filesystem::path&)>& take);

}  // namespace velmoran
