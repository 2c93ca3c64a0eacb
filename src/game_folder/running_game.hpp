#pragma once
// Whether a game client runs from a game folder: no client file is changed while one does.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/processes.hpp"

namespace velmoran {

// The executables that count as a running game, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> kGameClientExecutables{"Velmoran.exe", "Wow.exe", "Wow-64.exe"};

inline constexpr std::string_view kGameRunningMessage =
    "The game client is running. Close all game clients before updating files.";

// True when a process of the executable's file name (ASCII case ignored) runs from that very
// file, compared by folder key. A process of that name that cannot be examined counts as
// running; a process list that cannot be read counts as none.
bool is_process_running_at(const std::filesystem::path& executable);

// The decision itself over a given process list.
bool process_runs_at(const std::vector<platform::ProcessImage>& processes, const std::filesystem::path& executable);

// Whether any of the game executables of the folder runs, over one process list.
bool game_client_runs_in(const std::vector<platform::ProcessImage>& processes,
                         const std::filesystem::path& game_folder);

// Fails with kGameRunningMessage at the first of the game executables found running.
Status ensure_game_not_running(const std::filesystem::path& game_folder);

}  // namespace velmoran
