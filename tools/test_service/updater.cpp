/*
 * Answers requests for a release document and its package from one mutex-guarded ReleaseState,
 * which control posts change for the requests that follow. Both handlers get their bytes and
 * signature through signed_package(), so the document's signature belongs to the bytes served
 * while the file stays unchanged. configure_launcher_release() starts the first signing in the
 * background, and the first request that needs that package collects it. Bodies that drip or stall
 * remember stall_generation and stop early once it moves on.
 */
#include "updater.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "keys/test_keys.hpp"

namespace velmoran::test_service {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The package with its signature. A launcher program is tens of MiB, and signing hashes it
// twice: it is read and signed once, again only when the file on disk changes.
struct SignedPackage {
  std::optional<fs::file_time_type> written;
  std::uintmax_t size = 0;
  // Shared and const, so a response still being sent keeps its bytes alive after a changed file
  // has replaced this entry.
  std::shared_ptr<const std::string> bytes;
  std::string signature;
};

struct ReleaseState {
  std::mutex mutex;
  std::condition_variable wake;
  // Raised to end running stalls and drips. Waiters compare it with the value they started from,
  // so a spurious wake-up does not end them.
  std::uint64_t stall_generation = 0;
  fs::path root;
  // Keep this declared before first_signing: members are destroyed in reverse order, and
  // destroying that future waits for the signing thread, which uses this key through a raw
  // pointer.
  Pkey key = make_ed25519_key();
  std::string version = "1.0.25";
  std::optional<std::string> notes = std::string("Faster start-up and a clearer update dialog.");
  std::optional<std::string> pub_date = std::string("2026-01-15T09:30:00Z");
  bool wrong_signature = false;
  bool no_length = false;
  int status = 200;
  int document_status = 200;
  std::chrono::milliseconds stall{0};
  bool drip_document = false;
  bool drip_package = false;
  SignedPackage package;
  // The package as signed when the service started, until the first request takes it over.
  std::shared_future<SignedPackage> first_signing;
  // The Windows package, when one was given.
  std::optional<fs::path> windows_file;
  SignedPackage windows_package;
};

constexpr std::string_view kWindowsPlatform = "windows-x86_64";

// Created on the first call, key included, so one key signs everything until the process ends.
ReleaseState& state() {
  static ReleaseState instance;
  return instance;
}

// Sends `next()`'s bytes one at a time, two a second: fast enough for any stall rule, far too
// slow for the whole. Ends when `next` has nothing more, the client is gone or a reset ends it.
template <class Next>
bool drip(httplib::DataSink& sink, Next&& next) {
  auto& s = state();
  // The lock is held except while writing and sleeping, so `next` runs under it and must not take
  // it again.
  std::unique_lock<std::mutex> held(s.mutex);
  const auto generation = s.stall_generation;
  for (;;) {
    const auto byte = next();
    if (!byte) return true;
    // A write can block on a slow client, and holding the lock meanwhile would stop every other
    // release request.
    held.unlock();
    const bool sent = sink.write(&*byte, 1);
    held.lock();
    if (!sent) return false;
    // The condition is tested before sleeping, so a reset that came during the unlocked write ends
    // the drip at once.
    if (s.wake.wait_for(held, std::chrono::milliseconds(500), [&] { return s.stall_generation != generation; })) {
      return false;
    }
  }
}

std::string read_package(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }
  return "#!/bin/sh\n# A stand-in launcher release of the test service.\nexit 0\n";
}

struct PackageStamp {
  std::optional<fs::file_time_type> written;
  std::uintmax_t size = 0;
};

// Both calls take an error code, so a missing file yields the stamp "no time, size 0" instead of
// an exception.
PackageStamp stamp_of(const fs::path& file) {
  std::error_code error;
  PackageStamp stamp;
  stamp.written = fs::last_write_time(file, error);
  if (error) stamp.written.reset();
  stamp.size = stamp.written ? fs::file_size(file, error) : 0;
  return stamp;
}

SignedPackage sign_package(const fs::path& file, EVP_PKEY* key) {
  // The stamp is taken before the bytes are read. If the file is replaced in between, the old
  // stamp no longer matches at the next request and the package is signed again; the other order
  // could keep old bytes under a new stamp.
  const PackageStamp stamp = stamp_of(file);
  auto bytes = std::make_shared<const std::string>(read_package(file));
  return SignedPackage{stamp.written, stamp.size, bytes, sign_ed25519(key, *bytes)};
}

