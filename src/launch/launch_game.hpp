#pragma once
// The game launch command: the game folder checked, the cache optionally cleared, Config.wtf
// pointed at the service's logon host (and at the chosen account), the password choice applied,
// then the game started and, with a password, the login typed in for the player.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"
#include "launch/auto_login.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kGameLaunchLabel = "Game launch";

struct LaunchOptions {
  AutoLoginTiming auto_login;
  DesktopOpener open_desktop = platform::GameDesktop::open;
  // Told on the typing's thread how it ended, once the activity log has its line.
  AutoLoginEnded typing_ended;
};

// Writes the trimmed account name as accountName; refuses a blank name or one holding a quotation
// mark or a control character anywhere.
Status set_config_account_name(const std::filesystem::path& game_folder, std::string_view username);

// Saves the password for the account, or removes a saved one.
Status apply_game_password_choice(std::string_view username, std::string_view password, bool save_password);

// What the player is told once the game runs: a notice when the login will not be typed in for
// them (also written to the activity log), none otherwise.
using LaunchNotice = std::optional<std::string>;

Result<LaunchNotice> launch_game(App& app, const std::optional<GameLaunchAccount>& account,
                                 const std::optional<std::string>& operation_id, const LaunchOptions& options = {});

}  // namespace velmoran
