#include "net/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <iterator>
#include <mutex>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "platform/files.hpp"

namespace velmoran {
namespace {

constexpr const char* kSystemBundleFallback = "/etc/ssl/certs/ca-certificates.crt";
// The largest certificate file read: the system's bundle of every anchor is about 200 KiB.
constexpr std::uint64_t kCertificateFileReadLimit = std::uint64_t{16} << 20;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where curl finds the system's trust anchors: its bundle file, and its folder of certificates
// named by their hash (empty when this build of curl has none).
struct SystemAnchors {
  std::string bundle = kSystemBundleFallback;
  std::string folder;
};

SystemAnchors system_anchors() {
  SystemAnchors anchors;
  CURL* probe = curl_easy_init();
  if (probe != nullptr) {
    char* found = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &found) == CURLE_OK && found != nullptr && *found != '\0') {
      anchors.bundle = found;
    }
    found = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &found) == CURLE_OK && found != nullptr && *found != '\0') {
      anchors.folder = found;
    }
    curl_easy_cleanup(probe);
  }
  return anchors;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The low-speed rule: samples of the bytes received so far, from the request's start on, thinned
// to one per sixty-fourth of the window (so the window looked at is at most that much longer).
class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  void start(std::optional<HttpsClientOptions::LowSpeed> rule) {
    rule_ = rule;
    restart(0);
  }

  // The window starts again now, with `received` bytes so far: after a pause the caller chose.
  void restart(std::uint64_t received) {
    samples_.clear();
    if (rule_) samples_.emplace_back(Clock::now(), received);
  }

  // Whether less than the rule's bytes arrived within its last window.
  bool too_slow(std::uint64_t received) {
    if (!rule_) return false;
    const auto now = Clock::now();
    if (now - samples_.back().first >= rule_->window / 64) samples_.emplace_back(now, received);
    // The newest sample from a whole window ago or earlier is where the window starts.
    if (now - samples_.front().first < rule_->window) return false;
    while (samples_.size() > 1 && now - samples_[1].first >= rule_->window) samples_.pop_front();
    return received - samples_.front().second < rule_->bytes;
  }

  std::string text() const {
    return "less than " + std::to_string(rule_->bytes) + " bytes arrived within " +
           std::to_string(rule_->window.count()) + " milliseconds";
  }

 private:
  std::optional<HttpsClientOptions::LowSpeed> rule_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// Everything one transfer shares with curl's callbacks.
struct Transfer {
  HttpSink* sink = nullptr;
  const HeadCheck* check_head = nullptr;
  const AbandonToken* abandon = nullptr;
  long max_redirects = 0;
  long redirects_seen = 0;
  HttpHead current;
  bool head_final = false;
  // The refusal of the head check or the sink that stopped the transfer.
  std::optional<Failure> refusal;
  bool abandoned = false;
  LowSpeedWatch low_speed;
  bool too_slow = false;
  // Body bytes of the final response taken from curl so far.
  std::uint64_t received = 0;
  // Streams driven by their caller collect the body here instead of handing it to a sink, up to
  // `pull_limit` bytes; beyond that curl is paused until the caller took the piece.
  std::string* pull = nullptr;
  std::size_t pull_limit = 0;
  bool paused = false;
  // The total time-out on the client's own clock, when it has one.
  const std::function<std::chrono::steady_clock::time_point()>* clock = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool deadline_passed = false;

  // Ends the head being read: a redirect that will be followed is not the final one.
  bool finish_head() {
    const bool redirect = current.status >= 300 && current.status < 400 && current.header("Location").has_value();
    if (current.status < 200) return true;  // an interim response; the real one follows
    if (redirect && redirects_seen < max_redirects) {
      ++redirects_seen;
      return true;
    }
    head_final = true;
    if (check_head != nullptr && *check_head) {
      if (auto accepted = (*check_head)(current); !accepted) {
        refusal = std::move(accepted.error());
        return false;
      }
    }
    return true;
  }

  int final_status() const { return head_final ? current.status : 0; }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (t.head_final) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    t.current = HttpHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        status = status * 10 + (line[i] - '0');
      }
      t.current.status = status;
    }
    return length;
  }
  if (trim_blanks(line).empty()) return t.finish_head() ? length : 0;
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.current.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                   std::string(trim_blanks(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.head_final && !t.finish_head()) return 0;
  if (t.pull != nullptr) {
    if (!t.pull->empty() && t.pull->size() + length > t.pull_limit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.pull->append(data, length);
    t.received += length;
    return length;
  }
  if (auto written = t.sink->write(std::string_view(data, length)); !written) {
    t.refusal = std::move(written.error());
    return 0;
  }
  t.received += length;
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.deadline && (*t.clock)() >= *t.deadline) {
    t.deadline_passed = true;
    return 1;
  }
  if (*t.abandon && (*t.abandon)->load()) {
    t.abandoned = true;
    return 1;
  }
  // A stream its caller holds back is not slow.
  if (!t.paused && t.low_speed.too_slow(t.received)) {
    t.too_slow = true;
    return 1;
  }
  return 0;
}

