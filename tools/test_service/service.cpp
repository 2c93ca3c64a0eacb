/*
 * Answers requests for a version document, a signed file list and hosted files, and spoils those
 * answers on demand for tests. Control calls queue faults; a document request first takes a
 * document fault while its text is built, then a transport fault in serve_bytes, which shapes how
 * the bytes go out. Large files with no matching transport fault skip serve_bytes and stream from
 * disk. Handlers share the fault list, counters and file lists under one mutex, and a condition
 * variable lets a reset or shutdown release held requests. The mutex is not recursive, so a method
 * holding it must not call another that locks it.
 */
#include "service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

#include "hosted_client.hpp"
#include "platform/files.hpp"
#include "updater.hpp"
#include "website.hpp"
#include "records/records_json.hpp"

namespace velmoran::test_service {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Splits the kinds in two: the two document kinds act while a document is built, the rest act on
// the bytes in serve_bytes. A new kind counts as a transport fault unless it is listed here.
bool is_transport_fault(FaultKind kind) {
  return kind != FaultKind::WrongSignature && kind != FaultKind::VersionChange;
}

// A range returned by parse_range has a length of at least 1; answer_range can also return {0, 0},
// for an empty body.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A single "bytes=" range of RFC 9110; none when the header is absent or names several ranges
// (the whole body is sent then); false in `satisfiable` when it lies outside the body.
std::optional<ByteRange> parse_range(const std::string& header, std::uint64_t size, bool& satisfiable) {
  satisfiable = true;
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string first = spec.substr(0, dash);
  const std::string last = spec.substr(dash + 1);
  auto number = [](const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(text);
    return true;
  };
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // With a size of 100, "bytes=-30" gives offset 70 and length 30, while "bytes=-500" is clamped
  // to the whole body.
  if (first.empty()) {  // the last b bytes
    if (!number(last, b) || b == 0) return std::nullopt;
    if (size == 0) {
      satisfiable = false;
      return std::nullopt;
    }
    b = std::min(b, size);
    return ByteRange{size - b, b};
  }
  if (!number(first, a)) return std::nullopt;
  // An empty body ends here for every start offset, which also keeps size - 1 below from wrapping
  // around.
  if (a >= size) {
    satisfiable = false;
    return std::nullopt;
  }
  if (last.empty()) return ByteRange{a, size - a};
  // A reversed range such as "bytes=9-5" is ignored rather than refused, so the caller sends the
  // whole body.
  if (!number(last, b) || b < a) return std::nullopt;
  // The last position is inclusive and may lie past the end: with a size of 100, "bytes=90-200"
  // becomes 90 to 99, a length of 10.
  b = std::min(b, size - 1);
  return ByteRange{a, b - a + 1};
}

// The part of a body of `size` bytes that a request's Range asks for (all of it without a usable
// range), with the status and Content-Range set; none after a 416 answer.
std::optional<ByteRange> answer_range(const httplib::Request& req, httplib::Response& res, std::uint64_t size) {
  if (!req.has_header("Range")) return ByteRange{0, size};
  bool satisfiable = true;
  const auto range = parse_range(req.get_header_value("Range"), size, satisfiable);
  // Must be checked before the empty range below, because parse_range returns none both for a
  // range to refuse and for one to ignore.
  if (!satisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return std::nullopt;
  }
  if (!range) return ByteRange{0, size};
  res.status = 206;
  // Content-Range names the last byte inclusively: offset 90 and length 10 of 100 bytes give
  // "bytes 90-99/100". The subtraction cannot wrap, since a parsed range is never empty.
  res.set_header("Content-Range", "bytes " + std::to_string(range->offset) + "-" +
                                      std::to_string(range->offset + range->length - 1) + "/" + std::to_string(size));
  return range;
}

// The routes answer ranges themselves; httplib would otherwise cut the answer again.
void take_over_ranges(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

// A body a route set whole goes out piece by piece too; httplib answers its ranges as before.
void send_body_in_pieces(httplib::Response& res) {
  if (res.body.size() <= kSendPiece) return;
  // The provider runs after the handler has returned, so the bytes move into shared storage that
  // the lambda keeps alive.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string content_type = res.get_header_value("Content-Type");
  // The headers are a multimap and set_content_provider adds the type itself, so leaving the old
  // entry would send the header twice.
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), content_type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return write_in_pieces(sink, body->data() + offset, length);
                           });
}

}  // namespace

