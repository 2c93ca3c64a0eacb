#pragma once
// The launcher's own updater: reads the release document, and installs a newer release by
// streaming its package once into a file in the data folder, checking the package's Ed25519
// signature from that file against the configured update key, and only then using it. Where the
// package is the program itself (Linux) it is put in place of the running program (staged from
// the file beside the program and renamed over it) and the new program is started. Where it is
// the launcher's installer (Windows) it is started, only when its own version is the announced
// one and newer than this launcher, in its passive mode for the folder the launcher was installed
// to, and this process ends with code 0: the installer waits for that end, replaces the program
// and starts the new launcher. The Linux program carries no version of its own that can be read
// without running it, so there the signature alone decides.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/shared_state.hpp"
#include "base/result.hpp"
#include "net/https_client.hpp"
#include "platform/program_start.hpp"

namespace velmoran {

// The package is downloaded to this name in the data folder, whatever its address says: the
// program, or the installer, which Windows runs by this name.
inline constexpr std::string_view kLauncherDownloadName = "launcher-update.download";
inline constexpr std::string_view kLauncherInstallerDownloadName = "launcher-update.exe";

// What a release package is.
enum class PackageForm {
  program,    // the new program itself, put in place of the running one
  installer,  // the launcher's installer, run for the installation folder
};
// A launcher program is a few MiB; anything past this is not one.
inline constexpr std::uint64_t kMaxLauncherPackageBytes = 256ull * 1024 * 1024;

struct SelfUpdaterOptions {
  std::chrono::milliseconds connect_timeout{15000};
  // A transfer that receives nothing for this long fails.
  std::chrono::milliseconds stall_timeout{30000};
  // Whatever length the server announced, the package fails once less than this arrived within
  // the last window.
  std::uint64_t low_speed_bytes = 16 * 1024;
  std::chrono::milliseconds low_speed_window{60000};
  // The program file to replace; none: the running program.
  std::optional<std::filesystem::path> program;
  // Starts the installed program and ends this process; none: the real one (the new program
  // starts once this process has ended, and this process ends with code 0).
  std::function<void(const std::filesystem::path& program)> restart;
  // What the package is; none: this system's form (the installer on Windows, else the program).
  std::optional<PackageForm> form;
  // The folder the launcher's installer registered; none: the one this system's registration
  // names, if any.
  std::optional<std::filesystem::path> installation_folder;
  // Starts the checked installer and ends this process, or fails with the reason; none: the real
  // start, with the package held unchanged until the installer runs, then the end with code 0.
  std::function<Status(const platform::ProgramStart& installer)> hand_over;
};

// Pieces of the package as they arrive: their length and the announced total (none when the
// server announced none or an unusable value).
using PieceCallback = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class SelfUpdater {
 public:
  // Fails when the update key is not an Ed25519 public key or the HTTPS client cannot be made.
  static Result<SelfUpdater> build(App& app, SelfUpdaterOptions options = {});

  // The published release when it is newer than this launcher; none otherwise. Stops with
  // "Operation cancelled" when the operation's stop flag is set.
  Result<std::optional<PendingLauncherRelease>> check(App& app) const;

  // Downloads, checks and installs the release. Returns only with a failure, or when `restart`
  // returned. Stops with "Operation cancelled" when the operation's stop flag is set.
  Status download_and_install(App& app, const PendingLauncherRelease& release, const PieceCallback& on_piece,
                              const FinishCallback& on_finish) const;

 private:
  SelfUpdater(HttpsClient client, std::string public_key, std::string release_url, SelfUpdaterOptions options)
      : client_(std::move(client)),
        public_key_(std::move(public_key)),
        release_url_(std::move(release_url)),
        options_(std::move(options)) {}

  HttpsClient client_;
  std::string public_key_;  // 32 bytes
  std::string release_url_;
  SelfUpdaterOptions options_;
};

// Puts `bytes` in place of `program`: written to ".{name}.update" beside it with the program's
// permissions, forced to disk, then renamed over it. The program is untouched on failure.
Status replace_program_file(const std::filesystem::path& program, std::string_view bytes);

// ".{name}.update" beside the program.
std::filesystem::path staged_program_path(const std::filesystem::path& program);

// How the launcher's installer is started for `folder`: in its passive mode (progress shown,
// nothing asked, the new launcher started at the end), the folder named last as the installer
// reads it ("/D=" and the folder, unquoted), working in the installer's own folder.
platform::ProgramStart installer_start(const std::filesystem::path& installer, const std::filesystem::path& folder);

// Removes what an installation that was killed may have left: the staged program beside the
// program file and the downloaded package in the data folder (an installer that still runs from
// there stays until a later check). Nothing else is touched.
void remove_update_leftovers(App& app, const SelfUpdaterOptions& options);

}  // namespace velmoran
