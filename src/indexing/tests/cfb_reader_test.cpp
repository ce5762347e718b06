#include "cfb_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "cfb_test_support.h"

namespace tarnwick::detail {
namespace {

using testing::CfbMap;
using testing::read_fixture;
using testing::store_u32;

TEST(CompoundFile, ReadsStreamsOfRealFiles) {
  struct Case {
    const char* fixture;
    const char* stream;
    uint8_t first;  // the stream's first byte
    uint8_t second;
  };
  const Case cases[] = {
      {"doc_paragraphs.doc", "WordDocument", 0xEC, 0xA5},
      {"doc_paragraphs.doc", "worddocument", 0xEC, 0xA5},  // names compare without ASCII case
      {"xls_two_sheets.xls", "Workbook", 0x09, 0x08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.stream);
    auto bytes = read_fixture(c.fixture);
    auto file = CompoundFile::open(bytes);
    ASSERT_TRUE(file);
    auto stream = file->read_stream(c.stream);
    ASSERT_TRUE(stream);
    CfbMap map(bytes);
    auto entry = map.entry(c.stream[0] == 'w' ? "WordDocument" : c.stream);
    ASSERT_TRUE(entry);
    EXPECT_EQ(stream->size(), load_u32(bytes.data() + *entry + 120));
    ASSERT_GE(stream->size(), 2u);
    EXPECT_EQ((*stream)[0], c.first);
    EXPECT_EQ((*stream)[1], c.second);
  }
}

TEST(CompoundFile, MissingStreamAndStorageAreNotStreams) {
  auto bytes = read_fixture("doc_paragraphs.doc");
  auto file = CompoundFile::open(bytes);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->read_stream("Workbook"));
  EXPECT_FALSE(file->read_stream("WordDocumen"));
  EXPECT_FALSE(file->has_entry("Workbook"));
  EXPECT_TRUE(file->has_entry("1Table"));
}

TEST(CompoundFile, RejectsWhatIsNotACompoundFile) {
  auto good = read_fixture("doc_paragraphs.doc");
  auto patched = [&good](size_t offset, uint8_t value) {
    auto bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 511)},
      {"pdf", read_fixture("pdf_two_pages.pdf")},
      {"bad signature", patched(7, 0)},
      {"bad byte order", patched(28, 0xFF)},
      {"bad sector shift", patched(30, 10)},
      {"bad mini sector shift", patched(32, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CompoundFile::open(c.bytes));
  }
}

// Each edit damages one table of doc_paragraphs.doc; `opens` says whether
// the container as a whole still opens, and the WordDocument stream must
// then fail (or, for harmless damage, still read whole).
TEST(CompoundFile, DamagedTablesFailWithoutCrashing) {
  enum class Want { OpenFails, StreamFails, StreamReads };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const CfbMap&)> edit;
    Want want;
  };
  const Case cases[] = {
      {"FAT sector count beyond the file", [](auto& b, auto&) { store_u32(b, 44, 0x7FFFFFFF); }, Want::OpenFails},
      {"FAT sector outside the file", [](auto& b, auto&) { store_u32(b, 76, 0x00FFFFFF); }, Want::OpenFails},
      {"FAT sector is a marker", [](auto& b, auto&) { store_u32(b, 76, 0xFFFFFFFE); }, Want::OpenFails},
      {"directory start outside the file", [](auto& b, auto&) { store_u32(b, 48, 0x00FFFFF0); }, Want::OpenFails},
      {"cyclic directory chain",
       [](auto& b, auto& m) {
         uint32_t dir = load_u32(b.data() + 48);
         store_u32(b, m.fat_entry(dir), dir);
       },
       Want::OpenFails},
      {"root entry is not a root", [](auto& b, auto& m) { b[*m.entry("Root Entry") + 66] = 1; }, Want::OpenFails},
      {"cyclic mini stream chain",
       [](auto& b, auto& m) {
         uint32_t root = m.entry_start("Root Entry");
         store_u32(b, m.fat_entry(root), root);
       },
       Want::StreamFails},
      {"cyclic mini FAT chain",
       [](auto& b, auto& m) {
         uint32_t start = m.entry_start("WordDocument");
         store_u32(b, m.mini_fat_entry(start), start);
       },
       Want::StreamFails},
      {"mini chain past the mini stream",
       [](auto& b, auto& m) { store_u32(b, m.mini_fat_entry(m.entry_start("WordDocument")), 0x00FFFFFF); },
       Want::StreamFails},
      {"huge stream size", [](auto& b, auto& m) { store_u32(b, *m.entry("WordDocument") + 120, 0xFFFFFFFF); },
       Want::StreamFails},
      {"stream size beyond its chain",
       [](auto& b, auto& m) { store_u32(b, *m.entry("WordDocument") + 120, 5000); }, Want::StreamFails},
      {"entry type is storage", [](auto& b, auto& m) { b[*m.entry("WordDocument") + 66] = 1; }, Want::StreamFails},
      {"sibling links form a cycle",
       [](auto& b, auto& m) {
         uint32_t top = load_u32(b.data() + *m.entry("Root Entry") + 76);
         store_u32(b, *m.entry("WordDocument") + 68, top);
         store_u32(b, *m.entry("WordDocument") + 72, top);
       },
       Want::StreamReads},
      {"garbage in the high half of a version 3 size",
       [](auto& b, auto& m) { store_u32(b, *m.entry("WordDocument") + 124, 0xDEADBEEF); }, Want::StreamReads},
  };
  auto good = read_fixture("doc_paragraphs.doc");
  auto expected = CompoundFile::open(good)->read_stream("WordDocument");
  ASSERT_TRUE(expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.edit(bytes, CfbMap(good));
    auto file = CompoundFile::open(bytes);
    if (c.want == Want::OpenFails) {
      EXPECT_FALSE(file);
      continue;
    }
    ASSERT_TRUE(file);
    auto stream = file->read_stream("WordDocument");
    if (c.want == Want::StreamFails) {
      EXPECT_FALSE(stream);
    } else {
      ASSERT_TRUE(stream);
      EXPECT_EQ(*stream, *expected);
    }
  }
}

}  // namespace
}  // namespace tarnwick::detail