// Splits 40000 bytes into writes of 16384, 16384 and 7232. A size of 0 writes nothing and returns
// true.
bool write_in_pieces(httplib::DataSink& sink, const char* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += kSendPiece) {
    if (!sink.write(data + at, std::min(kSendPiece, size - at))) return false;
  }
  return true;
}

// Matches the names exactly, including case; handle_fault turns an unknown name into a 400 answer.
std::optional<FaultKind> fault_kind_named(std::string_view name) {
  if (name == "stall") return FaultKind::Stall;
  if (name == "cut") return FaultKind::Cut;
  if (name == "extra-byte") return FaultKind::ExtraByte;
  if (name == "416") return FaultKind::RangeNotSatisfiable;
  if (name == "5xx") return FaultKind::ServerError;
  if (name == "wrong-signature") return FaultKind::WrongSignature;
  if (name == "version-change") return FaultKind::VersionChange;
  if (name == "no-head") return FaultKind::NoHead;
  if (name == "partial-head") return FaultKind::PartialHead;
  if (name == "ignore-range") return FaultKind::IgnoreRange;
  return std::nullopt;
}

TestService::TestService(ServiceConfig config, DocumentKeys keys) : config_(std::move(config)), keys_(std::move(keys)) {
  // The configured faults are only the starting set: a reset clears faults_ and does not bring
  // them back.
  faults_ = config_.faults;
  reload();
}

std::vector<TestService::Route> TestService::routes() {
  // Turns a private member handler into a plain Handler. Each one captures this, so the service
  // must outlive the server that its routes are installed on.
  auto bind = [this](void (TestService::*member)(const httplib::Request&, httplib::Response&)) {
    return [this, member](const httplib::Request& req, httplib::Response& res) { (this->*member)(req, res); };
  };
  std::vector<Route> table{
      {"GET", R"(/launcher/version\.kq)", bind(&TestService::handle_version)},
      {"GET", R"(/launcher/listfile-v2\.qk)", bind(&TestService::handle_file_list)},
      {"GET", R"(/launcher/(game-files|updates)/(.+))", bind(&TestService::handle_hosted_file)},
      {"POST", R"(/_control/fault)", bind(&TestService::handle_fault)},
      {"POST", R"(/_control/reset)", bind(&TestService::handle_reset)},
      {"POST", R"(/_control/reload)", bind(&TestService::handle_reload)},
      {"GET", R"(/_control/requests)", bind(&TestService::handle_requests)},
      {"POST", R"(/_control/shutdown)", bind(&TestService::handle_shutdown)},
      {"POST", R"(/_control/file-list)", bind(&TestService::handle_set_file_list)},
  };
  for (auto& route : launcher_release_routes()) table.push_back(std::move(route));
  for (auto& route : website_routes()) table.push_back(std::move(route));
  return table;
}

void TestService::install(httplib::Server& server) {
  for (auto& route : routes()) {
    // Wraps the handler so that a large body it set whole is turned into a piecewise provider
    // before httplib sends it. The handler is copied, since the route table is gone once install
    // returns.
    const auto answer = [handler = route.handler](const httplib::Request& req, httplib::Response& res) {
      handler(req, res);
      send_body_in_pieces(res);
    };
    if (route.method == "GET") {
      server.Get(route.pattern, answer);
    } else if (route.method == "POST") {
      // A control call may come without any body (curl -X POST), which httplib refuses with 400
      // before a plain handler runs; this form takes the body only when the request has one.
      server.Post(route.pattern, [answer](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& read) {
        // With a content reader httplib leaves req.body empty, so the body is gathered here and
        // stored in the request below, where handlers such as handle_fault expect it.
        std::string body;
        if (req.has_header("Content-Length") || req.get_header_value("Transfer-Encoding") == "chunked") {
          read([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
          });
        }
        const_cast<httplib::Request&>(req).body = std::move(body);
        answer(req, res);
      });
    } else if (route.method == "DELETE") {
      server.Delete(route.pattern, answer);
    }
  }
}

