#include "launcher_update/launcher_update_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/operation_registry.hpp"
#include "base/encoding.hpp"
#include "launcher_update/transfer_deadline.hpp"
#include "keys/test_keys.hpp"
#include "program_image.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/ed25519.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The page reads the two members as numbers, the announced length also as null.
TEST(LauncherUpdateProgressPayload, CompactWithAnAnnouncedLengthOrNull) {
  EXPECT_EQ(launcher_update_progress_payload(4096, std::nullopt), R"({"chunkLength":4096,"contentLength":null})");
  EXPECT_EQ(launcher_update_progress_payload(0, UINT64_MAX), R"({"chunkLength":0,"contentLength":18446744073709551615})");
}

const std::string kPackage = "#!/bin/sh\n# A stand-in launcher release of the test service.\nexit 0\n";

class LauncherUpdate : public testing::ScratchTest {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testing::ServiceProcess>(scratch / "service",
                                                         std::vector<std::string>{"--launcher-version", "1.0.26"});
    ASSERT_TRUE(service_->started());
    write_text(program(), "the running launcher");
    ::chmod(program().c_str(), 0755);
    make_app(service_->settings());
  }

  void make_app(const ServiceSettings& settings, LauncherUpdateDeadlines deadlines = {}) {
    testing::TestAppOptions options;
    options.fake_clock = false;
    options.service = settings;
    options.domain_settings.set(deadlines);
    test_app_ = testing::make_test_app(scratch / "data", options);
  }

  // Deadlines of a second (the package's grows by a second per 1,000 bytes), against a server
  // that sends two bytes a second; no stall rule trips first. Only the transfer that drips gets
  // the short deadline: `dripping` names it.
  enum class Dripping { Document, Package };
  SelfUpdaterOptions with_short_deadlines(Dripping dripping) {
    LauncherUpdateDeadlines deadlines;
    if (dripping == Dripping::Document) deadlines.release_document = std::chrono::seconds(1);
    if (dripping == Dripping::Package) deadlines.package_base = std::chrono::seconds(1);
    deadlines.package_min_bytes_per_second = 1000;
    return with_deadlines(deadlines);
  }

  // The app with these deadlines, and a stall rule far beyond them.
  SelfUpdaterOptions with_deadlines(const LauncherUpdateDeadlines& deadlines) {
    make_app(service_->settings(), deadlines);
    SelfUpdaterOptions options = updater_options();
    options.stall_timeout = std::chrono::seconds(20);
    return options;
  }

  // A low-speed rule of 32 bytes in 5 seconds and a package deadline far beyond, against a server
  // that sends two bytes a second (ten in a window) or the whole package of about seventy bytes at
  // once.
  SelfUpdaterOptions with_short_low_speed_window() {
    LauncherUpdateDeadlines deadlines;
    deadlines.package_base = std::chrono::hours(1);
    SelfUpdaterOptions options = with_deadlines(deadlines);
    options.low_speed_window = std::chrono::seconds(5);
    options.low_speed_bytes = 32;
    return options;
  }

  fs::path program() const { return scratch / "install/velmoran-launcher"; }

  SelfUpdaterOptions updater_options() {
    SelfUpdaterOptions options;
    options.connect_timeout = testing::hang_bound();
    options.stall_timeout = testing::hang_bound();
    options.program = program();
    options.restart = [this](const fs::path& started) { restarted_.push_back(started); };
    return options;
  }

  void release(const nlohmann::json& body) { ASSERT_EQ(service_->control("launcher-release", body), 200); }

  Result<LauncherUpdateInfo> check() { return check_launcher_update(**test_app_, std::nullopt, updater_options()); }
  Status install() { return install_launcher_update(**test_app_, std::string("op-1"), updater_options()); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : test_app_->events.events()) names.push_back(event.name);
    return names;
  }

  void expect_program_untouched() {
    EXPECT_EQ(read_text(program()), "the running launcher");
    EXPECT_EQ(testing::folder_names(program().parent_path()), std::vector<std::string>{"velmoran-launcher"});
    EXPECT_FALSE(fs::exists(scratch / "data" / kLauncherDownloadName));
    EXPECT_TRUE(restarted_.empty());
  }

  std::unique_ptr<testing::ServiceProcess> service_;
  std::unique_ptr<testing::TestApp> test_app_;
  std::vector<fs::path> restarted_;
};

