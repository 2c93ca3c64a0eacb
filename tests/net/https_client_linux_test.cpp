// The HTTPS client against a server of the test's own (cpp-httplib with a fresh test CA): the
// redirect limit, the sinks' bounds, failures that keep their kind, a stream its caller holds
// back, and the low-speed rule.
#include "net/https_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keys/test_keys.hpp"
#include "support/hang_bound.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

constexpr std::size_t kLargeBytes = 6 * 1024 * 1024;

class HttpsClientTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    identity_ = test_service::make_tls_identity();
    testing::write_text(ca_file(), test_service::certificate_pem(identity_.ca_cert.get()));
    server_ = std::make_unique<httplib::SSLServer>(identity_.server_cert.get(), identity_.server_key.get());
    ASSERT_TRUE(server_->is_valid());
    // /hop/N redirects to /hop/N-1; /hop/0 is the answer.
    server_->Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    server_->Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        client_ports_.insert(req.remote_port);
      }
      res.set_content(pattern(std::stoul(req.matches[1])), "application/octet-stream");
    });
    // One byte, then nothing until the test ends.
    server_->Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) sink.write("x", 1);
        std::unique_lock<std::mutex> held(mutex_);
        released_cv_.wait(held, [this] { return released_; });
        return false;
      });
    });
    // A byte every 100 ms until the test ends: ten bytes a second.
    server_->Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        if (!sink.write("x", 1)) return false;
        std::unique_lock<std::mutex> held(mutex_);
        return !released_cv_.wait_for(held, 100ms, [this] { return released_; });
      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    ASSERT_TRUE(testing::eventually([this] { return server_->is_running(); }));
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
  }

  std::filesystem::path ca_file() const { return scratch / "test-ca.pem"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  HttpsClient client(HttpsClientOptions options = {}) const {
    options.total_timeout = testing::hang_bound();
    auto made = HttpsClient::create(ca_file(), std::move(options));
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  HttpRequest get(const std::string& path) const {
    HttpRequest request;
    request.url = url(path);
    return request;
  }

  // Drives a stream to the end of its body within the hang bound: its head, and the size of
  // every piece handed to `sink`.
  static void read_stream(HttpsStream& stream, HttpSink& sink, std::optional<HttpHead>& head,
                          std::vector<std::size_t>& pieces) {
    const auto bound = std::chrono::steady_clock::now() + testing::hang_bound();
    while (!head) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound);
      auto waited = stream.wait_head(100ms);
      ASSERT_TRUE(waited) << waited.error().failure;
      head = *waited;
    }
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound);
      auto piece = stream.wait_body(sink, 100ms);
      ASSERT_TRUE(piece) << piece.error().failure;
      if (!*piece) continue;
      if ((*piece)->end) return;
      pieces.push_back((*piece)->bytes);
    }
  }

  test_service::TlsIdentity identity_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread listener_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // The client side's port of every connection a /bytes request came on.
  std::set<int> client_ports_;
};

TEST_F(HttpsClientTest, RedirectsAreFollowedUpToTheLimit) {
  struct Case {
    long max_redirects;
    int hops;
    int status;  // 0: the request fails
  };
  const Case cases[] = {
      {3, 0, 200}, {3, 3, 200}, {3, 4, 0}, {0, 1, 302}, {0, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hops) + " hops, limit " + std::to_string(c.max_redirects));
    HttpsClientOptions options;
    options.max_redirects = c.max_redirects;
    StringSink body(1024);
    auto head = client(options).fetch(get("/hop/" + std::to_string(c.hops)), body);
    if (c.status == 0) {
      ASSERT_FALSE(head);
      EXPECT_NE(head.error().stage, HttpFailureStage::Sink);
      EXPECT_EQ(head.error().failure.kind, FailureKind::other);
      continue;
    }
    ASSERT_TRUE(head) << head.error().failure;
    EXPECT_EQ(head->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(body.text(), "arrived");
    }
  }
}

TEST_F(HttpsClientTest, ASinkBoundsTheBodyAndItsRefusalKeepsItsKind) {
  const HttpsClient http = client();
  StringSink whole(1000);
  ASSERT_TRUE(http.fetch(get("/bytes/1000"), whole));
  EXPECT_EQ(whole.text(), pattern(1000));

  StringSink capped(999);
  auto refused = http.fetch(get("/bytes/1000"), capped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpFailureStage::Sink);
  EXPECT_EQ(refused.error().status, 200);
  EXPECT_EQ(refused.error().failure.message, "the response body is longer than 999 bytes");

  // What a caller's rules make of a refusal reaches it unchanged, from the sink and the head check.
  StringSink ending(10, Failure(FailureKind::end_run, "too long for this run"));
  refused = http.fetch(get("/bytes/1000"), ending);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.kind, FailureKind::end_run);
  EXPECT_EQ(refused.error().failure.message, "too long for this run");

  StringSink unused(1000);
  refused = http.fetch(get("/bytes/10"), unused, [](const HttpHead&) -> Status {
    return fail(FailureKind::retry_file, "not this answer");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpFailureStage::Sink);
  EXPECT_EQ(refused.error().failure.kind, FailureKind::retry_file);
  EXPECT_TRUE(unused.text().empty());
}