void TestService::begin_shutdown() {
  // The stalls of the other route groups are ended through their own calls; the flag and
  // notification below reach only waits on wake_.
  end_launcher_release_stalls();
  end_website_holds();
  std::lock_guard<std::mutex> held(mutex_);
  // Set under the mutex, so a waiter cannot miss the change between testing its condition and
  // going to sleep.
  stopping_ = true;
  wake_.notify_all();
}

bool TestService::wait_for_shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(mutex_);
  // Returns true at once if the shutdown was already requested, and false when the time runs out
  // first, so a caller can poll in a loop.
  return wake_.wait_for(held, timeout, [this] { return stopping_; });
}

void TestService::reload() {
  ensure_hosted_client(config_.root);
  // The folder is described before the lock is taken, so other requests keep being answered from
  // the old list until the new one is swapped in.
  auto list = describe_hosted_files(config_.root);
  std::lock_guard<std::mutex> held(mutex_);
  list_ = std::move(list);
}

std::string TestService::file_list_document() {
  bool wrong_signature = false;
  ListDistributionResult list;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // A list set by a test wins over the description of the folder. The copy lets the lock go
    // before take_fault, which locks the same mutex.
    list = given_list_ ? *given_list_ : list_;
  }
  if (take_fault("/launcher/listfile-v2.qk", true)) wrong_signature = true;
  const std::string payload = to_json(list);
  std::string signature = sign_ed25519(keys_.signing_key.get(), payload);
  // Flips one bit after signing and leaves the payload alone, so the envelope still decodes as
  // usual but its signature no longer matches.
  if (wrong_signature) signature[0] = static_cast<char>(signature[0] ^ 0x01);
  SignedManifestEnvelope envelope{2, base64(payload), hex(signature)};
  return encipher_document(keys_.aes_key, to_json(envelope));
}

std::string TestService::version_document() {
  std::string version;
  // Taken before the lock below, because take_fault locks the mutex itself.
  const bool changing = take_fault("/launcher/version.kq", true).has_value();
  {
    std::lock_guard<std::mutex> held(mutex_);
    version = config_.version;
    // Every fetch is counted, with or without the fault. With version "1.0.0" and the fault on
    // from the start, the fetches name "1.0.0", "1.0.0+1" and "1.0.0+2"; if it is switched on
    // after three plain fetches, the next one names "1.0.0+3".
    const std::uint64_t fetch = version_fetches_++;
    if (changing && fetch > 0) version += "+" + std::to_string(fetch);
  }
  return encipher_document(keys_.aes_key, to_json(VersionFile{version}));
}

