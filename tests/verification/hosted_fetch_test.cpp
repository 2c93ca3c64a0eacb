/*
 * Runs the fetch functions over HTTPS against a test service shared by the tests of a suite, and
 * checks the text of each failure. A test switches a fault on through the service's control calls,
 * makes a request and looks at the status, body or message that comes back. Faults given a number
 * of times wear off by themselves; the others last until a reset. The second fixture adds an
 * application whose cancel flag can stop a fetch while the service holds the request back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "base/encoding.hpp"
#include "verification/hosted_documents.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One service for the suite; every test starts with its faults and counters reset.
class HostedFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_.start(); }
  static void TearDownTestSuite() { service_.stop(); }
  // A failed assertion here keeps the test's body from running without a service.
  void SetUp() override { ASSERT_TRUE(service_.ready()); }
  const ServiceSettings& settings() { return service_->settings(); }
  HttpsClient client() {
    HttpsClientOptions options;
    options.total_timeout = kLongCheckRequestTimeout;
    return service_->client(options);
  }
  // The assertion leaves just this helper, so after a refused fault the test goes on, though it is
  // marked as failed.
  void fault(const json& body) { ASSERT_EQ(service_->control("fault", body), 200); }

  static testing::SuiteService service_;
};
testing::SuiteService HostedFetch::service_;

TEST_F(HostedFetch, TheVersionAndTheListCome) {
  auto version = fetch_hosted_version(client(), settings());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "1.0.0");
  auto list = fetch_hosted_file_list(client(), settings());
  ASSERT_TRUE(list) << list.error();
  EXPECT_GT(list->game_files.size(), 60u);
  EXPECT_FALSE(list->updates.empty());
  for (const auto& entry : list->game_files) EXPECT_TRUE(is_sha256_hex(entry.hash)) << entry.path;

  // A hosted file, whole and as a range.
  const FileEntry& first = list->game_files.front();
  HttpRequest request;
  std::string path = first.path;
  // Listed paths may use backslashes, while the address needs slashes.
  for (char& c : path) c = c == '\\' ? '/' : c;
  request.url = hosted_url(settings(), "game-files/" + path);
  auto whole = testing::fetch_text(client(), request);
  ASSERT_TRUE(whole) << whole.error().failure;
  EXPECT_EQ(whole->head.status, 200);
  EXPECT_EQ(whole->body.size(), first.size);
  // Leaves out the first 10 bytes: a file of 100 would be answered with "bytes 10-99/100", the
  // last position being the size less one.
  request.headers.emplace_back("Range", "bytes=10-");
  auto rest = testing::fetch_text(client(), request);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->head.status, 206);
  EXPECT_EQ(rest->head.header("content-range"), "bytes 10-" + std::to_string(first.size - 1) + "/" + std::to_string(first.size));
  EXPECT_EQ(rest->body, whole->body.substr(10));
  // The headers are replaced, not added to. The range starts at the size itself, one past the last
  // byte, so there is nothing to send and the answer is 416.
  request.headers = {{"Range", "bytes=" + std::to_string(first.size) + "-"}};
  EXPECT_EQ(testing::fetch_text(client(), request)->head.status, 416);
}

TEST_F(HostedFetch, TheServiceFaultsOfHostedFilesHappenAsSwitched) {
  HttpRequest request;
  request.url = hosted_url(settings(), "game-files/Data/misc.MPQ");
  const auto size = testing::fetch_text(client(), request)->body.size();
  fault({{"kind", "extra-byte"}, {"path", "/launcher/game-files/Data/misc.MPQ"}, {"times", 1}});
  EXPECT_EQ(testing::fetch_text(client(), request)->body.size(), size + 1);
  // Given no path, so the next request takes it.
  fault({{"kind", "416"}, {"times", 1}});
  EXPECT_EQ(testing::fetch_text(client(), request)->head.status, 416);
  EXPECT_EQ(testing::fetch_text(client(), request)->body.size(), size) << "both faults were for one request only";
}

TEST_F(HostedFetch, AResetWithoutAnyBodyClearsTheFaults) {
  HttpRequest file;
  file.url = hosted_url(settings(), "game-files/Data/misc.MPQ");
  // Without a count the fault lasts, and the 500 checked next shows that it is in force; otherwise
  // the 200 at the end would prove nothing.
  fault({{"kind", "5xx"}, {"path", "/launcher/game-files/Data/misc.MPQ"}});
  ASSERT_EQ(testing::fetch_text(client(), file)->head.status, 500);
  HttpRequest reset;  // POST with no body and no Content-Length, as `curl -X POST` sends it
  reset.method = "POST";
  reset.url = settings().service_url + "/_control/reset";
  EXPECT_EQ(testing::fetch_text(client(), reset)->head.status, 200);
  EXPECT_EQ(testing::fetch_text(client(), file)->head.status, 200);
}

TEST_F(HostedFetch, RefusalsOfTheServiceGetTheirMessages) {
  // The status is set to 404 here; the version fault below names none and gives 500.
  fault({{"kind", "5xx"}, {"status", 404}, {"path", "/launcher/listfile-v2.qk"}, {"times", 1}});
  EXPECT_EQ(fetch_hosted_file_list(client(), settings()).error().message, "Listfile request failed with status: 404 Not Found");
  fault({{"kind", "5xx"}, {"path", "/launcher/version.kq"}, {"times", 1}});
  EXPECT_EQ(fetch_hosted_version(client(), settings()).error().message,
            "Version file request failed with status: 500 Internal Server Error");
  // The document still deciphers, so the refusal comes from the signature step.
  fault({{"kind", "wrong-signature"}, {"times", 1}});
  EXPECT_EQ(fetch_hosted_file_list(client(), settings()).error().message, "Manifest signature verification failed");

  // The answer breaks off in its body, so the failure belongs to reading the response and not to
  // the request.
  fault({{"kind", "cut"}, {"path", "/launcher/version.kq"}, {"times", 1}});
  auto cut = fetch_hosted_version(client(), settings());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("Failed to read version response: ")) << cut.error().message;
  fault({{"kind", "cut"}, {"path", "/launcher/listfile-v2.qk"}, {"times", 1}});
  auto cut_list = fetch_hosted_file_list(client(), settings());
  ASSERT_FALSE(cut_list);
  EXPECT_TRUE(cut_list.error().message.starts_with("Failed to read response: ")) << cut_list.error().message;

  // The documents' key must be the service's.
  ServiceSettings wrong = settings();
  wrong.document_key_hex = std::string(64, '0');
  auto deciphered = fetch_hosted_version(client(), wrong);
  ASSERT_FALSE(deciphered);
  // A wrong key mostly leaves bad padding, but the garbled end can pass as padding by chance, and
  // then reading the version is what fails.
  EXPECT_TRUE(deciphered.error().message.starts_with("Decrypt failed: ") || deciphered.error().message.starts_with("Invalid version file: "))
      << deciphered.error();
}

TEST_F(HostedFetch, CertificatesAreAlwaysChecked) {
  ServiceSettings untrusted = settings();
  // Without the extra CA file the client can still be made, but the service's certificate has no
  // known issuer and the fetch fails before there is a status.
  untrusted.extra_ca_file.reset();
  auto client = HttpsClient::create(untrusted.extra_ca_file, {});
  ASSERT_TRUE(client);
  auto version = fetch_hosted_version(*client, untrusted);
  ASSERT_FALSE(version);
  EXPECT_TRUE(version.error().message.starts_with("Failed to fetch version file: ")) << version.error().message;

  // A CA file that is named but missing stops the client from being made, instead of leaving it to
  // go on without one.
  untrusted.extra_ca_file = service_.root() / "no-such-ca.pem";
  EXPECT_FALSE(HttpsClient::create(untrusted.extra_ca_file, {}));

  ServiceSettings closed = settings();
  closed.service_url = "https://127.0.0.1:1";
  // The local client hides the fixture's method of that name, hence `this->`. A refused connection
  // gets the same opening words as a refused certificate.
  auto refused = fetch_hosted_version(this->client(), closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to fetch version file: ")) << refused.error().message;
}

class HostedUpdate : public HostedFetch {
 protected:
  std::unique_ptr<testing::TestApp> app;
  testing::ScratchFolder data;
  void SetUp() override {
    HostedFetch::SetUp();
    testing::TestAppOptions options;
    options.fake_clock = false;
    // The application takes its service settings from the environment, as the launcher does.
    ::setenv("VELMORAN_SERVICE_URL", settings().service_url.c_str(), 1);
    ::setenv("VELMORAN_DOCUMENT_KEY", settings().document_key_hex.c_str(), 1);
    ::setenv("VELMORAN_FILE_LIST_PUBLIC_KEY", settings().file_list_public_key_hex.c_str(), 1);
    ::setenv("VELMORAN_CA_FILE", settings().extra_ca_file->c_str(), 1);
    // Made after the variables are set, since it takes the service's address and keys from them.
    app = testing::make_test_app(data.path(), options);
  }
};

TEST_F(HostedUpdate, TheListMustBelongToTheVersionTheCheckStartedFrom) {
  auto list = fetch_hosted_update(**app, client(), app->app->cancel_flag, "1.0.0");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(service_->requests()["total"], 2);

  fault({{"kind", "version-change"}});
  // Asked after the switch, so the version changes between this answer and the look that
  // fetch_hosted_update takes itself.
  auto first = fetch_hosted_version(client(), settings());
  ASSERT_TRUE(first);
  EXPECT_EQ(fetch_hosted_update(**app, client(), app->app->cancel_flag, *first).error().message,
            "The game update changed while checking. Click Check Updates and try again.");
}

TEST_F(HostedUpdate, AStopEndsTheFetchWithoutWaitingForTheServer) {
  app->app->cancel_flag.set(true);
  EXPECT_EQ(fetch_hosted_update(**app, client(), app->app->cancel_flag, "1.0.0").error().message, "Operation cancelled");
  EXPECT_EQ(service_->requests()["total"], 0) << "no request may go out once stopped";
  app->app->cancel_flag.set(false);

  fault({{"kind", "stall"}, {"path", "/launcher/listfile-v2.qk"}, {"stallMs", 20000}});
  // Stopped once the service holds the file list's request.
  std::thread stopper([this] {
    testing::eventually([this] { return service_->requests()["paths"].contains("/launcher/listfile-v2.qk"); });
    app->app->cancel_flag.set(true);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto stopped = fetch_hosted_update(**app, client(), app->app->cancel_flag, "1.0.0");
  const auto waited = std::chrono::steady_clock::now() - started;
  // Destroying a thread that was not joined ends the program, and this one uses the fixture.
  stopper.join();
  EXPECT_EQ(stopped.error().message, "Operation cancelled");
  // The stall lasts 20 s, so a fetch that waited for the server could not stay below 10.
  EXPECT_LT(waited, 10s);
  ASSERT_EQ(service_->control("reset"), 200);  // ends the stall for the next test
}

}  // namespace
}  // namespace velmoran