// The deployment's trust anchors added to the system's: its certificate file beside the system's
// folder of certificates, or else one bundle of both.
struct TrustAnchors {
  std::string extra_file;
  std::string system_folder;
  std::string bundle;
};

}  // namespace

struct HttpsClient::State {
  HttpsClientOptions options;
  // The deployment's own trust anchors beside the system's; all empty: curl's defaults.
  TrustAnchors trust;
  // Finished handles keep their connections and TLS sessions for the next request.
  std::mutex idle_mutex;
  std::vector<CURL*> idle;
  // Multi handles of finished streams, with the connections they keep.
  std::vector<CURLM*> idle_multis;

  ~State() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    for (CURLM* multi : idle_multis) curl_multi_cleanup(multi);
  }

  CURLM* take_multi() {
    {
      std::lock_guard<std::mutex> held(idle_mutex);
      if (!idle_multis.empty()) {
        CURLM* multi = idle_multis.back();
        idle_multis.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }

  void give_back_multi(CURLM* multi) {
    std::lock_guard<std::mutex> held(idle_mutex);
    if (idle_multis.size() < 4) {
      idle_multis.push_back(multi);
    } else {
      curl_multi_cleanup(multi);
    }
  }

  CURL* take_handle() {
    {
      std::lock_guard<std::mutex> held(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    std::lock_guard<std::mutex> held(idle_mutex);
    if (idle.size() < 8) {
      idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
  }
};

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Result<HttpsClient> HttpsClient::create(const std::optional<std::filesystem::path>& extra_ca_file,
                                        HttpsClientOptions options) {
  global_init_once();
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  if (extra_ca_file) {
    const std::string extra_path = path_text(*extra_ca_file);
    auto extra = platform::read_whole_file(*extra_ca_file, kCertificateFileReadLimit);
    if (!extra) return fail("Could not read the trusted certificate file " + extra_path + ".");
    // Without the system's anchors the service's real certificate would no longer verify, so
    // both count. The system's folder of certificates is looked up by hash only for the
    // certificate a handshake needs, while a bundle is parsed whole for every new connection
    // (about 140 certificates, most of a short request's time): the folder is taken when curl
    // knows one.
    const SystemAnchors system = system_anchors();
    if (!system.folder.empty()) {
      state->trust.extra_file = extra_path;
      state->trust.system_folder = system.folder;
    } else {
      auto bundle = platform::read_whole_file(system.bundle, kCertificateFileReadLimit);
      state->trust.bundle = bundle ? std::move(*bundle) : std::string();
      if (!state->trust.bundle.empty() && state->trust.bundle.back() != '\n') state->trust.bundle.push_back('\n');
      state->trust.bundle += *extra;
    }
  }
  return HttpsClient(std::move(state));
}

const HttpsClientOptions& HttpsClient::options() const { return state_->options; }

namespace {

// What curl keeps pointers to while a request runs.
struct RequestResources {
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_blob bundle{};
  curl_slist* header_list = nullptr;
  std::optional<std::string> body;

  RequestResources() = default;
  RequestResources(const RequestResources&) = delete;
  RequestResources& operator=(const RequestResources&) = delete;
  ~RequestResources() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  std::string failure_text(CURLcode code) const {
    return error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  }
};

void prepare_handle(CURL* handle, const TrustAnchors& trust, const HttpsClientOptions& options,
                    const HttpRequest& request, Transfer& transfer, RequestResources& resources) {
  transfer.max_redirects = options.max_redirects;
  transfer.low_speed.start(options.low_speed);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, resources.error_text);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // On Windows the system's anchors are its certificate store; a bundle set below adds to them.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!trust.extra_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, trust.extra_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, trust.system_folder.c_str());
  } else if (!trust.bundle.empty()) {
    resources.bundle.data = const_cast<char*>(trust.bundle.data());
    resources.bundle.len = trust.bundle.size();
    resources.bundle.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &resources.bundle);
  }
  if (options.max_redirects > 0) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
  }
  if (options.total_timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (options.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  }
  if (options.stall_timeout) {
    // curl measures the low-speed window in whole seconds.
    const auto seconds = (options.stall_timeout->count() + 999) / 1000;
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(seconds, 1)));
  }
  if (!options.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    resources.body = request.body;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, resources.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(resources.body->size()));
  }
  for (const auto& [name, value] : request.headers) {
    resources.header_list = curl_slist_append(resources.header_list, (name + ": " + value).c_str());
  }
  if (resources.header_list != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, resources.header_list);

  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
}