// Finds the first queued fault of the wanted group that matches the path, and uses up one of its
// requests. Order matters: a fault without a count stays in the list and hides later ones of its
// group that match the same path.
std::optional<Fault> TestService::take_fault(const std::string& path, bool document_fault_only) {
  std::lock_guard<std::mutex> held(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Skips the other group: transport faults when a document fault is wanted, and document faults
    // otherwise.
    if (is_transport_fault(it->kind) == document_fault_only) continue;
    if (document_fault_only) {
      // Each document fault belongs to one document, so even with an empty path prefix a
      // wrong-signature fault is not used up by a version fetch.
      const bool applies = (it->kind == FaultKind::WrongSignature && path == "/launcher/listfile-v2.qk") ||
                           (it->kind == FaultKind::VersionChange && path == "/launcher/version.kq");
      if (!applies) continue;
    }
    if (!it->path_prefix.empty() && path.rfind(it->path_prefix, 0) != 0) continue;
    // Copied first, because erase invalidates the iterator. A fault with times 2 drops to 1 on its
    // first use and is erased on its second, which still gets the copy.
    Fault fault = *it;
    if (it->times && --*it->times <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void TestService::count_request(const std::string& path) {
  std::lock_guard<std::mutex> held(mutex_);
  request_counts_[path] += 1;
}

void TestService::hold_until_reset(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held(mutex_);
  // Waiting for the counter to move, rather than for a flag, lets one reset release every waiter
  // without anyone having to clear the flag afterwards.
  const std::uint64_t resets = resets_;
  wake_.wait_for(held, limit, [this, resets] { return stopping_ || resets_ != resets; });
}

// Only looks, without using up a count: handle_hosted_file asks this to choose between disk and
// memory, and serve_bytes takes the fault later.
bool TestService::has_transport_fault(const std::string& path) {
  std::lock_guard<std::mutex> held(mutex_);
  return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    return is_transport_fault(fault.kind) && (fault.path_prefix.empty() || path.rfind(fault.path_prefix, 0) == 0);
  });
}

// Big files go out straight from the disk, so the service holds one piece of them at a time.
void TestService::stream_file(const httplib::Request& req, httplib::Response& res, const fs::path& file,
                              std::uint64_t size) {
  take_over_ranges(req);
  res.set_header("Accept-Ranges", "bytes");
  const auto range = answer_range(req, res, size);
  // The 416 answer is already set by answer_range.
  if (!range) return;
  const std::uint64_t offset = range->offset;
  const std::uint64_t length = range->length;
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  in->seekg(static_cast<std::streamoff>(offset));
  // The provider ignores the offset it is given, because the shared stream keeps its own position
  // from the seek above and moves on with each read of up to 1 MiB.
  res.set_content_provider(length, "application/octet-stream",
                           [in, buffer = std::make_shared<std::vector<char>>(1 << 20)](
                               size_t, size_t remaining, httplib::DataSink& sink) {
                             const auto want = std::min<size_t>(remaining, buffer->size());
                             in->read(buffer->data(), static_cast<std::streamsize>(want));
                             const auto got = static_cast<size_t>(in->gcount());
                             // Nothing could be read although bytes are still owed, for instance
                             // because the file shrank or did not open; false ends the response
                             // short of its announced length.
                             if (got == 0) return false;
                             return write_in_pieces(sink, buffer->data(), got);
                           });
}

void TestService::serve_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes) {
  take_over_ranges(req);
  // Uses up a count even if the fault then changes nothing, such as ignore-range on a request
  // without a Range header.
  const auto fault = take_fault(req.path, false);
  const std::uint64_t size = bytes.size();
  if (fault && fault->kind == FaultKind::ServerError) {
    res.status = fault->status;
    res.set_content("Injected server error\n", "text/plain");
    return;
  }
  if (fault && fault->kind == FaultKind::RangeNotSatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (fault && fault->kind == FaultKind::NoHead) {
    // The handler thread is blocked here, so no head goes out until a reset, the shutdown or the
    // fault's time limit; after that the answer is a 503.
    hold_until_reset(fault->stall);
    res.status = 503;
    return;
  }
  res.set_header("Accept-Ranges", "bytes");
  std::string content;
  const bool ignore_range = fault && fault->kind == FaultKind::IgnoreRange;
  if (fault && fault->kind == FaultKind::PartialHead) {
    // The bytes the request asked for (all of them without a range), under the test's header.
    bool satisfiable = true;
    const auto range = req.has_header("Range") ? parse_range(req.get_header_value("Range"), size, satisfiable)
                                               : std::nullopt;
    res.status = 206;
    if (fault->content_range) res.set_header("Content-Range", *fault->content_range);
    // A Range that is unusable or lies outside the body also yields the whole body here, still
    // with status 206.
    content = range ? bytes.substr(range->offset, range->length) : std::move(bytes);
  } else if (req.has_header("Range") && !ignore_range) {
    const auto range = answer_range(req, res, size);
    if (!range) return;
    content = range->length == size ? std::move(bytes) : bytes.substr(range->offset, range->length);
  } else {
    content = std::move(bytes);
  }
  // Added after the range is cut, so the announced length includes the extra byte while
  // Content-Range does not: "bytes 0-9/100" comes with 11 bytes.
  if (fault && fault->kind == FaultKind::ExtraByte) content.push_back('X');

  if (fault && (fault->kind == FaultKind::Cut || fault->kind == FaultKind::Stall)) {
    const bool cut = fault->kind == FaultKind::Cut;
    // Counted within the content being sent, after the range is cut. For 100 bytes, a cut sends 50
    // by default and a stall sends none; a larger afterBytes is clamped to 100.
    const std::uint64_t sent = std::min<std::uint64_t>(
        fault->after_bytes.value_or(cut ? content.size() / 2 : 0), content.size());
    const auto stall = fault->stall;
    auto body = std::make_shared<std::string>(std::move(content));
    // The full size is announced although fewer bytes may follow, which is how the client can tell
    // that the body is unfinished.
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [this, body, sent, cut, stall](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset < sent && !write_in_pieces(sink, body->data() + offset, sent - offset)) return false;
          if (!cut) {
            // Locked only after the bytes are written, so a slow reader does not block the other
            // requests; the wait itself releases the mutex.
            std::unique_lock<std::mutex> held(mutex_);
            const std::uint64_t resets = resets_;
            wake_.wait_for(held, stall, [this, resets] { return stopping_ || resets_ != resets; });
          }
          return false;  // closes the connection with the body unfinished
        });
    return;
  }
  res.set_content(content, "application/octet-stream");
}

