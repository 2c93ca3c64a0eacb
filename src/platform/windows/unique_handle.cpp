/*
 * Closes a Windows handle, giving 0 or the system's error code.
 */
#include "platform/unique_handle.hpp"

#include <windows.h>

namespace velmoran::platform {

int close_native_handle(NativeHandle handle) {
  if (!::CloseHandle(handle)) return static_cast<int>(::GetLastError());
  return 0;
}

}  // namespace velmoran::platform
