#pragma once
// The launcher's version, as the build names it (the project version in CMakeLists.txt); every
// other place that shows or sends the version reads it from here.
#include <string_view>

namespace velmoran {

std::string_view launcher_version();

}  // namespace velmoran