void TestService::handle_version(const httplib::Request& req, httplib::Response& res) {
  count_request(req.path);
  serve_bytes(req, res, version_document());
}

void TestService::handle_file_list(const httplib::Request& req, httplib::Response& res) {
  count_request(req.path);
  // The document is built first and may take a wrong-signature fault; serve_bytes can then take a
  // transport fault as well, so one request can show both.
  serve_bytes(req, res, file_list_document());
}

void TestService::handle_hosted_file(const httplib::Request& req, httplib::Response& res) {
  count_request(req.path);
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Logged before the file is looked up, so requests that end in 404 appear too.
    range_log_.emplace_back(req.path, req.has_header("Range") ? std::optional<std::string>(req.get_header_value("Range"))
                                                              : std::nullopt);
  }
  const std::string section = req.matches[1];
  // Normalising first folds inner steps away: "a/../b" becomes "b" and is served, while
  // "a/../../b" becomes "../b" and is answered with 404.
  const fs::path relative = fs::path(std::string(req.matches[2])).lexically_normal();
  const bool escapes = relative.is_absolute() || relative.empty() ||
                       std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
  std::optional<std::string> bytes;
  if (!escapes) {
    const fs::path file = section_folder(config_.root, section) / relative;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    constexpr std::uint64_t kStreamFrom = 8 * 1024 * 1024;
    // A file of exactly 8 MiB is already streamed. If the size cannot be read, the code falls
    // through to the whole read, whose failure gives the 404.
    if (!error && size >= kStreamFrom && !has_transport_fault(req.path)) {
      stream_file(req, res, file, size);
      return;
    }
    // Small files, and those a fault is switched on for, are answered from memory: a test that
    // switches a fault on for a large file has it read whole.
    if (auto read = platform::read_whole_file(file, UINT64_MAX)) bytes = std::move(*read);
  }
  // serve_bytes is not reached for a missing file, so a queued fault keeps its count.
  if (!bytes) {
    take_over_ranges(req);
    res.status = 404;
    res.set_content("Not found\n", "text/plain");
    return;
  }
  serve_bytes(req, res, std::move(*bytes));
}

