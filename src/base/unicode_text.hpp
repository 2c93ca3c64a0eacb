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

// The two conversions between the program's UTF-8 text and paths; every other way is wrong on
// Windows, where a path holds UTF-16 and a path made from a std::string reads it in the ANSI code
// page. A path as UTF-8 text (lossy where the file name is not valid Unicode: invalid bytes on
// Linux, an unpaired surrogate on Windows).
std::string path_text(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace velmoran
