#pragma once
// The page files compiled into the program (generated at build time from web/).
#include <span>
#include <string_view>

namespace velmoran {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/js/app.js" ...
  std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_page_files();

}  // namespace velmoran
