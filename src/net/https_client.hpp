#pragma once
// The one HTTPS client of the launcher, over libcurl. Certificates are always verified; a
// deployment may add one trust anchor (its own CA) to the system's. Each request runs to its
// end on the calling thread; a waiter that gives up sets the request's abandon token and the
// transfer stops at its next progress callback. A stream (open_stream) is driven by its caller
// instead, one wait at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/service_settings.hpp"
#include "base/result.hpp"
#include "app/cancellable.hpp"

namespace velmoran {

struct HttpsClientOptions {
  // The whole request: connecting, the response head and the body. None: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // When set, fetch and stream (not open_stream) also measure total_timeout on this clock:
  // tests move their own past the limit while a server holds its answer. curl's own timer on
  // the system's clock runs regardless.
  std::function<std::chrono::steady_clock::time_point()> total_timeout_clock;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A transfer that moves no byte for this long fails (a silent server). None: no limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Sent as User-Agent when not empty.
  std::string user_agent;
  // Redirects followed before the request fails; 0 follows none (a 3xx is then the answer).
  long max_redirects = 10;
  // A response body longer than this fails while it is read. None: no limit.
  std::optional<std::uint64_t> max_body_bytes;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
};

struct HttpHead {
  int status = 0;
  HttpHeaders headers;  // of the final response, in the order received
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Where a request failed: before the final response head arrived, while its body was read, or
// in a handler of the caller's (whose own message is then the text).
enum class HttpFailureStage { Send, Read, Handler };
struct HttpFailure {
  HttpFailureStage stage = HttpFailureStage::Send;
  std::string text;
  // The client's connect or total time-out ran out.
  bool timed_out = false;
};

struct HttpStreamHandlers {
  // Called once with the final response head; a failure stops the transfer.
  std::function<Status(const HttpHead&)> on_head;
  // Called for every piece of the body as it arrives; a failure stops the transfer.
  std::function<Status(std::string_view)> on_chunk;
};

// A GET or other request that its caller drives step by step, for downloads that must notice a
// stop, a silent server and their own deadlines while they wait. Nothing runs between the
// caller's waits; at most one piece of the body is held in memory, and the server is held back
// (the connection is not read) until the caller has taken that piece. Destroying the stream ends
// the transfer at once.
class HttpsStream {
 public:
  struct Chunk {
    std::string_view bytes;  // valid until the next call; empty at the end of the body
    bool end = false;
  };

  ~HttpsStream();
  HttpsStream(const HttpsStream&) = delete;
  HttpsStream& operator=(const HttpsStream&) = delete;

  // Waits at most `max_wait` for the final response head. None: the time passed first. A
  // failure before the head arrived has the Send stage.
  std::expected<std::optional<HttpHead>, HttpFailure> wait_head(std::chrono::nanoseconds max_wait);
  // Waits at most `max_wait` for the next piece of the body or its end (after wait_head gave the
  // head). None: the time passed first. A failure has the Read stage.
  std::expected<std::optional<Chunk>, HttpFailure> wait_chunk(std::chrono::nanoseconds max_wait);
  // Safe from any thread while the stream lives: ends the caller's current (or next) wait at
  // once, as if its time had passed, so a stop is seen without waiting out a silent server.
  void wake();

  struct Impl;

 private:
  friend class HttpsClient;
  explicit HttpsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpsClient {
 public:
  // Reads the trust anchors once. Fails when the configured extra CA file cannot be read.
  static Result<HttpsClient> create(const ServiceSettings& service, HttpsClientOptions options);

  std::expected<HttpResponse, HttpFailure> fetch(const HttpRequest& request,
                                                 const AbandonToken& abandon = nullptr) const;
  std::expected<HttpHead, HttpFailure> stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                              const AbandonToken& abandon = nullptr) const;
  // Starts a request without waiting for anything (the request body, if any, is copied).
  std::expected<std::unique_ptr<HttpsStream>, HttpFailure> open_stream(const HttpRequest& request) const;

  const HttpsClientOptions& options() const;

  struct State;

 private:
  explicit HttpsClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int status);

}  // namespace velmoran
