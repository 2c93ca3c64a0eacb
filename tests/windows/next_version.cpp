// The launcher's version in the build the installer tests update to: one patch release after the
// project's (this definition stands in for the one of the version library).
#include "base/version.hpp"

namespace velmoran {

std::string_view launcher_version() { return VELMORAN_NEXT_VERSION; }

}  // namespace velmoran
