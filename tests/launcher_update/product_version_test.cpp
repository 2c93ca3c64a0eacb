/*
 * Checks that read_product_version finds the one product version named in a Windows program's
 * bytes, and that it refuses unfit bytes with a set message. The programs are built in memory:
 * program_image and installer_image lay out a sound file and record where its parts begin, and the
 * damage cases then change bytes at those offsets before reading. Tables of cases drive the first
 * three tests, while the last cuts a sound file at every length. No test shares state with
 * another.
 */
#include "launcher_update/product_version.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "program_image.hpp"

namespace velmoran {
namespace {

using testing::ProgramImage;
using testing::put_u16;
using testing::put_u32;

TEST(ProductVersion, IsReadFromTheVersionResourceOfEitherForm) {
  struct Case {
    const char* name;
    testing::ProgramImageOptions options;
    std::string version;
  };
  const testing::VersionStrings usual = {{"ProductName", "World of Velmoran Launcher"}, {"ProductVersion", "1.0.26"}};
  // The byte-length case writes 14 for "1.0.26" where the 64-bit case writes 7 (six letters and
  // the nul), and both must give the same text. In the version-first case FileVersion says 9.9.9,
  // so taking the last string of the table would show.
  const Case cases[] = {
      {"64-bit", {.tables = {usual}}, "1.0.26"},
      {"32-bit", {.tables = {usual}, .pe32_plus = false}, "1.0.26"},
      {"text lengths in bytes", {.tables = {usual}, .text_length_in_bytes = true}, "1.0.26"},
      {"version first in its table", {.tables = {{{"ProductVersion", "2.3.4-beta.1"}, {"FileVersion", "9.9.9"}}}},
       "2.3.4-beta.1"},
      {"two tables that agree", {.tables = {usual, {{"ProductVersion", "1.0.26"}}}}, "1.0.26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_product_version(testing::program_image(c.options).bytes);
    // A failed ASSERT leaves the test function, so `*read` is not reached without a value; the
    // cases after it do not run either.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.version);
  }
}

// Each damage of the file, or a record that names no single version, is told, and nothing outside
// the file is read (the sanitizer build checks that too).
TEST(ProductVersion, ADamagedOrUnfitFileIsRefusedWithWhatIsWrong) {
  struct Case {
    const char* name;
    // Damages the image in place. The offsets in ProgramImage still describe the sound file, even
    // after the bytes are cleared.
    std::function<void(ProgramImage&)> change;
    std::string message;
  };
  // The return type must stay a reference: with a plain `auto` return, clear() would empty a copy
  // and the image would go to the reader undamaged.
  const auto bytes = [](ProgramImage& image) -> std::string& { return image.bytes; };
  // Entry 2 of the data directories, 8 bytes each, is the resource one. They begin 112 bytes into
  // a 64-bit optional header, so this offset does not suit a 32-bit image; installer_image keeps
  // the 64-bit default.
  const auto data_directory = [](const ProgramImage& image) { return image.optional_header + 112 + 2 * 8; };
  const std::string not_program = "is not a Windows program";
  const std::string no_version = "has no version resource";
  const std::string outside_sections = "is damaged (its resources lie outside its sections)";
  const std::string directory_outside = "is damaged (a resource directory lies outside its resources)";
  const std::string block_outside = "is damaged (a block of its version resource does not fit where it lies)";
  // The expected message tells which check caught the damage. Some values sit near the top of
  // their range, where a 32-bit sum would wrap: 0xFFFFFFF0 plus a 24-byte signature and file
  // header gives 8, and 0xFFFFFF00 plus the 408 bytes of the version resource gives 0x98, small
  // ends that could pass for valid ones. A block cut to 12 bytes has room after its 6-byte header
  // for three key letters and no nul. The high bit of an entry's target marks a subdirectory; a
  // target without it means data.
  const Case cases[] = {
      {"empty file", [&](ProgramImage& i) { bytes(i).clear(); }, not_program},
      {"no MZ", [&](ProgramImage& i) { bytes(i)[0] = 'X'; }, not_program},
      {"PE header past the end", [&](ProgramImage& i) { put_u32(bytes(i), 0x3c, 0xFFFFFFF0u); }, not_program},
      {"no PE signature", [&](ProgramImage& i) { bytes(i)[i.pe_header + 2] = 'X'; }, not_program},
      {"unknown optional header", [&](ProgramImage& i) { put_u16(bytes(i), i.optional_header, 0x999); },
       "is damaged (its optional header is of no known kind)"},
      {"more data directories than fit",
       [&](ProgramImage& i) { put_u32(bytes(i), i.optional_header + 108, 0xFFFFFFFFu); },
       "is damaged (its data directories do not fit its optional header)"},
      {"optional header shorter than its directories",
       [&](ProgramImage& i) { put_u16(bytes(i), i.pe_header + 4 + 16, 100); },
       "is damaged (its data directories do not fit its optional header)"},
      {"no resource directory", [&](ProgramImage& i) { put_u32(bytes(i), i.optional_header + 108, 2); }, no_version},
      {"empty resource directory", [&](ProgramImage& i) { put_u32(bytes(i), data_directory(i), 0); }, no_version},
      {"more sections than the file holds", [&](ProgramImage& i) { put_u16(bytes(i), i.pe_header + 6, 0xFFFF); },
       "is damaged (its section table is cut off)"},
      {"resources at no section's address", [&](ProgramImage& i) { put_u32(bytes(i), data_directory(i), 0x5000); },
       outside_sections},
      {"resources longer than their section",
       [&](ProgramImage& i) { put_u32(bytes(i), data_directory(i) + 4, 0xFFFFFFFFu); }, outside_sections},
      {"section's bytes past the end of the file",
       [&](ProgramImage& i) { put_u32(bytes(i), i.section_table + 20, 0x7FFFFFFFu); }, outside_sections},
      {"more type entries than the resources hold",
       [&](ProgramImage& i) { put_u16(bytes(i), i.resources + testing::kTypeDirectory + 14, 0xFFFF); },
       directory_outside},
      {"no version type", [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kTypeDirectory + 16, 3); },
       no_version},
      {"version type without names",
       [&](ProgramImage& i) { put_u16(bytes(i), i.resources + testing::kNameDirectory + 14, 0); }, no_version},
      {"version type as data",
       [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kTypeDirectory + 20, testing::kNameDirectory); },
       "is damaged (its version resource is not a directory)"},
      {"a subdirectory past the resources' end",
       [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kTypeDirectory + 20, 0x8000FFF0u); },
       directory_outside},
      {"two names", [&](ProgramImage& i) { put_u16(bytes(i), i.resources + testing::kNameDirectory + 14, 2); },
       "has more than one version resource"},
      {"two languages", [&](ProgramImage& i) { put_u16(bytes(i), i.resources + testing::kLanguageDirectory + 14, 2); },
       "has more than one version resource"},
      {"a name that leads back to itself",
       [&](ProgramImage& i) {
         // The name directory's one entry now leads to the name directory, so a walk that followed
         // subdirectories without a limit on depth would not end. The entry count stays 1, which
         // keeps this case apart from "two names".
         put_u32(bytes(i), i.resources + testing::kNameDirectory + 20, 0x80000000u | testing::kNameDirectory);
       },
       "is damaged (its version resource is nested too deep)"},
      {"data entry past the resources' end",
       [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kLanguageDirectory + 20, 0x7FF0); },
       "is damaged (a resource entry lies outside its resources)"},
      {"version resource at no section's address",
       [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kDataEntry, 0xFFFFFF00u); },
       "is damaged (its version resource lies outside its sections)"},
      {"version resource longer than its section",
       [&](ProgramImage& i) { put_u32(bytes(i), i.resources + testing::kDataEntry + 4, 0x10000); },
       "is damaged (its version resource lies outside its sections)"},
      {"a block of no length", [&](ProgramImage& i) { put_u16(bytes(i), i.version, 0); }, block_outside},
      {"a block longer than the resource", [&](ProgramImage& i) { put_u16(bytes(i), i.version, 0xFFFF); },
       block_outside},
      {"a key without its end", [&](ProgramImage& i) { put_u16(bytes(i), i.version, 12); },
       "is damaged (a key of its version resource has no end)"},
      {"another first key", [&](ProgramImage& i) { bytes(i)[i.version + 6] = 'X'; },
       "is damaged (its version resource does not begin with its own key)"},
      {"fixed part longer than its block", [&](ProgramImage& i) { put_u16(bytes(i), i.version + 2, 0xFFFF); },
       "is damaged (a value of its version resource does not fit)"},
      {"a string table longer than its parent",
       [&](ProgramImage& i) { put_u16(bytes(i), testing::block_with_key(i, "040904b0"), 0x7FFF); }, block_outside},
      {"a version letter beyond ASCII",
       [&](ProgramImage& i) {
         // The second letter of the value, which follows the key and its nul.
         put_u16(bytes(i), testing::block_with_key(i, "ProductVersion") + 6 + 30 + 2, 0x00e9);
       },
       "names a product version that is not plain text"},
      {"an empty version",
       [&](ProgramImage& i) { put_u16(bytes(i), testing::block_with_key(i, "ProductVersion") + 6 + 30, 0); },
       "names an empty product version"},
      {"the version under another key",
       [&](ProgramImage& i) { bytes(i)[testing::block_with_key(i, "ProductVersion") + 6] = 'Q'; },
       "names no product version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no damage carries over to the next.
    ProgramImage image = testing::installer_image("1.0.26");
    c.change(image);
    auto read = read_product_version(image.bytes);
    ASSERT_FALSE(read.has_value()) << *read;
    // The whole message is compared: a refusal for another reason fails the case too.
    EXPECT_EQ(read.error().message, c.message);
  }
}