TEST_F(LauncherUpdate, ANewerReleaseIsFoundAndAGoodPackageReplacesTheProgram) {
  auto info = check();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(*info, (LauncherUpdateInfo{true, "1.0.25", "1.0.26", "Faster start-up and a clearer update dialog.",
                                       "2026-01-15 9:30:00.0 +00:00:00"}));

  ASSERT_TRUE(install()) << "install failed";
  EXPECT_EQ(read_text(program()), kPackage);
  struct stat info_after {};
  ASSERT_EQ(::stat(program().c_str(), &info_after), 0);
  EXPECT_EQ(info_after.st_mode & 0777, 0755u);
  EXPECT_EQ(restarted_, std::vector<fs::path>{program()});
  EXPECT_EQ(testing::folder_names(program().parent_path()), std::vector<std::string>{"velmoran-launcher"});
  EXPECT_FALSE(fs::exists(scratch / "data" / kLauncherDownloadName));

  // One progress event per piece, all with the announced length, then the ready event.
  const auto events = test_app_->events.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().name, "launcher-update-ready");
  EXPECT_EQ(events.back().payload, "null");
  std::uint64_t received = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "launcher-update-progress");
    const auto payload = events[i].json();
    EXPECT_EQ(payload["contentLength"], kPackage.size());
    received += payload["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, kPackage.size());

  // The update was taken out: a second installation has nothing to install.
  auto again = install();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No launcher update is pending");
}

// Where the release package is the launcher's installer (Windows), the checked package is started
// in its passive mode for the folder the launcher was installed to, named last as the installer
// reads it; the installer, not the updater, then replaces the program.
class InstallerUpdate : public LauncherUpdate {
 protected:
  void SetUp() override {
    LauncherUpdate::SetUp();
    publish(installer_);
  }

  // The service's package from now on. It signs a package afresh when the file's time or size
  // changed: each one gets a time of its own, however soon it follows the last.
  void publish(const std::string& package) {
    const fs::path file = scratch / "service" / "launcher" / "updater" / "package";
    write_text(file, package);
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(++published_));
  }
  int published_ = 0;

  SelfUpdaterOptions installer_options(std::optional<fs::path> installation) {
    SelfUpdaterOptions options = updater_options();
    options.form = PackageForm::installer;
    options.installation_folder = std::move(installation);
    options.hand_over = [this](const platform::ProgramStart& installer) -> Status {
      started_.push_back(installer);
      package_at_start_ = read_text(installer.program);
      return {};
    };
    return options;
  }

  Status install_with(const SelfUpdaterOptions& options) {
    return install_launcher_update(**test_app_, std::string("op-1"), options);
  }

  fs::path installer_download() const { return scratch / "data" / kLauncherInstallerDownloadName; }

  const std::string installer_ = testing::installer_image("1.0.26").bytes;
  std::vector<platform::ProgramStart> started_;
  std::string package_at_start_;
};

TEST_F(InstallerUpdate, TheCheckedInstallerIsStartedPassivelyForTheInstallationFolder) {
  ASSERT_TRUE(check().has_value());
  const fs::path folder = program().parent_path();
  auto installed = install_with(installer_options(folder));
  ASSERT_TRUE(installed) << installed.error();

  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, installer_download());
  EXPECT_EQ(started_[0].arguments, std::vector<std::string>{"/passive"});
  EXPECT_EQ(started_[0].verbatim_tail, "/D=" + folder.string());
  EXPECT_EQ(started_[0].working_folder, scratch / "data");
  EXPECT_EQ(package_at_start_, installer_);
  // The program is the installer's to replace.
  EXPECT_EQ(read_text(program()), "the running launcher");
  EXPECT_TRUE(restarted_.empty());
  const auto names = event_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "launcher-update-progress");
  EXPECT_EQ(names.back(), "launcher-update-ready");
}

// A launcher that no installer put where it runs (a build folder, a copy) would have its
// installer update another installation, or make a new one: it says so before it downloads.
TEST_F(InstallerUpdate, ALauncherOutsideItsInstallationSaysItCannotUpdateItselfThere) {
  const std::optional<fs::path> installations[] = {std::nullopt, scratch / "elsewhere"};
  for (const auto& installation : installations) {
    SCOPED_TRACE(installation ? installation->string() : "none registered");
    ASSERT_TRUE(check().has_value());
    test_app_->events.clear();
    auto refused = install_with(installer_options(installation));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to install launcher update: the launcher in " +
                                           program().parent_path().string() +
                                           " was not put there by its installer, so it cannot update itself there; "
                                           "run the new version's installer instead");
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(event_names().empty()) << "the package was downloaded";
    EXPECT_FALSE(fs::exists(installer_download()));
    EXPECT_EQ(read_text(program()), "the running launcher");
  }
}

