#pragma once
// Small text rules shared by the whole program.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmoran {

// Drops leading and trailing characters with the Unicode White_Space property from UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence.
std::string utf8_lossy(std::string_view bytes);

// A path as display text (lossy where the file name is not valid Unicode).
std::string path_text(const std::filesystem::path& path);

}  // namespace velmoran
