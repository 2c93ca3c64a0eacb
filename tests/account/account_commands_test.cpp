// The commands as the page calls them, through the command harness.
#include <gtest/gtest.h>

#include "account_support.hpp"
#include "support/invoke_runner.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

using testing::WebsiteTest;
using nlohmann::ordered_json;

// Each test here starts from the base fixture's reset website and emptied credential store, then
// hands commands to run_invoke with the environment that options builds.
class AccountCommands : public WebsiteTest {
 protected:
  // The fixture object is new for each test, so no test sees another's data folder, while several
  // runs within one test share it.
  testing::ScratchFolder data;
  testing::InvokeOptions options(bool with_store = true) const {
    testing::InvokeOptions o;
    o.data_dir = data.path();
    // The CA file is dereferenced without a check, so the service settings must carry one.
    o.env = {{"VELMORAN_SERVICE_URL", settings().service_url},
             {"VELMORAN_CA_FILE", settings().extra_ca_file->string()}};
    // No session bus at all: the credential store cannot be reached.
    if (!with_store) o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmoran-bus");
    return o;
  }
};

TEST_F(AccountCommands, SignInRealmStatusAndSignOutAsThePageSeesThem) {
  const auto run = testing::run_invoke(
      {
          // A command without parameters ignores what else the call carries.
          ordered_json{{"id", 1}, {"command", "fetch_realm_status"}, {"args", {{"anything", 1}}}},
          ordered_json{{"id", 2},
                       {"command", "website_login"},
                       {"args", {{"email", "demo@velmoran.test"}, {"password", "velmoran-demo"}, {"remember", false}}}},
      },
      options());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // The dumped text is compared whole, so the order of the keys is part of what the page is
  // promised, not just the values.
  EXPECT_EQ(run.answer(1).dump(),
            R"({"id":1,"ok":{"online":true,"onlinePlayers":42,"totalAccounts":128,"totalCharacters":400,)"
            R"("totalWebsiteAccounts":96,"allianceCharacters":300,"hordeCharacters":100}})");
  // Both savedPassword fields are null: the set-up deleted the entries for these accounts, and the
  // sign-in asks not to be remembered.
  EXPECT_EQ(run.answer(2).dump(),
            R"({"id":2,"ok":{"email":"demo@velmoran.test","displayName":"Demo Adventurer","silver":1250,"gold":40,)"
            R"("gameAccounts":[{"gameAccountId":"1001","username":"demohero","onlineStatus":"offline","banned":false,)"
            R"("savedPassword":null},{"gameAccountId":"1002","username":"oldalt","onlineStatus":"offline",)"
            R"("banned":true,"savedPassword":null}]}})");
  // Nothing secret reaches the harness's output channels beyond the answers.
  EXPECT_EQ(run.stderr_text.find("velmoran-demo"), std::string::npos);
}

TEST_F(AccountCommands, WithoutACredentialStoreTheStoreCallsSayWhy) {
  // One command per run: a sign-out would keep a restore in the same run from reading anything.
  const auto restore_run = testing::run_invoke(
      {ordered_json{{"id", 1}, {"command", "restore_website_session"}, {"args", ordered_json::object()}}},
      options(false));
  // Signing out succeeds even when the store is out of reach: the problem arrives as a warning
  // inside "ok", whereas the restore answers with an error.
  const auto logout_run = testing::run_invoke(
      {ordered_json{{"id", 2}, {"command", "website_logout"}, {"args", ordered_json::object()}}}, options(false));
  // A command that fails still ends its run with exit code 0, because the failure travels in the
  // answer.
  ASSERT_EQ(restore_run.exit_code, 0) << restore_run.stderr_text;
  ASSERT_EQ(logout_run.exit_code, 0) << logout_run.stderr_text;
  const std::string unreachable = "Couldn't access platform secure storage: ";
  const std::string restore = restore_run.answer(1).value("error", std::string());
  // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
  // platform's own wording after it free.
  EXPECT_EQ(restore.rfind("Failed to read the saved website login: " + unreachable, 0), 0u) << restore;
  const auto warnings = logout_run.answer(2)["ok"]["warnings"];
  // This has to be an assertion that stops the test, since the next check reads the first warning.
  ASSERT_EQ(warnings.size(), 1u) << logout_run.answer(2).dump();
  EXPECT_EQ(warnings[0].get<std::string>().rfind(
                "Signed out of this launcher, but the saved sign-in could not be removed: Failed to remove the saved "
                "credential: " + unreachable, 0),
            0u);
}

}  // namespace
}  // namespace velmoran
