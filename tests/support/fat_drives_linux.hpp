#pragma once
// Real FAT32, exFAT and NTFS drives for tests, as players' USB sticks and Windows disks are seen
// through the FUSE drivers (fusefat, exfat-fuse, ntfs-3g): a fresh image in a scratch folder,
// mounted for one test and let go at its end (exFAT and NTFS through a loop device, as a disk is
// mounted). Mounting needs root, /dev/fuse and the Debian packages dosfstools, exfatprogs,
// fusefat, exfat-fuse and ntfs-3g (scripts/setup installs them); where any is missing the drive
// says why, and the test skips with that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_links.hpp"
#include "platform/file_system_rules.hpp"
#include "support/scratch.hpp"

namespace velmoran::testing {

enum class FatKind { Fat32, Exfat, Ntfs };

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
    const bool ntfs = kind == FatKind::Ntfs;
    std::vector<const char*> tools{"fusermount"};
    if (fat) {
      tools.insert(tools.end(), {"mkfs.vfat", "fusefat"});
    } else {
      tools.insert(tools.end(), {ntfs ? "mkntfs" : "mkfs.exfat", ntfs ? "ntfs-3g" : "mount.exfat-fuse", "losetup"});
    }
    for (const char* tool : tools) {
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
      const std::string make = ntfs ? "mkntfs -F -Q -q '" : "mkfs.exfat '";
      if (!run(make + image.string() + "' >/dev/null 2>&1") ||
          !run("losetup -f --show '" + image.string() + "' > '" + device_file.string() + "' 2>/dev/null")) {
        missing_ = std::string("no loop device could hold an ") + (ntfs ? "NTFS" : "exFAT") + " image";
        return;
      }
      std::ifstream(device_file) >> loop_device_;
      const std::string mount = ntfs ? "ntfs-3g '" : "mount.exfat-fuse '";
      if (!run(mount + loop_device_ + "' '" + root_.string() + "' >/dev/null 2>&1")) {
        missing_ = std::string(ntfs ? "ntfs-3g" : "exfat-fuse") + " could not mount an image";
        return;
      }
    }
    mounted_ = true;
    // The drive before it may have had the same device number a moment ago.
    platform::forget_known_file_systems();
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

// Where the files of a test lie: on a stand-in for a FAT or NTFS drive (the scratch folder's own
// file system, taken to number files afresh at each forget_file_numbers() and to have no
// no-replace rename, and second names only as NTFS), which every machine has, or on a real FAT32,
// exFAT or NTFS drive mounted through its FUSE driver, where the machine can.
struct DriveCase {
  std::string name;
  std::optional<FatKind> real;
  // The type of file system the system names for it; a stand-in follows the rules of this type.
  std::string type;

  // Makes the system forget every file nobody holds; false where it cannot be asked to.
  bool forget() const {
    if (real) return FatDrive::drop_file_caches();
    platform::forget_file_numbers();
    return true;
  }
};

inline void PrintTo(const DriveCase& drive, std::ostream* out) { *out << drive.name; }

// Thrown inside a move that the drive takes in two steps where a kill would end the program: what
// lies on the drive then is what such a kill leaves there.
struct EndedInsideAMove {};

// While it lives, every move of this process that takes two steps ends between them, or right
// after the second (`after`), by EndedInsideAMove.
class EndInsideTwoStepMoves {
 public:
  explicit EndInsideTwoStepMoves(bool after) {
    platform::set_two_step_move_hook([after](bool done) {
      if (done == after) throw EndedInsideAMove{};
      return 0;
    });
  }
  ~EndInsideTwoStepMoves() { platform::set_two_step_move_hook({}); }
  EndInsideTwoStepMoves(const EndInsideTwoStepMoves&) = delete;
  EndInsideTwoStepMoves& operator=(const EndInsideTwoStepMoves&) = delete;
};

// While it lives, the second step of the first move of this process that takes two steps is
// refused with `error`, as a drive that refuses it answers, and later moves go on as the drive
// takes them (so a caller that answers with another try ends); `tries` counts the moves that
// reached that step.
class RefuseSecondMoveSteps {
 public:
  RefuseSecondMoveSteps(int error, int* tries) {
    platform::set_two_step_move_hook([error, tries](bool done) {
      if (done) return 0;
      return ++*tries == 1 ? error : 0;
    });
  }
  ~RefuseSecondMoveSteps() { platform::set_two_step_move_hook({}); }
  RefuseSecondMoveSteps(const RefuseSecondMoveSteps&) = delete;
  RefuseSecondMoveSteps& operator=(const RefuseSecondMoveSteps&) = delete;
};

// Every regular file below `folder` ("/"-separated relative path) with its bytes and its count of
// names: what a test compares after a run, second names and empty files included.
struct FoundFile {
  std::string bytes;
  std::uintmax_t names = 0;
  bool operator==(const FoundFile&) const = default;
};
inline void PrintTo(const FoundFile& file, std::ostream* out) {
  *out << "\"" << file.bytes << "\" (" << file.names << " names)";
}
inline std::map<std::string, FoundFile> files_below(const std::filesystem::path& folder) {
  std::map<std::string, FoundFile> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    found[entry.path().lexically_relative(folder).generic_string()] =
        FoundFile{read_text(entry.path()), std::filesystem::hard_link_count(entry.path())};
  }
  return found;
}

inline std::vector<DriveCase> drive_cases() {
  return {{"a stand-in FAT drive", std::nullopt, "FAT32"},
          {"FAT32", FatKind::Fat32, "fuse.fusefat"},
          {"exFAT", FatKind::Exfat, "fuseblk"}};
}

// The same with NTFS drives, which keep their files' numbers and give second names, but have no
// no-replace rename either through ntfs-3g.
inline std::vector<DriveCase> drive_cases_with_ntfs() {
  auto cases = drive_cases();
  cases.push_back({"a stand-in NTFS drive", std::nullopt, "NTFS"});
  cases.push_back({"NTFS", FatKind::Ntfs, "fuseblk"});
  return cases;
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
    stood_in_ = platform::stand_in_file_system(root, platform::file_system_rules_of_type(0, drive.type));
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