TEST_F(HttpsClientTest, AnAbandonedRequestFailsAsCancelled) {
  // The waiter gives up once the first byte arrived; the server holds the rest back.
  class GivingUp final : public HttpSink {
   public:
    explicit GivingUp(AbandonToken token) : token_(std::move(token)) {}
    Status write(std::string_view) override {
      token_->store(true);
      return {};
    }

   private:
    AbandonToken token_;
  };
  AbandonToken abandon = std::make_shared<std::atomic<bool>>(false);
  GivingUp sink(abandon);
  auto stopped = client().fetch(get("/held"), sink, {}, abandon);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().failure.cancelled()) << stopped.error().failure;
  EXPECT_EQ(stopped.error().stage, HttpFailureStage::Read);
}

TEST_F(HttpsClientTest, AStreamHeldBackLongerThanTheStallLimitIsNotAStall) {
  HttpsClientOptions options;
  options.stall_timeout = 1s;
  auto stream = client(options).open_stream(get("/bytes/" + std::to_string(kLargeBytes)));
  ASSERT_TRUE(stream);
  std::optional<HttpHead> head;
  const auto bound = std::chrono::steady_clock::now() + testing::hang_bound();
  while (!head && std::chrono::steady_clock::now() < bound) {
    auto waited = (*stream)->wait_head(100ms);
    ASSERT_TRUE(waited) << waited.error().failure;
    head = *waited;
  }
  ASSERT_TRUE(head);
  ASSERT_EQ(head->status, 200);

  StringSink body(kLargeBytes);
  bool held_back = false;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound);
    auto piece = (*stream)->wait_body(body, 100ms);
    ASSERT_TRUE(piece) << piece.error().failure;
    if (!*piece) continue;
    if ((*piece)->end) break;
    if (!held_back) {
      // The caller takes its time with the first piece: the server is held back meanwhile.
      std::this_thread::sleep_for(3s);
      held_back = true;
    }
  }
  EXPECT_TRUE(held_back);
  EXPECT_EQ(body.text().size(), kLargeBytes);
  EXPECT_TRUE(body.text() == pattern(kLargeBytes));
}

// A caller that paces the transfer asks for small pieces and gets none larger, however much the
// server has already sent; the body still arrives whole and in order.
TEST_F(HttpsClientTest, AStreamHandsOverPiecesNoLargerThanAskedFor) {
  constexpr std::size_t kBodyBytes = 2 * 1024 * 1024;
  const std::size_t asked_for[] = {HttpsClient::kSmallestStreamPiece, 13107, 64 * 1024,
                                   HttpsClient::kLargestStreamPiece};
  const HttpsClient http = client();
  for (const std::size_t asked : asked_for) {
    SCOPED_TRACE("pieces of at most " + std::to_string(asked) + " bytes");
    auto stream = http.open_stream(get("/bytes/" + std::to_string(kBodyBytes)), asked);
    ASSERT_TRUE(stream);
    StringSink body(kBodyBytes);
    std::optional<HttpHead> head;
    std::vector<std::size_t> pieces;
    ASSERT_NO_FATAL_FAILURE(read_stream(**stream, body, head, pieces));
    ASSERT_EQ(head->status, 200);
    ASSERT_FALSE(pieces.empty());
    EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), asked);
    EXPECT_TRUE(body.text() == pattern(kBodyBytes));
  }
}

TEST_F(HttpsClientTest, ATricklingServerFailsTheLowSpeedRuleAndAHealthyOneDoesNot) {
  // A thousand bytes a second over four seconds; the trickle sends ten a second, and a healthy
  // answer comes at full speed in one go.
  HttpsClientOptions options;
  options.low_speed = HttpsClientOptions::LowSpeed{4000, 4s};
  const HttpsClient http = client(options);

  StringSink healthy(kLargeBytes);
  auto whole = http.fetch(get("/bytes/" + std::to_string(kLargeBytes)), healthy);
  ASSERT_TRUE(whole) << whole.error().failure;
  EXPECT_EQ(healthy.text().size(), kLargeBytes);

  StringSink trickle(kLargeBytes);
  auto slow = http.fetch(get("/trickle"), trickle);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().too_slow);
  EXPECT_FALSE(slow.error().timed_out);
  EXPECT_EQ(slow.error().stage, HttpFailureStage::Read);
  EXPECT_FALSE(trickle.text().empty());
  EXPECT_LT(trickle.text().size(), 4000u);
}

// A download run makes all its requests through one client: while the server keeps the
// connection open, every request after the first goes over it.
TEST_F(HttpsClientTest, OneClientsRequestsShareOneConnectionWhileTheServerKeepsIt) {
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(testing::hang_bound().count());
  const HttpsClient shared = client();
  for (int i = 0; i < 12; ++i) {
    auto stream = shared.open_stream(get("/bytes/" + std::to_string(512 + i)));
    ASSERT_TRUE(stream);
    StringSink body(4096);
    std::optional<HttpHead> head;
    std::vector<std::size_t> pieces;
    ASSERT_NO_FATAL_FAILURE(read_stream(**stream, body, head, pieces));
    EXPECT_EQ(body.text().size(), 512u + i);
  }
  std::lock_guard<std::mutex> held(mutex_);
  EXPECT_EQ(client_ports_.size(), 1u) << "connections made for 12 requests";
}

}  // namespace
}  // namespace velmoran