// These images are well formed, so the refusal comes from what the strings say and not from the
// layout. With no table at all, the StringFileInfo block is still there but has no children.
TEST(ProductVersion, TablesThatDisagreeOrNameNoneAreRefused) {
  struct Case {
    const char* name;
    std::vector<testing::VersionStrings> tables;
    std::string message;
  };
  const Case cases[] = {
      {"no table", {}, "names no product version"},
      {"no version in the table", {{{"ProductName", "x"}, {"FileVersion", "1.0.26"}}}, "names no product version"},
      {"two versions in one table", {{{"ProductVersion", "1.0.26"}, {"ProductVersion", "1.0.25"}}},
       "names more than one product version"},
      {"two tables", {{{"ProductVersion", "1.0.26"}}, {{"ProductVersion", "1.0.25"}}},
       "names more than one product version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_product_version(testing::program_image({.tables = c.tables}).bytes);
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error().message, c.message);
  }
}

// A file cut short anywhere lacks part of what names the version; no cut is read past its end.
TEST(ProductVersion, EveryShorterFileIsRefused) {
  // 1008 bytes: 0x200 of headers, 88 of resource directories and data entry, and 408 of version
  // resource.
  const std::string whole = testing::installer_image("1.0.26").bytes;
  // Without this check, a reader that refused everything would pass the loop below.
  ASSERT_TRUE(read_product_version(whole).has_value());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // A copy of just the kept bytes: in a view of `whole`, a read past the cut would still find
    // the real bytes and go unnoticed.
    const std::string cut = whole.substr(0, size);
    // EXPECT goes on after a failure, so one run reports every cut that was wrongly accepted.
    EXPECT_FALSE(read_product_version(cut).has_value()) << "cut at " << size;
  }
}

}  // namespace
}  // namespace velmoran
