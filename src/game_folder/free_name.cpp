#include "game_folder/free_name.hpp"

#include <string>

namespace velmoran {

namespace fs = std::filesystem;

fs::path numbered_name(const fs::path& name, std::uint64_t k, NumberedNames style) {
  const std::string number = " (" + std::to_string(k) + ")";
  if (!style.keeps_extension) return fs::path(name.native() + fs::path(number).native());
  // The stem is the text before the last dot (the whole name when it has no dot or only a
  // leading one).
  fs::path numbered = name.stem();
  numbered += number;
  numbered += name.extension();
  return name.parent_path() / numbered;
}

Result<fs::path> take_first_free_name(const fs::path& name, NumberedNames style,
                                      const std::function<Result<bool>(const fs::path&)>& take) {
  fs::path candidate = name;
  for (std::uint64_t k = style.first;; ++k) {
    auto taken = take(candidate);
    if (!taken) return fail(taken.error());
    if (*taken) return candidate;
    candidate = numbered_name(name, k, style);
  }
}

}  // namespace velmoran
