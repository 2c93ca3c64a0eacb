#pragma once
// A folder held open, and the few changes made to names directly inside it. Each name is resolved
// against the open folder itself rather than by walking its path again, so a folder on the way
// that is swapped for a link after the folder was opened cannot redirect them. Names are single
// components. Errors are operating-system error numbers, as in the rest of the platform layer.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/read_file.hpp"
#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// A file held open by its handle alone: its bytes are neither read nor written through it, but
// what it is (size, times, identity) can be asked whatever name it has by then. A move of the
// file keeps its identity, so a handle held across the move tells what was moved.
class HeldFile {
 public:
  // As read_open_file_identity gives it, on the volume the file lay on when it was held: an open
  // file never leaves its volume, and wine no longer names the volume of an open file once the
  // file was moved (it answers 0). None when the system does not answer.
  std::optional<FileIdentity> identity() const {
    auto now = read_open_file_identity(file_.get());
    if (now && volume_) now->volume = *volume_;
    return now;
  }
  // The same, as it was the moment the file was held, where that query answered it; asked anew
  // otherwise.
  std::optional<FileIdentity> identity_when_held() const { return when_held_ ? when_held_ : identity(); }

 private:
  friend class OpenFolder;
  // `volume` as the system named it when the file was opened, where a later answer may differ.
  explicit HeldFile(NativeHandle handle, std::optional<std::uint64_t> volume = std::nullopt)
      : file_(handle), volume_(volume) {}
  UniqueHandle file_;
  std::optional<std::uint64_t> volume_;
  std::optional<FileIdentity> when_held_;
};

class OpenFolder {
 public:
  // The folder at `path`, which may be a link's target (the caller checks the path first).
  static std::expected<OpenFolder, int> open(const std::filesystem::path& path);

  OpenFolder(OpenFolder&&) noexcept = default;
  OpenFolder& operator=(OpenFolder&&) noexcept = default;
  virtual ~OpenFolder() = default;

  // The folder `name` directly inside this one, never through a link: a name that is a link, any
  // other redirection or no folder fails (entry tells which).
  std::expected<OpenFolder, int> open_folder(const std::filesystem::path& name) const;
  // The folder's own attributes as read_own_entry gives them.
  std::expected<EntryInfo, int> own_entry() const;
  // The path the system knows the open folder by now, wherever it was moved since it was opened:
  // its own name and those of the folders above it as they are at this moment. Fails where the
  // system does not tell.
  std::expected<std::filesystem::path, int> current_path() const;

  // What read_own_entry, count_file_links and read_entry_identity give for the path of `name`.
  std::expected<EntryInfo, int> entry(const std::filesystem::path& name) const;
  std::expected<LinkCount, LinkCountFailure> count_file_links(const std::filesystem::path& name) const;

  // The names directly inside this folder, in the order the system lists them.
  std::expected<std::vector<std::filesystem::path>, int> names() const;
  // A new, empty folder `name` inside this one; fails (EEXIST) when anything of that name is there.
  std::expected<void, int> make_folder(const std::filesystem::path& name) const;
  // What the file `name` is now (size, times, identity), never through a link: none for a link,
  // a folder or a name that cannot be queried.
  std::optional<FileIdentity> file_identity(const std::filesystem::path& name) const;
  // What read_path_status tells of the path of `name` (a link there is followed, as the path form
  // follows it), from one query of the name inside this folder instead of a walk down the path.
  PathStatus path_status(const std::filesystem::path& name) const;
  // The file `name` held open, never through a link; a link, a folder or anything but a plain
  // file fails.
  std::expected<HeldFile, int> hold_file(const std::filesystem::path& name) const;

  // The whole content of the regular file `name` of this folder, by read_whole_file's rule and
  // bound, never through a link (a link fails) and never waiting on a pipe: anything but a
  // regular file fails too, a folder with the error reading a folder as a file gives
  // (folder_as_file_error).
  std::expected<std::string, int> read_file(const std::filesystem::path& name, std::uint64_t max_bytes) const;
  // The regular file `name` of this folder open for reading, never through a link and never
  // waiting on a pipe; anything but a regular file fails as read_file fails.
  std::expected<ReadFile, int> open_read(const std::filesystem::path& name) const;

  // OutputFile::create_new of `name` inside this folder.
  std::expected<OutputFile, int> create_new(const std::filesystem::path& name) const;
  // OutputFile::open_to_continue and open_truncate of `name` inside this folder; a link at the
  // name is refused, never followed.
  std::expected<OutputFile, int> open_to_continue(const std::filesystem::path& name) const;
  std::expected<OutputFile, int> open_truncate(const std::filesystem::path& name) const;
  // Moves `from` over `to`, both inside this folder, in one step (an existing `to` is replaced).
  // `from` may be open or already closed (Windows renames it through a handle of its own). The
  // folder entry is left to a later sync_files of the moved file, or forced to disk now.
  // `moved`, when given, runs once the move has happened and before anything is forced to disk:
  // to look at the moved file before anyone else had time to.
  std::expected<void, int> move_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                          bool sync_now, const std::function<void()>& moved = {}) const;
  // Moves `from` of this folder to the name `to` inside `target`, in one step; never replaces
  // anything there (EEXIST then). Both folders lie on one file system. Where that file system has
  // no no-replace rename (FUSE drivers), the move takes two steps: a second name for the file,
  // then its first name removed, or else an empty file of the launcher's own made under `to`,
  // then the file moved over it. A kill between them leaves the file under both names, or that
  // empty file under `to`. Without `two_steps` such a move fails with kTwoStepsNeeded before
  // anything changed, so that the caller can first note where the file goes. With them, `note`
  // (when given) runs right before the first step changes anything, or, where that step makes
  // the empty file, right after it is made, with what the system tells of that file then: for
  // the caller to note the move where a later run finds it, and which empty file is the
  // launcher's, so that a later run removes that one and never another of the name. It runs a
  // second time when the drive refuses a second name and the empty file is made instead. Its
  // error refuses the move, and what the step made goes again.
  using TwoStepNote = std::function<std::expected<void, int>(const std::optional<FileIdentity>& placeholder)>;
  std::expected<void, int> move_without_replacing(const std::filesystem::path& from, const OpenFolder& target,
                                                  const std::filesystem::path& to, bool two_steps = true,
                                                  const TwoStepNote& note = {}) const;
  // delete_file of `name` inside this folder.
  std::expected<void, int> remove(const std::filesystem::path& name) const;
  // The empty folder `name` inside this one, removed as a name: a link there is never followed
  // (Linux refuses it as no folder; Windows removes the link or junction itself).
  std::expected<void, int> remove_folder(const std::filesystem::path& name) const;

 protected:
  // Asked right before each change made inside this folder (a file created or opened for
  // writing, a folder made, a move from or into it, a removal) and before a file of it is read:
  // an error number refuses the step, which is then not taken. A plain open folder allows all.
  virtual std::expected<void, int> before_change() const { return {}; }

 private:
  explicit OpenFolder(NativeHandle handle) : folder_(handle) {}
  UniqueHandle folder_;
};

// For tests, which change a folder in the moment between a caller's last look and its move: runs
// at the start of each move_replacing of this process, before the folder's own look. An empty
// function: none.
void set_replacing_move_hook(std::function<void()> hook);

}  // namespace velmoran::platform