// How a transfer that curl ended with `code` failed: the refusal of a head check or sink as it
// was given, a stop, the low-speed rule, or curl's own text.
HttpFailure transfer_failure(Transfer& transfer, const RequestResources& resources, CURLcode code,
                             const HttpsClientOptions& options) {
  const HttpFailureStage stage = transfer.head_final ? HttpFailureStage::Read : HttpFailureStage::Send;
  HttpFailure failure{stage, Failure(), transfer.final_status()};
  if (transfer.refusal) {
    failure.stage = HttpFailureStage::Sink;
    failure.failure = std::move(*transfer.refusal);
  } else if (transfer.abandoned) {
    failure.failure = Failure(FailureKind::cancelled, std::string(kOperationCancelled));
  } else if (transfer.deadline_passed) {
    failure.failure = Failure("Operation timed out after " + std::to_string(options.total_timeout->count()) + " milliseconds");
    failure.timed_out = true;
  } else if (transfer.too_slow) {
    failure.failure = Failure(transfer.low_speed.text());
    failure.too_slow = true;
  } else {
    failure.failure = Failure(resources.failure_text(code));
    failure.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  return failure;
}

HttpFailure send_failure(std::string text) { return HttpFailure{HttpFailureStage::Send, Failure(std::move(text))}; }

// A transfer that ended without a body byte: its head is complete only now.
std::expected<void, HttpFailure> finish_bodiless_head(Transfer& transfer) {
  if (transfer.head_final) return {};
  if (!transfer.finish_head() || !transfer.head_final) {
    if (transfer.refusal) {
      return std::unexpected(HttpFailure{HttpFailureStage::Sink, std::move(*transfer.refusal), transfer.final_status()});
    }
    return std::unexpected(send_failure("the server sent no response"));
  }
  return {};
}

}  // namespace

std::expected<HttpHead, HttpFailure> HttpsClient::fetch(const HttpRequest& request, HttpSink& sink,
                                                        const HeadCheck& check_head,
                                                        const AbandonToken& abandon) const {
  CURL* handle = state_->take_handle();
  if (handle == nullptr) return std::unexpected(send_failure("could not start a request"));

  Transfer transfer;
  transfer.sink = &sink;
  transfer.check_head = &check_head;
  transfer.abandon = &abandon;
  RequestResources resources;
  prepare_handle(handle, state_->trust, state_->options, request, transfer, resources);
  const HttpsClientOptions& options = state_->options;
  if (options.total_timeout && options.total_timeout_clock) {
    transfer.clock = &options.total_timeout_clock;
    transfer.deadline = options.total_timeout_clock() + *options.total_timeout;
  }

  const CURLcode code = curl_easy_perform(handle);
  // Nothing of this request may outlive it in the reused handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  state_->give_back(handle);

  if (code != CURLE_OK) return std::unexpected(transfer_failure(transfer, resources, code, options));
  if (auto head = finish_bodiless_head(transfer); !head) return std::unexpected(std::move(head.error()));
  return transfer.current;
}

// One stream: its own multi handle (taken from the client's idle ones, so connections are kept
// from one request to the next) with one easy handle in it.
struct HttpsStream::Impl {
  std::shared_ptr<HttpsClient::State> state;
  CURLM* multi = nullptr;
  CURL* handle = nullptr;
  AbandonToken no_abandon;
  Transfer transfer;
  RequestResources resources;
  std::string arriving;   // filled by curl
  std::string delivered;  // the piece handed to the caller
  bool done = false;
  CURLcode result = CURLE_OK;
  std::atomic<bool> woken{false};

  ~Impl();
  // Lets curl move data for at most `max_wait`; returns early as soon as anything happened.
  void drive(std::chrono::nanoseconds max_wait);
  void collect_done();
};

HttpsStream::Impl::~Impl() {
  if (handle != nullptr) {
    if (multi != nullptr) curl_multi_remove_handle(multi, handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (done && result == CURLE_OK) {
      state->give_back(handle);
    } else {
      // A transfer cut off in the middle: its connection is not reused.
      curl_easy_cleanup(handle);
    }
  }
  if (multi != nullptr) state->give_back_multi(multi);
}

void HttpsStream::Impl::collect_done() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      done = true;
      result = message->data.result;
    }
  }
}