fs::path package_file(const ReleaseState& s) { return s.root / "launcher" / "updater" / "package"; }

// `kept` as it is, or signed afresh when its file changed.
const SignedPackage& current(SignedPackage& kept, const fs::path& file, EVP_PKEY* key) {
  const PackageStamp stamp = stamp_of(file);
  // The test for null bytes is needed for a missing file: its stamp equals that of an entry never
  // filled, and without the test no bytes would be there to serve.
  if (!kept.bytes || kept.written != stamp.written || kept.size != stamp.size) kept = sign_package(file, key);
  return kept;
}

// The package served to `platform`. Called with the state's lock held.
const SignedPackage& signed_package(ReleaseState& s, std::string_view platform) {
  // Without a Windows file this platform falls through to the shared package like the others.
  if (platform == kWindowsPlatform && s.windows_file) return current(s.windows_package, *s.windows_file, s.key.get());
  // get() waits for the background signing if it is still running, with the lock held. Clearing
  // the future makes this happen once, and current() below still notices a file changed since
  // start-up.
  if (s.first_signing.valid()) {
    s.package = s.first_signing.get();
    s.first_signing = {};
  }
  return current(s.package, package_file(s), s.key.get());
}

void handle_document(const httplib::Request& req, httplib::Response& res) {
  auto& s = state();
  std::lock_guard<std::mutex> held(s.mutex);
  if (s.document_status != 200) {
    res.status = s.document_status;
    res.set_content("Injected server error\n", "text/plain");
    return;
  }
  if (s.drip_document) {
    // Blanks before a JSON document are allowed: it never ends.
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // The blank source never runs out, so only a failed write or a raised generation ends this
      // body. The provider runs after the handler has returned and freed the lock, which drip()
      // takes itself.
      if (!drip(sink, [] { return std::optional<char>(' '); })) return false;
      sink.done();
      return true;
    });
    return;
  }
  // Built from the request's Host header, so the package links lead back to the address the client
  // used.
  const std::string base = "https://" + req.get_header_value("Host") + "/launcher/updater/package/";
  Json platforms = Json::object();
  for (const std::string_view platform : {std::string_view("linux-x86_64"), std::string_view("linux-aarch64"), kWindowsPlatform}) {
    std::string signature = signed_package(s, platform).signature;
    // Works on a copy, so the kept signature stays right. Flipping the lowest bit of the first
    // byte (0x40 becomes 0x41) makes it wrong without changing its length.
    if (s.wrong_signature) signature[0] = static_cast<char>(signature[0] ^ 0x01);
    platforms[std::string(platform)] = {{"url", base + std::string(platform)}, {"signature", base64(signature)}};
  }
  Json document = {{"version", s.version}};
  if (s.notes) document["notes"] = *s.notes;
  if (s.pub_date) document["pub_date"] = *s.pub_date;
  document["platforms"] = platforms;
  res.set_content(document.dump(), "application/json");
}

void handle_package(const httplib::Request& req, httplib::Response& res) {
  auto& s = state();
  std::unique_lock<std::mutex> held(s.mutex);
  if (s.status != 200) {
    res.status = s.status;
    res.set_content("Injected server error\n", "text/plain");
    return;
  }
  // The pattern accepts other platform names too, and those get the shared package.
  const std::shared_ptr<const std::string> body = signed_package(s, req.matches[1].str()).bytes;
  const auto stall = s.stall;
  const bool no_length = s.no_length;
  const bool dripping = s.drip_package;
  // Everything the body needs has been copied by now, so sending runs without the lock and later
  // control posts do not change this response's mode. When several modes are set, drip comes
  // before stall, and stall before no_length.
  held.unlock();
  if (dripping) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               std::size_t at = offset;
                               return drip(sink, [&]() -> std::optional<char> {
                                 // Each byte is followed by a half-second wait, so a 10-byte
                                 // package takes about five seconds.
                                 if (at == body->size()) return std::nullopt;
                                 return (*body)[at++];
                               });
                             });
    return;
  }
  if (stall.count() > 0) {
    // Half the package, then silence until the stall ends.
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               // Rounds down: of a 9-byte package, 4 bytes are sent before the
                               // silence.
                               const size_t half = body->size() / 2;
                               if (offset < half && !write_in_pieces(sink, body->data() + offset, half - offset)) {
                                 return false;
                               }
                               auto& st = state();
                               std::unique_lock<std::mutex> wait(st.mutex);
                               const auto generation = st.stall_generation;
                               st.wake.wait_for(wait, stall, [&] { return st.stall_generation != generation; });
                               // Returning false breaks off the response short of its announced
                               // Content-Length, so the client sees a cut-off download.
                               return false;
                             });
    return;
  }
  if (no_length) {
    // Chunked: no Content-Length is announced.
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](size_t offset, httplib::DataSink& sink) {
                                       if (offset < body->size()) {
                                         // A 10000-byte package goes out as 4096, 4096 and 1808
                                         // bytes; the next call finds the offset at the end and
                                         // finishes the chunks.
                                         sink.write(body->data() + offset, std::min<size_t>(4096, body->size() - offset));
                                       } else {
                                         sink.done();
                                       }
                                       return true;
                                     });
    return;
  }
  res.set_content(*body, "application/octet-stream");
}

