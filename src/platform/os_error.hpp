#pragma once
// System errors inside user-facing messages: the system's own description, then the number.
#include <string>
#include <system_error>

namespace velmoran {

// "{description} (os error {code})", for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The same for an error of the standard library (std::filesystem). Its numbers are the system's
// own, except on Windows, where some are the C library's (errno), which the system's own texts
// do not describe: those keep the C library's description.
std::string os_error_text(const std::error_code& error);

}  // namespace velmoran
