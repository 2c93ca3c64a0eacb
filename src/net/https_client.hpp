#pragma once
// The one HTTPS client of the launcher, over libcurl: requests, and the sink each one's body goes
// to. Certificates are always verified; a deployment may add one trust anchor (its own CA) to the
// system's. A fetch runs to its end on the calling thread; a waiter that gives up sets the
// request's abandon token and the transfer stops at its next progress callback. A stream
// (open_stream) is driven by its caller instead, one wait at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/abandon_token.hpp"
#include "base/result.hpp"
#include "net/http_sink.hpp"

namespace velmoran {

struct HttpsClientOptions {
  // The whole request: connecting, the response head and the body. None: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // When set, fetch (not open_stream) also measures total_timeout on this clock:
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
  // A transfer fails when less than `bytes` of it arrived within the last `window` (from the
  // request's start on): a server that trickles fails it however much it announced. None: no
  // such rule.
  struct LowSpeed {
    std::uint64_t bytes = 0;
    std::chrono::milliseconds window{0};
  };
  std::optional<LowSpeed> low_speed;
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

// Where a request failed: before the final response head arrived, while its body was read, or
// in its sink or head check (whose own failure it then is).
enum class HttpFailureStage { Send, Read, Sink };
struct HttpFailure {
  HttpFailureStage stage = HttpFailureStage::Send;
  // A sink's or head check's failure as it was given, kind and all; the transfer's own text
  // (kind other) otherwise, or "Operation cancelled" (kind cancelled) for an abandoned request.
  Failure failure;
  // The final response's status once its head arrived; 0 before.
  int status = 0;
  // The client's connect or total time-out ran out.
  bool timed_out = false;
  // Less than the low-speed rule's bytes arrived within its window.
  bool too_slow = false;
};

// Decides on the final response head before any byte of its body reaches the sink; a refusal
// ends the request with that failure.
using HeadCheck = std::function<Status(const HttpHead&)>;

// A request that its caller drives step by step, for downloads that must notice a stop, a silent
// server and their own deadlines while they wait. Nothing runs between the caller's waits; at most
// one piece of the body is held in memory, and the server is held back (the connection is not
// read) until the caller has handed that piece to its sink. Destroying the stream ends the
// transfer at once.
class HttpsStream {
 public:
  // What one wait handed to the sink: its byte count, or the end of the body.
  struct Delivery {
    std::size_t bytes = 0;
    bool end = false;
  };

  ~HttpsStream();
  HttpsStream(const HttpsStream&) = delete;
  HttpsStream& operator=(const HttpsStream&) = delete;

  // Waits at most `max_wait` for the final response head, which the caller then decides on. None:
  // the time passed first. A failure before the head arrived has the Send stage.
  std::expected<std::optional<HttpHead>, HttpFailure> wait_head(std::chrono::nanoseconds max_wait);
  // Waits at most `max_wait` for the next piece of the body or its end (after wait_head gave the
  // head) and hands the piece to `sink`. None: the time passed first. A failure of the transfer has
  // the Read stage, a refusal of the sink the Sink stage.
  std::expected<std::optional<Delivery>, HttpFailure> wait_body(HttpSink& sink, std::chrono::nanoseconds max_wait);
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
  // Reads the trust anchors once: the system's, and `extra_ca_file` (a PEM file) when given.
  // Fails when that file cannot be read.
  static Result<HttpsClient> create(const std::optional<std::filesystem::path>& extra_ca_file,
                                    HttpsClientOptions options);

  // Runs the request to its end on the calling thread: the final head goes to `check_head` (when
  // given), then every piece of the body to `sink`. Gives the final head. A set `abandon` token
  // ends the transfer at its next progress callback with "Operation cancelled".
  std::expected<HttpHead, HttpFailure> fetch(const HttpRequest& request, HttpSink& sink,
                                             const HeadCheck& check_head = {},
                                             const AbandonToken& abandon = nullptr) const;
  // Starts a request without waiting for anything (the request body, if any, is copied). Its
  // body comes in pieces of at most `max_piece_bytes`, taken between kSmallestStreamPiece and
  // kLargestStreamPiece: a caller that paces the transfer asks for small ones.
  static constexpr std::size_t kSmallestStreamPiece = 1024;
  static constexpr std::size_t kLargestStreamPiece = 1024 * 1024;
  std::expected<std::unique_ptr<HttpsStream>, HttpFailure> open_stream(
      const HttpRequest& request, std::size_t max_piece_bytes = kLargestStreamPiece) const;

  const HttpsClientOptions& options() const;

  struct State;

 private:
  explicit HttpsClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int status);

// The player's sentence for a request to the service's web host that got no reply head (no
// network, a refused connection or handshake, a time-out), in place of the transfer's own text;
// `action` says what the request was to do ("sign in").
std::string website_transport_message(const HttpFailure& failure, std::string_view action);

}  // namespace velmoran
