#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/operation_registry.hpp"
#include "app/page_events.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"

namespace velmoran {
namespace {

using namespace std::chrono_literals;

TEST(OverallPercent, DividesFirstAndClamps) {
  EXPECT_EQ(overall_percent(0, 0), 0.0);
  EXPECT_EQ(overall_percent(5, 0), 0.0);
  EXPECT_EQ(overall_percent(1, 3), 1.0 / 3.0 * 100.0);
  EXPECT_NE(overall_percent(1, 3), 100.0 / 3.0) << "multiplying first gives 33.333333333333336";
  EXPECT_EQ(overall_percent(4, 3), 100.0);
  EXPECT_EQ(overall_percent(3, 3), 100.0);
}

class PageEventsTest : public testing::ScratchTest {
 protected:
  App& app() { return **test_app; }
  std::unique_ptr<testing::TestApp> test_app = testing::make_test_app(scratch / "data");
};

TEST_F(PageEventsTest, DownloadProgressPayloadInKeyOrder) {
  DownloadProgress progress;
  progress.current_file_index = 1;
  progress.total_files = 3;
  progress.current_file_path = "Data/expansion4.MPQ";
  progress.current_file_bytes = 10;
  progress.current_file_total = 20;
  progress.total_bytes_downloaded = 1;
  progress.total_bytes_to_download = 3;
  progress.speed_bytes = 3000;
  progress.speed_start = app().now() - 2s;
  emit_download_progress(app(), progress);
  // The speed start equal to the moment of sending gives no speed at all.
  progress.speed_start = app().now();
  {
    auto guard = begin_operation(app(), "File download", std::string("dl-1"));
    emit_download_progress(app(), progress);
  }
  const auto events = test_app->events.named("download-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload,
            R"({"operationId":null,"currentFileIndex":1,"totalFiles":3,"currentFilePath":"Data/expansion4.MPQ",)"
            R"("currentFileBytes":10,"currentFileTotal":20,"overallPercent":33.33333333333333,)"
            R"("totalBytesToDownload":3,"totalBytesDownloaded":1,"speedBytesPerSec":1500.0})");
  EXPECT_EQ(events[1].json()["operationId"], "dl-1");
  EXPECT_EQ(events[1].json()["speedBytesPerSec"], 0.0);
}

TEST_F(PageEventsTest, PhaseEventsCarryTheActiveOperation) {
  emit_transfer_phase(app(), "finishing", "");
  {
    auto guard = begin_operation(app(), "Download new client", std::string("setup-9"));
    emit_setup_phase(app(), "verifying-copy");
  }
  const auto events = test_app->events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "transfer-phase");
  EXPECT_EQ(events[0].payload, R"({"operationId":null,"phase":"finishing","filePath":""})");
  EXPECT_EQ(events[1].name, "setup-phase");
  EXPECT_EQ(events[1].payload, R"({"operationId":"setup-9","phase":"verifying-copy"})");
}

}  // namespace
}  // namespace velmoran