void HttpsStream::Impl::drive(std::chrono::nanoseconds max_wait) {
  int running = 0;
  const bool had_head = transfer.head_final;
  curl_multi_perform(multi, &running);
  collect_done();
  if (done || !arriving.empty() || transfer.head_final != had_head) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(max_wait, std::chrono::nanoseconds::zero()));
  const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms.count(), 60'000));
  curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
  curl_multi_perform(multi, &running);
  collect_done();
}

HttpsStream::HttpsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsStream::~HttpsStream() = default;

std::expected<std::optional<HttpHead>, HttpFailure> HttpsStream::wait_head(std::chrono::nanoseconds max_wait) {
  Impl& s = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    if (s.transfer.head_final) return std::optional<HttpHead>(s.transfer.current);
    if (s.woken.exchange(false)) return std::optional<HttpHead>();
    if (s.done) {
      if (s.result != CURLE_OK) return std::unexpected(transfer_failure(s.transfer, s.resources, s.result, s.state->options));
      if (auto head = finish_bodiless_head(s.transfer); !head) return std::unexpected(std::move(head.error()));
      return std::optional<HttpHead>(s.transfer.current);
    }
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::nanoseconds::zero()) return std::optional<HttpHead>();
    s.drive(remaining);
  }
}

std::expected<std::optional<HttpsStream::Delivery>, HttpFailure> HttpsStream::wait_body(
    HttpSink& sink, std::chrono::nanoseconds max_wait) {
  Impl& s = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    if (!s.arriving.empty()) {
      s.delivered.swap(s.arriving);
      s.arriving.clear();
      if (s.transfer.paused) {
        s.transfer.paused = false;
        s.transfer.low_speed.restart(s.transfer.received);
        // curl may hand over what it held back right here, into `arriving`.
        curl_easy_pause(s.handle, CURLPAUSE_CONT);
      }
      if (auto written = sink.write(s.delivered); !written) {
        return std::unexpected(HttpFailure{HttpFailureStage::Sink, std::move(written.error()), s.transfer.final_status()});
      }
      return std::optional<Delivery>(Delivery{s.delivered.size(), false});
    }
    if (s.woken.exchange(false)) return std::optional<Delivery>();
    if (s.done) {
      if (s.result != CURLE_OK) return std::unexpected(transfer_failure(s.transfer, s.resources, s.result, s.state->options));
      return std::optional<Delivery>(Delivery{0, true});
    }
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::nanoseconds::zero()) return std::optional<Delivery>();
    s.drive(remaining);
  }
}

void HttpsStream::wake() {
  impl_->woken.store(true);
  curl_multi_wakeup(impl_->multi);
}

std::expected<std::unique_ptr<HttpsStream>, HttpFailure> HttpsClient::open_stream(const HttpRequest& request,
                                                                                std::size_t max_piece_bytes) const {
  // Big reads keep the per-piece work small on a fast connection. A piece ends before the
  // hand-over from curl that would take it past the limit; reads no larger than the limit keep
  // each hand-over small as well.
  const std::size_t piece_limit = std::clamp(max_piece_bytes, kSmallestStreamPiece, kLargestStreamPiece);
  const long read_size = static_cast<long>(std::min<std::size_t>(512 * 1024, piece_limit));
  auto impl = std::make_unique<HttpsStream::Impl>();
  impl->state = state_;
  impl->multi = state_->take_multi();
  impl->handle = state_->take_handle();
  if (impl->multi == nullptr || impl->handle == nullptr) return std::unexpected(send_failure("could not start a request"));
  impl->transfer.abandon = &impl->no_abandon;
  impl->transfer.pull = &impl->arriving;
  impl->transfer.pull_limit = piece_limit;
  prepare_handle(impl->handle, state_->trust, state_->options, request, impl->transfer, impl->resources);
  curl_easy_setopt(impl->handle, CURLOPT_BUFFERSIZE, read_size);
  if (curl_multi_add_handle(impl->multi, impl->handle) != CURLM_OK) {
    return std::unexpected(send_failure("could not start a request"));
  }
  return std::unique_ptr<HttpsStream>(new HttpsStream(std::move(impl)));
}

std::string website_transport_message(const HttpFailure& failure, std::string_view action) {
  if (failure.timed_out) {
    return "The connection timed out while trying to " + std::string(action) +
           ". Check your connection and try again.";
  }
  return "Could not connect to the website to " + std::string(action) + ". Check your connection and try again.";
}

std::string http_status_text(int status) {
  struct Phrase {
    int code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
      {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& phrase : kPhrases) {
    if (phrase.code == status) return std::to_string(status) + " " + phrase.text;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace velmoran
