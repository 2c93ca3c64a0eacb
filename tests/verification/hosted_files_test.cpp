// What the local service lists of a file larger than any read it makes whole: its true size and
// digest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(HostedLargeFile, IsListedWithItsSizeAndDigest) {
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
}

}  // namespace
}  // namespace velmoran
