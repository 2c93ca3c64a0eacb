#pragma once
// The launcher's own updater: reads the release document, and installs a newer release by
// streaming its package once into a file in the data folder, checking the package's Ed25519
// signature from that file against the configured update key, and only then putting it in place
// of the running program (staged from the file beside the program and renamed over it) and
// starting the new program.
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

namespace velmoran {

// The package is downloaded to this name in the data folder, whatever its address says.
inline constexpr std::string_view kLauncherDownloadName = "launcher-update.download";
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

// Removes what an installation that was killed may have left: the staged program beside the
// program file and the downloaded package in the data folder. Nothing else is touched.
void remove_update_leftovers(App& app, const SelfUpdaterOptions& options);

}  // namespace velmoran
