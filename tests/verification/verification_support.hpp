#pragma once
// What the verification tests share: hosted documents made with test keys, and the local test
// service started as its own process over HTTPS with its own CA.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service_settings.hpp"
#include "keys/test_keys.hpp"
#include "records/records.hpp"
#include "support/scratch.hpp"
#include "net/https_client.hpp"

namespace velmoran::testing {

// Keys and documents as the service makes them.
struct DocumentMaker {
  test_service::DocumentKeys keys = test_service::make_document_keys();

  // Settings whose document key and list key are this maker's.
  ServiceSettings settings() const;
  std::string encipher(std::string_view plain) const;
  std::string signature_hex(std::string_view payload) const;
  // An enciphered envelope with the given JSON text of `format` and the given member texts.
  std::string envelope(std::string_view format_json, std::string_view payload_base64,
                       std::string_view signature_hex) const;
  // A correct enciphered, signed file list for the payload bytes.
  std::string signed_list(std::string_view payload) const;
};

FileEntry entry_with_hash(std::string path, std::string hash, std::uint64_t size = 1);

// velmoran-test-service, started from $VELMORAN_BUILD_DIR/tools with a free port, and stopped
// through its control endpoint when the object goes.
// A request's head and whole body, for tests that look at what the service sends.
struct FetchedText {
  HttpHead head;
  std::string body;
};
std::expected<FetchedText, HttpFailure> fetch_text(const HttpsClient& client, const HttpRequest& request);

class ServiceProcess {
 public:
  explicit ServiceProcess(const std::filesystem::path& root, const std::vector<std::string>& extra_args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return started_; }
  const ServiceSettings& settings() const { return settings_; }
  // The VELMORAN_... settings the service printed, as a harness's environment.
  const std::vector<std::pair<std::string, std::string>>& harness_env() const { return harness_env_; }
  HttpsClient client(HttpsClientOptions options = {}) const;
  // POST /_control/{name} with a JSON body; the HTTP status.
  int control(std::string_view name, const nlohmann::json& body = nlohmann::json::object()) const;
  // Hosted requests seen since the last reset: {"total", "paths"}.
  nlohmann::json requests() const;

 private:
  std::FILE* pipe_ = nullptr;
  bool started_ = false;
  ServiceSettings settings_;
  std::vector<std::pair<std::string, std::string>> harness_env_;
};

// One service for a whole test suite, over a scratch root the suite fills first. Held in a
// static of the suite: start it in SetUpTestSuite and stop it in TearDownTestSuite, so that it is
// gone before the process's exit clean-up.
class SuiteService {
 public:
  // `files`: paths under the root (such as "launcher/updates/Data/a.MPQ") and their bytes.
  void start(const std::vector<std::pair<std::string, std::string>>& files = {});
  void stop();
  // For each test's SetUp: the service runs, with its faults and counters reset.
  ::testing::AssertionResult ready() const;

  const std::filesystem::path& root() const { return root_->path(); }
  ServiceProcess& operator*() const { return *service_; }
  ServiceProcess* operator->() const { return service_.get(); }

 private:
  std::unique_ptr<ScratchFolder> root_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace velmoran::testing
