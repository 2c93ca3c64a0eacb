#include "platform/unique_handle.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmoran::platform {

int close_native_handle(NativeHandle handle) {
  // The descriptor is gone after close even when it reports an error; never retry it, and an
  // interrupted close has closed it too.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace velmoran::platform