TEST_F(InstallerUpdate, AnInstallerThatFailsItsSignatureNeverRuns) {
  release({{"version", "1.0.26"}, {"wrongSignature", true}});
  ASSERT_TRUE(check().has_value());
  auto refused = install_with(installer_options(program().parent_path()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to install launcher update: the package signature does not match the launcher's update key");
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(fs::exists(installer_download()));
  EXPECT_EQ(read_text(program()), "the running launcher");
}

// A validly signed installer runs only as the release it was announced as (here 1.0.26), newer
// than this launcher (1.0.25): one of any other version would install that version, an older one
// most of all, and the next check would offer the announced release again.
TEST_F(InstallerUpdate, ASignedInstallerOfAnotherVersionNeverRuns) {
  struct Case {
    std::string package;
    std::string reason;
  };
  const Case cases[] = {
      {testing::installer_image("1.0.25").bytes, "the installer is version 1.0.25, not the announced 1.0.26"},
      {testing::installer_image("1.0.24").bytes, "the installer is version 1.0.24, not the announced 1.0.26"},
      {testing::installer_image("1.0.27").bytes, "the installer is version 1.0.27, not the announced 1.0.26"},
      {testing::installer_image("1.0.26.0").bytes, "the installer is version 1.0.26.0, not the announced 1.0.26"},
      {testing::program_image({.tables = {{{"ProductName", "World of Velmoran Launcher"}}}}).bytes,
       "the installer's own version cannot be read: it names no product version"},
      {kPackage, "the installer's own version cannot be read: it is not a Windows program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    publish(c.package);
    ASSERT_TRUE(check().has_value());
    test_app_->events.clear();
    auto refused = install_with(installer_options(program().parent_path()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to install launcher update: " + c.reason);
    EXPECT_TRUE(started_.empty());
    // Judged once the whole signed package was in.
    EXPECT_EQ(event_names().back(), "launcher-update-ready");
    EXPECT_FALSE(fs::exists(installer_download()));
    EXPECT_EQ(read_text(program()), "the running launcher");
    EXPECT_TRUE(restarted_.empty());
  }
}

TEST_F(InstallerUpdate, AnInstallerThatCannotBeStartedIsToldAndRemoved) {
  ASSERT_TRUE(check().has_value());
  SelfUpdaterOptions options = installer_options(program().parent_path());
  options.hand_over = [](const platform::ProgramStart&) -> Status { return fail("could not start the installer"); };
  auto refused = install_with(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to install launcher update: could not start the installer");
  EXPECT_FALSE(fs::exists(installer_download()));
}

// The service publishes the installer it is given as the release's Windows package, signed with
// the update key, and the other systems' package beside it.
TEST(TestServiceRelease, PublishesTheWindowsInstallerItIsGiven) {
  testing::ScratchFolder scratch;
  const std::string installer = std::string("MZ a Windows installer\0 of 1.0.26", 33);
  write_text(scratch.path() / "setup.exe", installer);
  testing::ServiceProcess service(scratch.path() / "service", {"--launcher-version", "1.0.26", "--windows-package",
                                                              (scratch.path() / "setup.exe").string()});
  ASSERT_TRUE(service.started());
  const auto client = service.client();
  const auto get = [&](const std::string& url) {
    HttpRequest request;
    request.url = url;
    auto fetched = testing::fetch_text(client, request);
    EXPECT_TRUE(fetched) << url;
    return fetched ? fetched->body : std::string();
  };
  const auto document = nlohmann::json::parse(get(service.settings().update_url));
  EXPECT_EQ(document["version"], "1.0.26");
  const auto key = decode_hex(service.settings().update_public_key);
  ASSERT_TRUE(key);
  const std::pair<const char*, std::string> packages[] = {{"windows-x86_64", installer}, {"linux-x86_64", kPackage}};
  for (const auto& [platform, bytes] : packages) {
    SCOPED_TRACE(platform);
    const auto& entry = document["platforms"][platform];
    EXPECT_EQ(get(entry["url"].get<std::string>()), bytes);
    const auto signature = decode_base64(entry["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify_ed25519(*key, bytes, *signature));
  }
}

// An installation killed while it staged the new program leaves the staged copy beside the
// program and the package in the data folder; the next check removes those two and nothing else.
TEST_F(LauncherUpdate, WhatAKilledInstallationLeftIsRemovedByTheNextCheck) {
  const fs::path folder = program().parent_path();
  write_text(folder / ".velmoran-launcher.update", "half a new program");
  write_text(scratch / "data" / kLauncherDownloadName, "a whole package");
  const std::vector<fs::path> kept = {folder / ".other-program.update", folder / "velmoran-launcher.update",
                                      scratch / "data" / "launcher-update.download.keep"};
  for (const auto& path : kept) write_text(path, "not the updater's");

  ASSERT_TRUE(check().has_value());
  EXPECT_FALSE(fs::exists(folder / ".velmoran-launcher.update"));
  EXPECT_FALSE(fs::exists(scratch / "data" / kLauncherDownloadName));
  for (const auto& path : kept) EXPECT_EQ(read_text(path), "not the updater's") << path;
  EXPECT_EQ(read_text(program()), "the running launcher");
}

TEST_F(LauncherUpdate, AWrongSignatureIsRefusedAfterTheDownloadAndNothingIsReplaced) {
  release({{"version", "1.0.26"}, {"wrongSignature", true}});
  ASSERT_TRUE(check().has_value());
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to install launcher update: the package signature does not match the launcher's update key");
  const auto names = event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "launcher-update-ready");
  expect_program_untouched();
  auto again = install();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No launcher update is pending");
}

TEST_F(LauncherUpdate, APackageSignedWithAnotherKeyIsRefused) {
  ServiceSettings settings = service_->settings();
  auto other = test_service::make_ed25519_key();
  settings.update_public_key = test_service::hex(test_service::ed25519_public_key(other.get()));
  make_app(settings);
  ASSERT_TRUE(check().has_value());
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to install launcher update: the package signature does not match the launcher's update key");
  expect_program_untouched();
}

TEST_F(LauncherUpdate, ABrokenUpdateKeyFailsTheBuild) {
  ServiceSettings settings = service_->settings();
  settings.update_public_key = "00";
  make_app(settings);
  auto refused = check();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Failed to initialize launcher updater: the update public key is not 32 bytes long");
}

TEST_F(LauncherUpdate, ReleasesFoundAndNotFoundReplaceTheStoredUpdate) {
  ASSERT_TRUE(check().has_value());
  release({{"version", "1.0.25"}});
  auto none = check();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, (LauncherUpdateInfo{false, "1.0.25", std::nullopt, std::nullopt, std::nullopt}));
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No launcher update is pending");

  // A release without notes or date; a later failing check keeps it stored.
  release({{"version", "1.1.0-beta.2"}, {"notes", nullptr}, {"pubDate", nullptr}});
  auto found = check();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, (LauncherUpdateInfo{true, "1.0.25", "1.1.0-beta.2", std::nullopt, std::nullopt}));
  release({{"documentStatus", 503}});
  auto failed = check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "Failed to check for launcher updates: the release document request failed with status: 503 Service Unavailable");
  EXPECT_TRUE(install()) << "the stored update was dropped";
  EXPECT_EQ(read_text(program()), kPackage);
}

TEST_F(LauncherUpdate, APackageWithoutLengthReportsNone) {
  release({{"version", "1.0.26"}, {"noLength", true}});
  ASSERT_TRUE(check().has_value());
  ASSERT_TRUE(install());
  for (const auto& event : test_app_->events.named("launcher-update-progress")) {
    EXPECT_TRUE(event.json()["contentLength"].is_null()) << event.payload;
  }
  EXPECT_EQ(read_text(program()), kPackage);
}

TEST_F(LauncherUpdate, AStalledPackageEndsTheInstallation) {
  release({{"version", "1.0.26"}, {"stallMs", 20000}});
  ASSERT_TRUE(check().has_value());
  // Half the package, then nothing: wherever the second's stall rule trips, the package failed.
  SelfUpdaterOptions options = updater_options();
  options.stall_timeout = std::chrono::milliseconds(1000);
  auto refused = install_launcher_update(**test_app_, std::string("op-1"), options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to install launcher update: could not fetch the package: "))
      << refused.error().message;
  expect_program_untouched();
}

TEST_F(LauncherUpdate, TheInstallationCanBeStopped) {
  release({{"version", "1.0.26"}, {"stallMs", 20000}});
  ASSERT_TRUE(check().has_value());
  SelfUpdaterOptions options = updater_options();
  options.stall_timeout = std::chrono::milliseconds(20000);
  // Stopped once the first half of the package is in; the rest is held back.
  std::thread stopper([this] {
    testing::eventually([this] { return !test_app_->events.named("launcher-update-progress").empty(); });
    test_app_->app->cancel_flag.set(true);
  });
  auto refused = install_launcher_update(**test_app_, std::string("op-1"), options);
  stopper.join();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().cancelled());
  EXPECT_EQ(refused.error().message, "Operation cancelled");
  expect_program_untouched();
}

TEST_F(LauncherUpdate, ADrippingReleaseDocumentEndsTheCheckAtItsDeadline) {
  const SelfUpdaterOptions options = with_short_deadlines(Dripping::Document);
  release({{"version", "1.0.26"}, {"dripDocument", true}});
  auto refused = check_launcher_update(**test_app_, std::nullopt, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Failed to check for launcher updates: the release document did not arrive within 1 second");
  // The operation slot is free again (the check that finds the release has the whole bound).
  {
    auto stored = test_app_->app->registry->lock();
    ASSERT_TRUE(stored);
    EXPECT_FALSE((*stored)->has_value());
  }
  release({{"version", "1.0.26"}});
  make_app(service_->settings());
  auto found = check_launcher_update(**test_app_, std::nullopt, options);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->available);
}

TEST_F(LauncherUpdate, ADrippingPackageEndsTheInstallationAtADeadlineForItsSize) {
  const SelfUpdaterOptions options = with_short_deadlines(Dripping::Package);
  release({{"version", "1.0.26"}, {"dripPackage", true}});
  ASSERT_TRUE(check_launcher_update(**test_app_, std::nullopt, options).has_value());
  // The package is under a hundred bytes: one second and its size's share of one more.
  auto refused = install_launcher_update(**test_app_, std::string("op-1"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to install launcher update: the package did not arrive within 1 second");
  expect_program_untouched();
}

TEST_F(LauncherUpdate, ATricklingPackageEndsTheInstallationAtTheLowSpeedRuleWhateverItsDeadline) {
  const SelfUpdaterOptions options = with_short_low_speed_window();
  release({{"version", "1.0.26"}, {"dripPackage", true}});
  ASSERT_TRUE(check_launcher_update(**test_app_, std::nullopt, options).has_value());
  auto refused = install_launcher_update(**test_app_, std::string("op-1"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::other);
  EXPECT_EQ(refused.error().message,
            "Failed to install launcher update: less than 32 bytes of the package arrived within 5 seconds");
  expect_program_untouched();

  // The same rule lets a package that comes at full speed through.
  release({{"version", "1.0.26"}});
  ASSERT_TRUE(check_launcher_update(**test_app_, std::nullopt, options).has_value());
  auto installed = install_launcher_update(**test_app_, std::string("op-2"), options);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(program()), kPackage);
}

TEST(PackageLowSpeedRule, IsToldInTheDeadlinesWords) {
  const SelfUpdaterOptions defaults;
  EXPECT_EQ(package_too_slow_text(defaults.low_speed_bytes, defaults.low_speed_window),
            "less than 16 KiB of the package arrived within 60 seconds");
  EXPECT_EQ(package_too_slow_text(1, std::chrono::milliseconds(500)),
            "less than 1 byte of the package arrived within 500 milliseconds");
}

TEST_F(LauncherUpdate, TheCheckCanBeStopped) {
  release({{"version", "1.0.26"}, {"dripDocument", true}});
  // Stops the check the way cancel_download does, once it runs.
  std::thread stopper([this] {
    while (!current_operation_id(**test_app_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stop_operation(**test_app_, std::nullopt));
  });
  auto refused = check();
  stopper.join();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().cancelled());
  EXPECT_EQ(refused.error().message, "Operation cancelled");
  release({{"version", "1.0.26"}});
  EXPECT_TRUE(check().has_value());
}

TEST_F(LauncherUpdate, AnotherOperationKeepsTheUpdateStored) {
  ASSERT_TRUE(check().has_value());
  {
    auto stored = test_app_->app->registry->lock();
    ASSERT_TRUE(stored);
    **stored = ActiveOperation{"download", "File download"};
  }
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "File download is still in progress. Wait for it to finish or stop it first.");
  {
    auto stored = test_app_->app->registry->lock();
    (*stored)->reset();
  }
  EXPECT_TRUE(install());
}

TEST_F(LauncherUpdate, AnUnusableStoreFailsBothCommands) {
  test_app_->app->pending_launcher_update.value.poison();
  auto checked = check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, "Launcher updater state is unavailable");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Launcher updater state is unavailable");
}

}  // namespace
}  // namespace velmoran
