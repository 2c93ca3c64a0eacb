#pragma once
// What the update tests share: a scratch folder with a test application, a game folder in it,
// and hosted lists built from a few entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game_update/update_catalog.hpp"
#include "records/records.hpp"
#include "support/client_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran::testing {

inline std::string hash_of(char digit) { return std::string(64, digit); }

// An update file as the hosted list carries it.
inline FileEntry update_entry(std::string path, char hash_digit, std::uint64_t size = 1) {
  FileEntry entry = hosted_entry(path, size, hash_of(hash_digit));
  return entry;
}

class UpdateTest : public ScratchTest {
 protected:
  UpdateTest() : test_app_(make_test_app(scratch / "data")) {}

  App& app() { return **test_app_; }
  const std::filesystem::path& game() const { return game_.root(); }
  std::filesystem::path catalog_path() const { return scratch / "data" / kUpdateCatalogFileName; }
  std::string catalog_text() const { return read_text(catalog_path()); }

  // Writes the folder's record: the update files of `list`, at `version`.
  void record(const std::string& version, const ListDistributionResult& list) {
    auto written = write_receipts(catalog_path(), game(), version, list, "enUS");
    ASSERT_TRUE(written) << written.error();
  }

  std::unique_ptr<TestApp> test_app_;
  ClientFixture game_{scratch / "Game"};
};

}  // namespace velmoran::testing
