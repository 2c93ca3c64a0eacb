#pragma once
// Real FAT32 and exFAT drives for tests, as players' USB sticks are seen through the FUSE drivers
// (fusefat, exfat-fuse): a fresh image in a scratch folder, mounted for one test and let go at
// its end. Mounting needs root, /dev/fuse and the Debian packages dosfstools, exfatprogs,
// fusefat and exfat-fuse (scripts/setup installs them); where any is missing the drive says why,
// and the test skips with that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system_rules.hpp"
#include "support/scratch.hpp"

namespace velmoran::testing {

enum class FatKind { Fat32, Exfat };

inline const char* fat_kind_name(FatKind kind) { return kind == FatKind::Fat32 ? "FAT32" : "exFAT"; }

class FatDrive {
 public:
  // Mounts a new drive of `kind` and `megabytes` at `work`/drive; `work` holds its image too.
  FatDrive(FatKind kind, const std::filesystem::path& work, std::uint64_t megabytes = 64) : root_(work / "drive") {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      missing_ = "mounting a FUSE drive needs root";
      return;
    }
    if (!fs::exists("/dev/fuse")) {
      missing_ = "there is no /dev/fuse";
      return;
    }
    const bool fat = kind == FatKind::Fat32;
    for (const char* tool : fat ? std::vector<const char*>{"mkfs.vfat", "fusefat", "fusermount"}
                                : std::vector<const char*>{"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"}) {
      if (!run(std::string("command -v ") + tool + " >/dev/null 2>&1")) {
        missing_ = std::string(tool) + " is not installed";
        return;
      }
    }
    const fs::path image = work / "drive.img";
    fs::create_directories(root_);
    { std::ofstream(image, std::ios::binary).flush(); }
    fs::resize_file(image, megabytes << 20);
    if (fat) {
      if (!run("mkfs.vfat -F 32 '" + image.string() + "' >/dev/null 2>&1") ||
          !run("fusefat -o rw+ '" + image.string() + "' '" + root_.string() + "' >/dev/null 2>&1")) {
        missing_ = "fusefat could not mount a FAT32 image";
        return;
      }
    } else {
      const fs::path device_file = work / "loop-device";
      if (!run("mkfs.exfat '" + image.string() + "' >/dev/null 2>&1") ||
          !run("losetup -f --show '" + image.string() + "' > '" + device_file.string() + "' 2>/dev/null")) {
        missing_ = "no loop device could hold an exFAT image";
        return;
      }
      std::ifstream(device_file) >> loop_device_;
      if (!run("mount.exfat-fuse '" + loop_device_ + "' '" + root_.string() + "' >/dev/null 2>&1")) {
        missing_ = "exfat-fuse could not mount an exFAT image";
        return;
      }
    }
    mounted_ = true;
  }

  ~FatDrive() {
    if (mounted_) run("fusermount -u '" + root_.string() + "' >/dev/null 2>&1");
    if (!loop_device_.empty()) run("losetup -d '" + loop_device_ + "' >/dev/null 2>&1");
  }
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;

  // Why the drive could not be mounted; none once it is.
  const std::optional<std::string>& missing() const { return missing_; }
  const std::filesystem::path& root() const { return root_; }

  // Makes the system let go of every file nobody holds, as memory pressure does: the FAT and
  // exFAT drivers number them afresh when they are next looked at. False where this process may
  // not ask for it.
  static bool drop_file_caches() {
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "2\n";
    control.flush();
    return static_cast<bool>(control);
  }

 private:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::filesystem::path root_;
  std::optional<std::string> missing_;
  std::string loop_device_;
  bool mounted_ = false;
};

// Where the files of a test lie: on a stand-in for a FAT drive (the scratch folder's own file
// system, taken to number files afresh at each forget_file_numbers() and to have neither the
// no-replace rename nor second names), which every machine has, or on a real FAT32 or exFAT drive
// mounted through its FUSE driver, where the machine can.
struct DriveCase {
  std::string name;
  std::optional<FatKind> real;
  // The type of file system the system names for it.
  std::string type;

  // Makes the system forget every file nobody holds; false where it cannot be asked to.
  bool forget() const {
    if (real) return FatDrive::drop_file_caches();
    platform::forget_file_numbers();
    return true;
  }
};

inline void PrintTo(const DriveCase& drive, std::ostream* out) { *out << drive.name; }

inline std::vector<DriveCase> drive_cases() {
  return {{"a stand-in FAT drive", std::nullopt, "FAT32"},
          {"FAT32", FatKind::Fat32, "fuse.fusefat"},
          {"exFAT", FatKind::Exfat, "fuseblk"}};
}

inline std::string drive_case_name(const ::testing::TestParamInfo<DriveCase>& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// A test whose files lie on the drive of its case, at `root` (inside the scratch folder, which
// holds the drive's image too); skipped where that drive cannot be mounted.
class DriveTest : public ScratchTest, public ::testing::WithParamInterface<DriveCase> {
 protected:
  explicit DriveTest(std::uint64_t megabytes = 64) : megabytes_(megabytes) {}
  ~DriveTest() override {
    if (stood_in_) platform::clear_file_system_stand_ins();
  }

  void SetUp() override {
    const DriveCase& drive = GetParam();
    if (drive.real) {
      real_ = std::make_unique<FatDrive>(*drive.real, scratch.path(), megabytes_);
      if (real_->missing()) GTEST_SKIP() << drive.name << " cannot be mounted here: " << *real_->missing();
      root = real_->root();
      return;
    }
    root = scratch / "drive";
    std::filesystem::create_directories(root);
    stood_in_ = platform::stand_in_file_system(root, platform::file_system_rules_of_type(0, "FAT32"));
    ASSERT_TRUE(stood_in_);
  }

  bool forget() const { return GetParam().forget(); }

  std::filesystem::path root;
  std::unique_ptr<FatDrive> real_;

 private:
  std::uint64_t megabytes_;
  bool stood_in_ = false;
};

}  // namespace velmoran::testing
