#pragma once
// Starting other programs: the game, and the launcher's own new version after an update.
// Programs are started from an argument list, never through a shell.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::platform {

struct ProgramStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program itself
  std::filesystem::path working_folder;
  // Text the program reads as the rest of its command line as it stands, after the arguments and
  // one blank, never quoted (an NSIS installer's "/D=<folder>"); nothing when empty. It must hold
  // no quote and no control character. On Linux, where a program gets its arguments one by one,
  // it is one more argument.
  std::string verbatim_tail = {};
};

// True when the system runs this file itself; false for a program of another system (a Windows
// executable here), which needs a runner program.
bool runs_natively(const std::filesystem::path& program);

// Starts the program in its own session with its standard streams on the null device and no
// other descriptor or handle of this process, however that was opened, and returns its process
// id at once. The launcher does not wait for it; the ended process is
// collected in the background. Fails with the system's error number.
std::expected<std::uint32_t, int> start_program(const ProgramStart& start);

// Like start_program (same session, streams and nothing else of this process's), but the program begins only after this
// process has ended, so that it does not meet this process's single-instance lock.
std::expected<void, int> start_program_after_exit(const ProgramStart& start);

// The system and processor as the launcher's release document names them ("linux-x86_64").
std::string release_platform_name();

// Whether a launcher release for this system comes as its installer, which puts it in place of
// the installed one (Windows), rather than as the program itself (Linux).
bool release_package_is_installer();

// The folder that the installer of the current user's program `key` registered as its
// installation (Windows: the InstallLocation value of
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<key>); none when none is registered,
// and always on Linux, whose programs no installer registers.
std::optional<std::filesystem::path> registered_installation_folder(std::string_view key);

// Gives `target` the permission bits of `model`, so a new program file runs as the old one did.
std::expected<void, int> copy_permissions(const std::filesystem::path& model, const std::filesystem::path& target);

}  // namespace velmoran::platform
