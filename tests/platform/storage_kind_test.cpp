#include <gtest/gtest.h>

#include <string_view>

#include "platform/storage_kind.hpp"

namespace velmoran::platform {
namespace {

TEST(StorageKind, ReadFromTheDevicesRotationalFlag) {
  struct Case {
    std::string_view flag;
    StorageKind kind;
  };
  for (const Case c : {Case{"0\n", StorageKind::Solid}, Case{"1\n", StorageKind::Rotational},
                       Case{"1", StorageKind::Rotational}, Case{"", StorageKind::Unknown},
                       Case{"2\n", StorageKind::Unknown}, Case{"yes\n", StorageKind::Unknown}}) {
    EXPECT_EQ(storage_kind_from_flag(c.flag), c.kind) << c.flag;
  }
  // A file system without a block device, and a folder that is not there, cannot be told.
  EXPECT_EQ(storage_kind("/proc"), StorageKind::Unknown);
  EXPECT_EQ(storage_kind("/no/such/folder"), StorageKind::Unknown);
}

}  // namespace
}  // namespace velmoran::platform
