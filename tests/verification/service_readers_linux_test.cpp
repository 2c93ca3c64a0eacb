// How the local service treats readers that stop taking its answers: one that takes nothing for
// the stall limit is let go after that one limit, and the ones it holds meanwhile never keep a
// small request from being answered.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/hang_bound.hpp"
#include "support/scratch.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
}

// The state of the TCP connection whose local end has `local_port` and whose other end
// `remote_port`, as the system's table (/proc/net/tcp) gives it: 1 for an established one; none
// once the connection is gone from the table.
std::optional<int> tcp_state(std::uint16_t local_port, std::uint16_t remote_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port(local) == local_port && port(remote) == remote_port) return std::stoi(state, nullptr, 16);
  }
  return std::nullopt;
}

constexpr int kEstablished = 1;

// A reader of one answer at the socket's own level: it asks for a path, takes as many bytes as it
// is told to, and then nothing. Its receive buffer is small, so the service's writes stop soon
// after the reader does.
class Reader {
 public:
  Reader(const ServiceSettings& settings, const std::string& path) : service_port_(port_of(settings.service_url)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A read that nothing answers fails the test instead of waiting for good.
    const timeval bound{static_cast<time_t>(testing::hang_bound().count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    sockaddr_in own{};
    socklen_t own_size = sizeof own;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &own_size);
    own_port_ = ntohs(own.sin_port);

    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_ || SSL_CTX_load_verify_locations(context_.get(), settings.extra_ca_file->c_str(), nullptr) != 1) {
      return;
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_connect(ssl_.get()) != 1) return;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_port_) + "\r\n\r\n";
    asked_ = SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) ==
             static_cast<int>(request.size());
  }
  ~Reader() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool asked() const { return asked_; }

  // Takes the first `count` bytes of the answer, its head first; false when they do not come.
  bool take(std::size_t count) {
    std::string piece(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const int n = SSL_read(ssl_.get(), piece.data() + got, static_cast<int>(count - got));
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    taken_ += piece;
    return true;
  }
  const std::string& taken() const { return taken_; }

  // Whether the service still holds its end of the connection open.
  bool held() const { return tcp_state(service_port_, own_port_) == kEstablished; }

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::uint16_t service_port_;
  std::uint16_t own_port_ = 0;
  int fd_ = -1;
  std::unique_ptr<SSL_CTX, SslFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool asked_ = false;
  std::string taken_;
};

// Answers far larger than what the service's send buffer and the reader's receive buffer hold.
void write_large_file(const fs::path& file, std::uint64_t size) {
  testing::write_text(file, "");
  fs::resize_file(file, size);
}

// A reader that takes the head and a few bytes and then nothing is let go once the stall limit
// has passed, after that one limit: a body handed to the system whole waited a limit in each of
// its blocked sends and once more after them, three in all. So the bound of this rule, two
// limits, is met only by a service that waits more than one, and leaves a whole limit for a
// loaded machine to close the connection in.
TEST(ServiceReaders, AReaderThatTakesAFewBytesAndThenNothingIsLetGoAfterOneStallLimit) {
  constexpr auto kStallLimit = 8s;
  testing::ScratchFolder root;
  write_large_file(root.path() / "launcher/game-files/Data/streamed.MPQ", 24 * 1024 * 1024);
  testing::write_text(root.path() / "launcher/game-files/Data/held-whole.MPQ", std::string(3 * 1024 * 1024, 'x'));
  testing::ServiceProcess service(root.path(), {"--reader-stall-limit", std::to_string(kStallLimit / 1ms)});
  ASSERT_TRUE(service.started());
  struct Case {
    const char* name;
    std::string path;
    // The stall fault sends its first half and then holds the rest far past the limit: the
    // reader stops within that half.
    bool stall_fault;
  };
  const Case cases[] = {
      {"a file sent from memory", "/launcher/game-files/Data/held-whole.MPQ", false},
      {"a file streamed from the disk", "/launcher/game-files/Data/streamed.MPQ", false},
      {"a stall fault's answer", "/launcher/game-files/Data/held-whole.MPQ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stall_fault) {
      ASSERT_EQ(service.control("fault", {{"kind", "stall"}, {"path", c.path}, {"afterBytes", 1536 * 1024},
                                          {"stallMs", 600000}}),
                200);
    }
    Reader reader(service.settings(), c.path);
    ASSERT_TRUE(reader.asked());
    ASSERT_TRUE(reader.take(100));
    EXPECT_TRUE(reader.taken().starts_with("HTTP/1.1 200")) << reader.taken();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.held()) << "the service let go of a reader that was still taking";
    const bool let_go = testing::eventually([&] {
      return !reader.held() || std::chrono::steady_clock::now() - stopped > kStallLimit * 2;
    });
    const auto waited = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(let_go);
    EXPECT_FALSE(reader.held()) << "still held " << waited / 1ms << " ms after the reader stopped";
    ASSERT_EQ(service.control("reset"), 200);
  }
}

// Each slow reader holds one of the service's workers for its whole answer. Twenty of them, held
// far past the test's bounds, leave the version document and the control calls answered, and
// every one of the twenty gets its answer's head.
TEST(ServiceReaders, ASmallRequestIsAnsweredBesideTwentyReadersThatTakeNothing) {
  testing::ScratchFolder root;
  testing::write_text(root.path() / "launcher/game-files/Data/held-whole.MPQ", std::string(3 * 1024 * 1024, 'x'));
  const auto held_for = std::chrono::duration_cast<std::chrono::milliseconds>(testing::hang_bound() * 10);
  testing::ServiceProcess service(root.path(), {"--reader-stall-limit", std::to_string(held_for.count())});
  ASSERT_TRUE(service.started());
  const std::string path = "/launcher/game-files/Data/held-whole.MPQ";
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(std::make_unique<Reader>(service.settings(), path));
    ASSERT_TRUE(readers.back()->asked()) << i;
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    ASSERT_TRUE(readers[i]->take(100)) << "reader " << i << " got nothing";
    EXPECT_TRUE(readers[i]->taken().starts_with("HTTP/1.1 200")) << readers[i]->taken();
  }

  HttpsClientOptions options;
  options.total_timeout = testing::hang_bound();
  HttpRequest request;
  request.url = service.settings().service_url + "/launcher/version.kq";
  const auto version = testing::fetch_text(service.client(options), request);
  ASSERT_TRUE(version) << version.error().failure.message;
  EXPECT_EQ(version->head.status, 200);
  EXPECT_FALSE(version->body.empty());
  for (std::size_t i = 0; i < readers.size(); ++i) EXPECT_TRUE(readers[i]->held()) << "reader " << i;
}

}  // namespace
}  // namespace velmoran
