// What the local service lists and sends of a file larger than any read it makes whole: its true
// size and digest, and every byte of it to a reader that stops taking them for a while, as a
// reader paced by the launcher's speed limit does.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "net/http_sink.hpp"
#include "support/scratch.hpp"
#include "verification/hosted_documents.hpp"
#include "verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargeSize = 80 * kMiB + 3;

// Sparse but for a few marks, so the digest depends on where each lies.
struct Mark {
  std::uint64_t at;
  std::string_view text;
};
constexpr Mark kMarks[] = {{0, "start"}, {40 * kMiB, "middle"}, {kLargeSize - 3, "end"}};

std::string large_bytes() {
  std::string bytes(kLargeSize, '\0');
  for (const Mark& mark : kMarks) bytes.replace(mark.at, mark.text.size(), mark.text);
  return bytes;
}

void write_sparse(const fs::path& file, const std::string& bytes) {
  testing::write_text(file, "");
  fs::resize_file(file, bytes.size());
  std::FILE* out = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  for (const Mark& mark : kMarks) {
    std::fseek(out, static_cast<long>(mark.at), SEEK_SET);
    std::fwrite(bytes.data() + mark.at, 1, mark.text.size(), out);
  }
  std::fclose(out);
}

// Hashes what arrives; once the first MiB is in, it takes nothing for a while.
class PausingSink final : public HttpSink {
 public:
  explicit PausingSink(std::chrono::milliseconds pause) : pause_(pause) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  Status write(std::string_view bytes) override {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
    received_ += bytes.size();
    if (!paused_ && received_ >= kMiB) {
      paused_ = true;
      std::this_thread::sleep_for(pause_);
    }
    return {};
  }
  std::uint64_t received() const { return received_; }
  std::string digest() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), value, &length);
    return test_service::hex(std::string_view(reinterpret_cast<const char*>(value), length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  std::chrono::milliseconds pause_;
  std::uint64_t received_ = 0;
  bool paused_ = false;
};

TEST(HostedLargeFile, IsListedWithItsSizeAndDigestAndSentWholeToAReaderThatPauses) {
  testing::ScratchFolder root;
  const std::string bytes = large_bytes();
  const std::string digest = test_service::sha256_hex(bytes);
  write_sparse(root.path() / "launcher/game-files/Data/large.MPQ", bytes);
  testing::write_text(root.path() / "launcher/game-files/Wow.exe", "small");
  testing::ServiceProcess service(root.path());
  ASSERT_TRUE(service.started());

  auto list = fetch_hosted_file_list(service.client(), service.settings());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->game_files.size(), 2u);
  const FileEntry& large = list->game_files[0];
  EXPECT_EQ(large.path, "Data\\large.MPQ");
  EXPECT_EQ(large.size, kLargeSize);
  EXPECT_EQ(large.hash, digest);
  EXPECT_EQ(list->game_files[1].size, 5u);
  EXPECT_EQ(list->game_files[1].hash, test_service::sha256_hex("small"));

  // Longer than a write may once wait for the socket to take more (5 s), far shorter than the
  // time a reader may take nothing.
  PausingSink sink(std::chrono::seconds(7));
  HttpRequest request;
  request.url = hosted_url(service.settings(), "game-files/Data/large.MPQ");
  const auto fetched = service.client().fetch(request, sink);
  ASSERT_TRUE(fetched) << fetched.error().failure.message;
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(sink.received(), kLargeSize);
  EXPECT_EQ(sink.digest(), digest);
}

}  // namespace
}  // namespace velmoran
