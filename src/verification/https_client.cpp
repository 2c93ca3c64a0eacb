/*
 * Runs blocking HTTPS requests on pooled curl handles. Each request takes a handle, sets all its
 * options anew, and lets curl's callbacks fill a Transfer on the caller's stack: header lines
 * build the current head, the final head goes to the caller's handler, and body chunks follow it.
 * Afterwards the Transfer and curl's result code together decide which failure, if any, is
 * reported. The handle pool is shared state under a mutex, while the options and the certificate
 * bundle are set before the client is handed out.
 */
#include "verification/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>

#include "base/ascii_case.hpp"
#include "platform/files.hpp"

namespace velmoran {
namespace {

// Used when curl names no default bundle of its own.
constexpr const char* kSystemBundleFallback = "/etc/ssl/certs/ca-certificates.crt";

// curl's global set-up has to come before any handle is made; call_once makes concurrent first
// callers wait until it is done.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Asks a throwaway handle for the bundle path curl was built with. A null or empty answer leaves
// the fallback in place.
std::string system_bundle_path() {
  CURL* probe = curl_easy_init();
  std::string path = kSystemBundleFallback;
  if (probe != nullptr) {
    char* found = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &found) == CURLE_OK && found != nullptr && *found != '\0') {
      path = found;
    }
    curl_easy_cleanup(probe);
  }
  return path;
}

// Line ends are removed only at the back, which is enough to turn the "\r\n" that closes a head
// into an empty view.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Everything one transfer shares with curl's callbacks.
struct Transfer {
  const HttpStreamHandlers* handlers = nullptr;
  const AbandonToken* abandon = nullptr;
  long max_redirects = 0;
  long redirects_seen = 0;
  std::optional<std::uint64_t> max_body_bytes;
  std::uint64_t body_bytes = 0;
  HttpHead current;
  bool head_final = false;
  std::optional<std::string> handler_error;
  bool body_too_long = false;

  // Ends the head being read: a redirect that will be followed is not the final one.
  bool finish_head() {
    // A 3xx without a Location header leads nowhere, so it counts as a final answer.
    const bool redirect = current.status >= 300 && current.status < 400 && current.header("Location").has_value();
    if (current.status < 200) return true;  // an interim response; the real one follows
    // With a limit of 2, the first two redirects are skipped and a third becomes the final head.
    // With a limit of 0, the first one is already final.
    if (redirect && redirects_seen < max_redirects) {
      ++redirects_seen;
      return true;
    }
    // Set before the handler runs, so the handler sees one head per request, even if it refuses
    // it.
    head_final = true;
    if (handlers->on_head) {
      if (auto accepted = handlers->on_head(current); !accepted) {
        handler_error = accepted.error();
        return false;
      }
    }
    return true;
  }
};

// curl calls this once per header line, including those of interim responses and redirects.
// Returning anything but the given length makes curl abort the transfer, which is how a refused
// head ends it.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (t.head_final) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // Each status line starts afresh, so headers of a redirect or interim response do not mix with
    // those of the next one.
    t.current = HttpHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" goes through 4 and 40 to
      // 404. Without digits the status stays 0, which finish_head does not take as final.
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

// Counts a chunk before passing it on, so the handler never sees a chunk that crosses the limit.
// With a limit of 10 and 8 bytes received, a chunk of 4 is refused whole.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.head_final && !t.finish_head()) return 0;
  t.body_bytes += length;
  if (t.max_body_bytes && t.body_bytes > *t.max_body_bytes) {
    t.body_too_long = true;
    return 0;
  }
  if (t.handlers->on_chunk) {
    if (auto accepted = t.handlers->on_chunk(std::string_view(data, length)); !accepted) {
      t.handler_error = accepted.error();
      return 0;
    }
  }
  return length;
}

// curl calls this regularly, also while no data arrives, so a request can be abandoned during a
// silent wait. A nonzero result aborts the transfer; a null token means it cannot be abandoned
// this way.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return (*t.abandon && (*t.abandon)->load()) ? 1 : 0;
}

}  // namespace

// Shared by the requests of a client. A handle in use is not in `idle`, so concurrent requests
// work on different handles, and the destructor frees only those that were given back.
struct HttpsClient::State {
  HttpsClientOptions options;
  // The system's trust anchors followed by the deployment's own; empty: curl's defaults.
  std::string ca_bundle;
  // Finished handles keep their connections and TLS sessions for the next request.
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  ~State() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  // The handle returned last is reused first. The reset clears the previous request's options,
  // among them pointers to data that is gone by now, but keeps open connections and cached
  // sessions.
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

