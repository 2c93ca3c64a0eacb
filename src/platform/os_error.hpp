#pragma once
// System errors inside user-facing messages: the system's own description, then the number.
#include <string>

namespace velmoran {

// "{description} (os error {code})", for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace velmoran
