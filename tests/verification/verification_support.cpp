/*
 * Builds enciphered, signed documents for tests and runs the test service as a child process that
 * tests talk to over HTTP. The service's constructor starts the program, reads NAME=value lines
 * from its output and turns them into the settings that its clients and control requests use.
 * Later calls depend on that start having succeeded, which the started flag records. The suite
 * wrapper owns both the served folder and the process, so the folder is filled before the process
 * starts and outlives it.
 */
#include "verification_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "records/records_json.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;

ServiceSettings DocumentMaker::settings() const {
  ServiceSettings s = load_service_settings();
  s.document_key_hex = test_service::hex(keys.aes_key);
  s.file_list_public_key_hex = test_service::hex(keys.public_key());
  return s;
}

std::string DocumentMaker::encipher(std::string_view plain) const {
  return test_service::encipher_document(keys.aes_key, plain);
}

std::string DocumentMaker::signature_hex(std::string_view payload) const {
  return test_service::hex(test_service::sign_ed25519(keys.signing_key.get(), payload));
}

// The format is spliced in as raw JSON and the payload and signature go between quotes unescaped,
// so a caller's text decides whether the result parses.
std::string DocumentMaker::envelope(std::string_view format_json, std::string_view payload_base64,
                                    std::string_view signature) const {
  const std::string json = "{\"format\":" + std::string(format_json) + ",\"payload\":\"" + std::string(payload_base64) +
                           "\",\"signature\":\"" + std::string(signature) + "\"}";
  return encipher(json);
}

// The signature covers the raw payload bytes, not their base64 form that travels in the envelope.
std::string DocumentMaker::signed_list(std::string_view payload) const {
  return envelope("2", test_service::base64(payload), signature_hex(payload));
}

FileEntry entry_with_hash(std::string path, std::string hash, std::uint64_t size) {
  FileEntry entry;
  // Must come before the path is moved into the entry on the next line.
  entry.name = fs::path(path).filename().string();
  entry.path = std::move(path);
  entry.size = size;
  entry.modified = "2024-01-01T00:00:00Z";
  entry.hash = std::move(hash);
  entry.file_type = "mpq";
  return entry;
}

namespace {

// Inside single quotes the shell treats nothing as special, so only a quote itself needs care: it
// closes the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// A failed start records a test failure and returns without throwing; the object then exists with
// started_ still false, so callers have to check it.
ServiceProcess::ServiceProcess(const fs::path& root, const std::vector<std::string>& extra_args) {
  const char* build_dir = std::getenv("VELMORAN_BUILD_DIR");
  if (build_dir == nullptr || *build_dir == '\0') {
    ADD_FAILURE() << "VELMORAN_BUILD_DIR is not set (run the test through ctest)";
    return;
  }
  // exec: the service is this program's own child, so it ends when this program does (even by a
  // crash) instead of waiting under a shell for its lifetime.
  std::string command = "exec " + shell_quote((fs::path(build_dir) / "tools" / "velmoran-test-service").string()) +
                        " --root " + shell_quote(root.string()) + " --port 0 --lifetime 600";
  for (const auto& arg : extra_args) command += " " + shell_quote(arg);
  command += " 2>/dev/null";
  pipe_ = popen(command.c_str(), "r");
  if (pipe_ == nullptr) {
    ADD_FAILURE() << "could not start " << command;
    return;
  }
  std::map<std::string, std::string> values;
  char line[4096];
  // The count is tested before the read, so once the needed lines have arrived no further fgets
  // blocks on a service that keeps its output open. End of output also ends the loop.
  while ((values.size() < 4 || !values.contains("VELMORAN_UPDATE_PUBLIC_KEY")) &&
         std::fgets(line, sizeof line, pipe_) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splits at the first equals sign only, so a value may contain more of them: K=ab== gives K
    // and ab==.
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  if (values.size() < 4) {
    ADD_FAILURE() << "the test service did not print its settings";
    return;
  }
  settings_ = load_service_settings();
  settings_.service_url = values["VELMORAN_SERVICE_URL"];
  settings_.document_key_hex = values["VELMORAN_DOCUMENT_KEY"];
  settings_.file_list_public_key_hex = values["VELMORAN_FILE_LIST_PUBLIC_KEY"];
  settings_.extra_ca_file = values["VELMORAN_CA_FILE"];
  settings_.update_url = settings_.service_url + "/launcher/updater/latest.json";
  settings_.update_public_key = values["VELMORAN_UPDATE_PUBLIC_KEY"];
  harness_env_.assign(values.begin(), values.end());
  started_ = true;
}

// pclose waits for the child to exit, so the shutdown request has to go first; otherwise the wait
// could last for the rest of the service's lifetime.
ServiceProcess::~ServiceProcess() {
  if (started_) control("shutdown");
  if (pipe_ != nullptr) pclose(pipe_);
}

std::expected<FetchedText, HttpFailure> fetch_text(const HttpsClient& client, const HttpRequest& request) {
  StringSink body(std::uint64_t{1} << 30);
  auto head = client.fetch(request, body);
  if (!head) return std::unexpected(std::move(head.error()));
  return FetchedText{std::move(*head), body.take()};
}

HttpsClient ServiceProcess::client(HttpsClientOptions options) const {
  auto client = HttpsClient::create(settings_.extra_ca_file, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

int ServiceProcess::control(std::string_view name, const nlohmann::json& body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = settings_.service_url + "/_control/" + std::string(name);
  request.body = body.dump();
  request.headers.emplace_back("Content-Type", "application/json");
  auto response = fetch_text(client(), request);
  // -1 stands for a request that got no response, which no HTTP status can be confused with.
  return response ? response->head.status : -1;
}

nlohmann::json ServiceProcess::requests() const {
  HttpRequest request;
  request.url = settings_.service_url + "/_control/requests";
  auto response = fetch_text(client(), request);
  if (!response) return nullptr;
  // With exceptions off, a body that is not JSON gives a discarded value, distinct from the null
  // returned when the fetch fails.
  return nlohmann::json::parse(response->body, nullptr, false);
}

void SuiteService::start(const std::vector<std::pair<std::string, std::string>>& files) {
  root_ = std::make_unique<ScratchFolder>();
  for (const auto& [path, bytes] : files) write_text(root_->path() / path, bytes);
  service_ = std::make_unique<ServiceProcess>(root_->path());
}

void SuiteService::stop() {
  // The process goes first: its destructor waits for the exit, so the folder is not removed under
  // a running service.
  service_.reset();
  root_.reset();
}

::testing::AssertionResult SuiteService::ready() const {
  // Each call also resets the service, so asking whether it is ready changes its state.
  if (!service_ || !service_->started()) return ::testing::AssertionFailure() << "the test service did not start";
  if (const int status = service_->control("reset"); status != 200) {
    return ::testing::AssertionFailure() << "the test service's reset answered " << status;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmoran::testing
