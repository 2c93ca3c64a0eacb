#pragma once
// The launcher's release document and its package, signed with a test update key made on each
// start. The package is DIR/launcher/updater/package when that file exists, else a small
// stand-in program; Windows gets the installer given for it, when one was.
//
// Routes:
//   GET  /launcher/updater/latest.json           the release document
//   GET  /launcher/updater/package/<platform>    the package (the same bytes for every platform but
//                                                Windows when it has its own)
//   POST /_control/launcher-release              {"version"?, "notes"?, "pubDate"?, "wrongSignature"?,
//                                                 "noLength"?, "stallMs"?, "status"?, "documentStatus"?,
//                                                 "dripDocument"?, "dripPackage"?}: what the two
//                                                 routes serve from now on ("notes"/"pubDate" null:
//                                                 left out of the document; a drip sends two bytes a
//                                                 second, the document's blanks without end)
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service.hpp"

namespace velmoran::test_service {

// Settings for the first release served ("1.0.25", the launcher's own version, unless set), and
// the Windows package, if any.
void configure_launcher_release(const std::filesystem::path& root, const std::string& version,
                                const std::optional<std::filesystem::path>& windows_package);
// The public half of the update key, as 64 hexadecimal digits.
std::string launcher_update_public_key_hex();
std::vector<TestService::Route> launcher_release_routes();
// Ends running package stalls.
void end_launcher_release_stalls();

}  // namespace velmoran::test_service