  // At most eight handles stay idle: if ten requests end together, the last two handles are freed.
  void give_back(CURL* handle) {
    std::lock_guard<std::mutex> held(idle_mutex);
    if (idle.size() < 8) {
      idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
  }
};

// Header names are matched without regard to ASCII case, and the first match wins when a header is
// repeated.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Result<HttpsClient> HttpsClient::create(const ServiceSettings& service, HttpsClientOptions options) {
  // Has to come first, because looking up the system bundle below already makes a handle.
  global_init_once();
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  if (service.extra_ca_file) {
    const std::string extra_path = service.extra_ca_file->string();
    auto extra = platform::read_whole_file(*service.extra_ca_file);
    if (!extra) return fail("Could not read the trusted certificate file " + extra_path + ".");
    // curl takes one bundle; without the system's anchors the service's real certificate would
    // no longer verify, so both go in.
    auto system = platform::read_whole_file(system_bundle_path());
    // If the system's bundle can't be read, the extra certificates are used alone and creation
    // still succeeds; only an unreadable extra file is an error.
    state->ca_bundle = system ? std::move(*system) : std::string();
    // Without this line break the last line of the system's bundle would run into the first line
    // of the extra file, and that certificate marker would be lost.
    if (!state->ca_bundle.empty() && state->ca_bundle.back() != '\n') state->ca_bundle.push_back('\n');
    state->ca_bundle += *extra;
  }
  return HttpsClient(std::move(state));
}

const HttpsClientOptions& HttpsClient::options() const { return state_->options; }

// Blocks until the transfer ends; the handlers run on the calling thread, inside
// curl_easy_perform. Failures are reported in a fixed order, with the callbacks' own reasons ahead
// of curl's code.
std::expected<HttpHead, HttpFailure> HttpsClient::stream(const HttpRequest& request,
                                                         const HttpStreamHandlers& handlers,
                                                         const AbandonToken& abandon) const {
  CURL* handle = state_->take_handle();
  if (handle == nullptr) return std::unexpected(HttpFailure{HttpFailureStage::Send, "could not start a request"});
  const auto& options = state_->options;

  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.abandon = &abandon;
  transfer.max_redirects = options.max_redirects;
  transfer.max_body_bytes = options.max_body_bytes;

  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for time-outs, which would not work with requests on several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Both settings are needed: the first limits the request's own address, the second the targets
  // of redirects.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob bundle{};
  if (!state_->ca_bundle.empty()) {
    bundle.data = state_->ca_bundle.data();
    bundle.len = state_->ca_bundle.size();
    // curl reads the bundle in place instead of copying it. The text belongs to State, whose
    // destructor frees the idle handles before its members go.
    bundle.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &bundle);
  }
  // The same limit drives finish_head, so curl and the head handling agree on which redirects are
  // followed.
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
    // A speed below one byte per second throughout the window counts as a stall. Rounding up turns
    // 1500 ms into 2 s, and the minimum of 1 matters because curl takes 0 as no limit.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(seconds, 1)));
  }
  if (!options.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (request.max_receive_speed > 0) {
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(request.max_receive_speed));
  }

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Naming HEAD as a custom method would not do: curl would then wait for a body that never
    // comes.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // curl keeps only the pointer, so the request's body must stay unchanged until the transfer
    // ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl copies each line, so the temporary string may go, but the list itself has to last until
    // the transfer is over.
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  if (header_list != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);

  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // curl leaves the progress callback uncalled by default; without this line the abandon token
  // would have no effect.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (header_list != nullptr) curl_slist_free_all(header_list);
  // Nothing of this request may outlive it in the reused handle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  state_->give_back(handle);

  // Comes before the check of curl's code, since a refusal by a handler reaches curl only as a
  // generic write error.
  if (transfer.handler_error) {
    return std::unexpected(HttpFailure{HttpFailureStage::Handler, std::move(*transfer.handler_error)});
  }
  if (transfer.body_too_long) {
    return std::unexpected(HttpFailure{
        HttpFailureStage::Read, "the response body is longer than " + std::to_string(*options.max_body_bytes) + " bytes"});
  }
  if (code != CURLE_OK) {
    // The buffer holds the more detailed text but may be left empty, in which case the code's
    // general description is used.
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    // A final head divides the stages: a time-out before it is a Send failure, one in the middle
    // of the body a Read failure.
    return std::unexpected(HttpFailure{transfer.head_final ? HttpFailureStage::Read : HttpFailureStage::Send,
                                       std::move(text), code == CURLE_OPERATION_TIMEDOUT});
  }
  if (!transfer.head_final) {
    // A response without any body byte: its head is complete now.
    if (!transfer.finish_head() || !transfer.head_final) {
      if (transfer.handler_error) {
        return std::unexpected(HttpFailure{HttpFailureStage::Handler, std::move(*transfer.handler_error)});
      }
      return std::unexpected(HttpFailure{HttpFailureStage::Send, "the server sent no response"});
    }
  }
  return transfer.current;
}

// Any status counts as success here, a 404 too, so callers must look at the head themselves. If
// the transfer fails, the part of the body received so far is dropped.
std::expected<HttpResponse, HttpFailure> HttpsClient::fetch(const HttpRequest& request,
                                                            const AbandonToken& abandon) const {
  HttpResponse response;
  HttpStreamHandlers handlers;
  handlers.on_chunk = [&response](std::string_view chunk) -> Status {
    response.body.append(chunk);
    return {};
  };
  auto head = stream(request, handlers, abandon);
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = std::move(*head);
  return response;
}

// Gives the number with its standard phrase, such as "404 Not Found"; a code outside the table,
// say 299, gives "299 <unknown status code>".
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
