/*
 * Turns the build's VELMORAN_VERSION macro into the version text that callers read.
 */
#include "base/version.hpp"

#ifndef VELMORAN_VERSION
#error "VELMORAN_VERSION comes from the build (CMakeLists.txt project VERSION)"
#endif

namespace velmoran {

std::string_view launcher_version() { return VELMORAN_VERSION; }

}  // namespace velmoran
