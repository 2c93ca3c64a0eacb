#include "platform/storage_kind.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/files.hpp"

namespace velmoran::platform {

StorageKind storage_kind(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return StorageKind::Unknown;
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  // A whole disk has its own queue; a partition's entry sits inside its disk's, whose queue
  // holds the flag.
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    // The flag is one digit and a line end.
    if (auto flag = read_whole_file(device + queue, 4096)) return storage_kind_from_flag(*flag);
  }
  return StorageKind::Unknown;
}

}  // namespace velmoran::platform