void TestService::handle_fault(const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and so
  // ends in the 400 below.
  const Json body = Json::parse(req.body, nullptr, false);
  const auto kind = body.is_object() && body.contains("kind") && body["kind"].is_string()
                        ? fault_kind_named(body["kind"].get<std::string>())
                        : std::nullopt;
  if (!kind) {
    res.status = 400;
    res.set_content("Expected {\"kind\": stall|cut|extra-byte|416|5xx|wrong-signature|version-change}\n",
                    "text/plain");
    return;
  }
  Fault fault;
  fault.kind = *kind;
  fault.path_prefix = body.value("path", std::string());
  // Without an integer here the fault stays on until a reset.
  if (body.contains("times") && body["times"].is_number_integer()) fault.times = body["times"].get<int>();
  fault.status = body.value("status", 500);
  if (body.contains("afterBytes") && body["afterBytes"].is_number_unsigned()) {
    fault.after_bytes = body["afterBytes"].get<std::uint64_t>();
  }
  if (body.contains("stallMs") && body["stallMs"].is_number_unsigned()) {
    fault.stall = std::chrono::milliseconds(body["stallMs"].get<std::uint64_t>());
  }
  if (body.contains("contentRange") && body["contentRange"].is_string()) {
    fault.content_range = body["contentRange"].get<std::string>();
  }
  std::lock_guard<std::mutex> held(mutex_);
  // Appended at the end, so faults queued earlier are matched first.
  faults_.push_back(std::move(fault));
  res.set_content("{}", "application/json");
}

// Clears the faults and what was recorded, but keeps the version, the folder's description and a
// list set by a test; that list is dropped by a reload.
void TestService::handle_reset(const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> held(mutex_);
  faults_.clear();
  version_fetches_ = 0;
  request_counts_.clear();
  range_log_.clear();
  // Requests held by a fault compare this counter with the value they saw when they began to wait,
  // so it must change before they are woken.
  resets_ += 1;
  wake_.notify_all();
  res.set_content("{}", "application/json");
}

void TestService::handle_reload(const httplib::Request& req, httplib::Response& res) {
  // An empty body counts as an empty object. A body that is not valid JSON is not refused: the
  // version stays as it was and the reload still happens.
  const Json body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (body.is_object() && body.contains("version") && body["version"].is_string()) {
    std::lock_guard<std::mutex> held(mutex_);
    config_.version = body["version"].get<std::string>();
  }
  {
    std::lock_guard<std::mutex> held(mutex_);
    given_list_.reset();
  }
  reload();
  res.set_content("{}", "application/json");
}

void TestService::handle_requests(const httplib::Request&, httplib::Response& res) {
  Json counts = Json::object();
  Json ranges = Json::array();
  std::uint64_t total = 0;
  {
    std::lock_guard<std::mutex> held(mutex_);
    for (const auto& [path, count] : request_counts_) {
      counts[path] = count;
      total += count;
    }
    for (const auto& [path, range] : range_log_) {
      // A request without a Range header is listed with null, which keeps it apart from one whose
      // header was empty.
      ranges.push_back(Json{{"path", path}, {"range", range ? Json(*range) : Json(nullptr)}});
    }
  }
  res.set_content(Json{{"total", total}, {"paths", counts}, {"ranges", ranges}}.dump(), "application/json");
}

void TestService::handle_set_file_list(const httplib::Request& req, httplib::Response& res) {
  // Decoded before the lock is taken, and a body that fails to decode leaves the list served so
  // far in place.
  auto list = decode_list_distribution_result(req.body);
  if (!list) {
    res.status = 400;
    res.set_content(list.error().message + "\n", "text/plain");
    return;
  }
  std::lock_guard<std::mutex> held(mutex_);
  given_list_ = std::move(*list);
  res.set_content("{}", "application/json");
}

void TestService::handle_shutdown(const httplib::Request&, httplib::Response& res) {
  res.set_content("{}", "application/json");
  // This only raises the flag and wakes the waiters; stopping the server is left to the caller of
  // wait_for_shutdown.
  begin_shutdown();
}

}  // namespace velmoran::test_service
