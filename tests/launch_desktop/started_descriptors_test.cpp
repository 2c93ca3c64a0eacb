// What a program the launcher starts gets of the launcher's open descriptors: its three
// standard streams on the null device and nothing else, after the launcher has signed in and
// fetched the realm status (libcurl keeps the website connection and its own socket pair open,
// not marked close-on-exec) and while it holds descriptors opened without close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>

#include "app/launcher_settings.hpp"
#include "dispatch/dispatcher.hpp"
#include "launch/launch_game.hpp"
#include "launch_desktop/desktop_support.hpp"
#include "platform/unique_handle.hpp"
#include "support/child_program.hpp"
#include "support/client_fixture.hpp"
#include "support/test_app.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::wait_for_lines;
using Json = nlohmann::ordered_json;

const std::vector<std::string> kStandardStreamsOnly = {"0 /dev/null", "1 /dev/null", "2 /dev/null"};

class StartedPrograms : public testing::ScratchTest {
 protected:
  static void SetUpTestSuite() { service_.start(); }
  static void TearDownTestSuite() { service_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(service_.ready());
    ServiceSettings settings = service_->settings();
    settings.logon_host = "logon.test.example";
    testing::TestAppOptions options;
    options.fake_clock = false;
    options.service = settings;
    test_app_ = testing::make_test_app(scratch / "data", options);
  }

  // Runs one page command to its answer.
  Result<std::string> call(const std::string& command, Json args = Json::object()) {
    auto answered = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = answered->get_future();
    if (!dispatch_command(**test_app_, PageCall{command, std::move(args), [answered](Result<std::string> result) {
                                                  answered->set_value(std::move(result));
                                                }})) {
      return fail("no such command: " + command);
    }
    if (answer.wait_for(testing::hang_bound()) != std::future_status::ready) return fail(command + " never answered");
    return answer.get();
  }

  // The launcher as a player leaves it before starting the game: signed in and with the realm
  // status fetched, so that its connection to the website stays open.
  void sign_in_and_fetch() {
    auto realm = call("fetch_realm_status");
    ASSERT_TRUE(realm) << realm.error().message;
    auto signed_in = call("website_login", Json{{"email", "demo@velmoran.test"},
                                                {"password", "velmoran-demo"},
                                                {"remember", false}});
    ASSERT_TRUE(signed_in) << signed_in.error().message;
  }

  // A game folder whose Velmoran.exe is the stand-in.
  fs::path game_folder(const std::string& name) {
    const fs::path folder = scratch / name;
    testing::ClientFixture(folder).client().config_wtf("SET locale \"enUS\"\r\n");
    fs::copy_file(testing::stand_in_game(), folder / "Velmoran.exe", fs::copy_options::overwrite_existing);
    ::chmod((folder / "Velmoran.exe").c_str(), 0755);
    return folder;
  }

  // The descriptors the stand-in started with; it is ended when the test ends.
  std::vector<std::string> descriptors_of_stand_in(const fs::path& folder) {
    const auto started = wait_for_lines(folder / "started.log", 1);
    if (!started.empty()) game_.adopt(static_cast<std::uint32_t>(std::stoul(started[0])));
    return testing::log_lines(folder / "descriptors.log");
  }

  static testing::SuiteService service_;
  std::unique_ptr<testing::TestApp> test_app_;
  testing::StartedProcess game_;
};

testing::SuiteService StartedPrograms::service_;

// Descriptors of this process that are not close-on-exec, as a library might leave them.
struct InheritableDescriptors {
  InheritableDescriptors() {
    file.reset(::open("/dev/null", O_RDONLY));
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
      first.reset(pair[0]);
      second.reset(pair[1]);
    }
  }
  bool opened() const { return file && first && second; }
  platform::UniqueHandle file;
  platform::UniqueHandle first;
  platform::UniqueHandle second;
};

TEST_F(StartedPrograms, TheGameGetsOnlyItsStandardStreams) {
  sign_in_and_fetch();
  const InheritableDescriptors held;
  ASSERT_TRUE(held.opened());
  const fs::path folder = game_folder("game");
  ASSERT_TRUE(store_game_directory(**test_app_, folder.string()));
  ASSERT_TRUE(launch_game(**test_app_, std::nullopt, std::nullopt, LaunchOptions{}));
  EXPECT_EQ(descriptors_of_stand_in(folder), kStandardStreamsOnly);
}

// The new version after an update starts once the launcher has ended; while it waits it holds
// nothing of the launcher's either. The demo's stand-in launcher, a program of its own that
// inherits what this process holds without close-on-exec, starts the program as the launcher
// does after its update and ends.
TEST_F(StartedPrograms, TheNewVersionAfterAnUpdateGetsOnlyItsStandardStreams) {
  sign_in_and_fetch();
  const InheritableDescriptors held;
  ASSERT_TRUE(held.opened());
  const fs::path folder = game_folder("new-version");
  auto launcher = testing::ChildProgram::start(
      {VELMORAN_STAND_IN_LAUNCHER, "restart", (folder / "Velmoran.exe").string()}, scratch / "launcher.log", {folder, {}});
  ASSERT_TRUE(launcher);
  const auto status = launcher->wait();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << testing::describe_status(status) << testing::read_text(scratch / "launcher.log");
  EXPECT_EQ(descriptors_of_stand_in(folder), kStandardStreamsOnly);
}

}  // namespace
}  // namespace velmoran