// A missing key keeps the old text, a string replaces it, and null or another type clears it: {}
// keeps the notes, {"notes":null} drops them.
std::optional<std::string> text_or_null(const Json& body, const char* key, const std::optional<std::string>& kept) {
  if (!body.contains(key)) return kept;
  if (body[key].is_string()) return body[key].get<std::string>();
  return std::nullopt;
}

void handle_control(const httplib::Request& req, httplib::Response& res) {
  // An empty body counts as {}. With exceptions off, malformed JSON gives a discarded value, which
  // is not an object and so gets the 400.
  const Json body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (!body.is_object()) {
    res.status = 400;
    res.set_content("Expected a JSON object\n", "text/plain");
    return;
  }
  auto& s = state();
  std::lock_guard<std::mutex> held(s.mutex);
  if (body.contains("version") && body["version"].is_string()) s.version = body["version"].get<std::string>();
  s.notes = text_or_null(body, "notes", s.notes);
  s.pub_date = text_or_null(body, "pubDate", s.pub_date);
  // From here on a field left out returns to its default, unlike version, notes and pubDate: after
  // {"status":503}, a post of {"noLength":true} serves status 200 again.
  s.wrong_signature = body.value("wrongSignature", false);
  s.no_length = body.value("noLength", false);
  s.status = body.value("status", 200);
  s.document_status = body.value("documentStatus", 200);
  s.stall = std::chrono::milliseconds(body.value("stallMs", 0));
  s.drip_document = body.value("dripDocument", false);
  s.drip_package = body.value("dripPackage", false);
  s.stall_generation += 1;
  s.wake.notify_all();
  res.set_content("{}", "application/json");
}

}  // namespace

void configure_launcher_release(const fs::path& root, const std::string& version,
                                const std::optional<fs::path>& windows_package) {
  auto& s = state();
  std::lock_guard<std::mutex> held(s.mutex);
  // The root must be set before package_file() is called below, which builds the path from it.
  s.root = root;
  s.version = version;
  s.windows_file = windows_package;
  // Signing a launcher program takes seconds on a busy machine. Begun now, on a thread of its own
  // and without the state's lock, it is done (or nearly) by the time a launcher has started and
  // asks for the release document, instead of making that first check wait for all of it.
  s.first_signing = std::async(std::launch::async, sign_package, package_file(s), s.key.get()).share();
}

std::string launcher_update_public_key_hex() {
  auto& s = state();
  std::lock_guard<std::mutex> held(s.mutex);
  // Derived from the same key that signs the packages, so it can be asked for before or after
  // configuring.
  return hex(ed25519_public_key(s.key.get()));
}

std::vector<TestService::Route> launcher_release_routes() {
  return {
      {"GET", R"(/launcher/updater/latest\.json)", handle_document},
      {"GET", R"(/launcher/updater/package/([a-z0-9_-]+))", handle_package},
      {"POST", R"(/_control/launcher-release)", handle_control},
  };
}

// Raises the same counter as a control post but leaves the settings alone; running drips end as
// well as stalls.
void end_launcher_release_stalls() {
  auto& s = state();
  std::lock_guard<std::mutex> held(s.mutex);
  s.stall_generation += 1;
  s.wake.notify_all();
}

}  // namespace velmoran::test_service
