#pragma once
// The error numbers this system's calls give in the situations the tests set up, so that an
// expected message is worded by os_error_text, as the code under test words it.
#include <cerrno>

namespace velmoran::testing {

#ifdef _WIN32
// A folder on the way to the name is a file (ERROR_PATH_NOT_FOUND).
inline constexpr int kFileOnTheWay = 3;
// A folder on the way to the name does not exist (ERROR_PATH_NOT_FOUND).
inline constexpr int kMissingFolderOnTheWay = 3;
// A new file's name is taken (ERROR_FILE_EXISTS).
inline constexpr int kNameTaken = 80;
// A file holds the name a folder is opened under (ERROR_DIRECTORY).
inline constexpr int kFileAtAFolderName = 267;
#else
inline constexpr int kFileOnTheWay = ENOTDIR;
inline constexpr int kMissingFolderOnTheWay = ENOENT;
inline constexpr int kNameTaken = EEXIST;
inline constexpr int kFileAtAFolderName = ENOTDIR;
#endif

}  // namespace velmoran::testing
