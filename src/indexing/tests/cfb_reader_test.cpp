/*
 * Tests opening compound files and reading their streams, on committed fixtures, on a version 4
 * file built byte by byte, and on fixtures with one table patched. CfbMap parses the raw bytes on
 * its own so a test can find a directory entry, a FAT or mini FAT slot, and compare against it or
 * overwrite it. Each test calls CompoundFile::open first and read_stream second: header and table
 * damage should make open fail, while damage to one stream's chain or entry should only fail
 * read_stream.
 */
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
    // The lowercase case is looked up in the map under the name as it is stored.
    auto entry = map.entry(c.stream[0] == 'w' ? "WordDocument" : c.stream);
    ASSERT_TRUE(entry);
    // Bytes 120 to 123 of a 128-byte directory entry hold the low half of the stream's size, so
    // the reader must return exactly that many bytes.
    EXPECT_EQ(stream->size(), load_u32(bytes.data() + *entry + 120));
    ASSERT_GE(stream->size(), 2u);
    EXPECT_EQ((*stream)[0], c.first);
    EXPECT_EQ((*stream)[1], c.second);
  }
}

// A version 4 file (4096-byte sectors, 64-bit sizes): header, FAT in
// sector 0, directory in sector 1, a 5000-byte stream in sectors 2 and 3.
std::vector<uint8_t> version4_file(uint64_t stream_size) {
  // Sector n starts at byte (n + 1) * 4096, so the five regions are the header, FAT at 4096,
  // directory at 8192, and the stream's sectors at 12288 and 16384.
  std::vector<uint8_t> b(5 * 4096, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(signature), std::end(signature), b.begin());
  // Major version 4, byte order 0xFFFE, sector shift 12 (4096-byte sectors) and mini sector shift
  // 6 (64-byte mini sectors).
  b[26] = 4, b[28] = 0xFE, b[29] = 0xFF, b[30] = 12, b[32] = 6;
  store_u32(b, 44, 1);           // one FAT sector
  store_u32(b, 48, 1);           // directory
  store_u32(b, 56, 4096);        // mini stream cutoff
  store_u32(b, 60, 0xFFFFFFFE);  // no mini FAT
  store_u32(b, 68, 0xFFFFFFFE);  // no DIFAT
  // All 109 header DIFAT slots are free except the first, which names sector 0 as the only FAT
  // sector.
  for (size_t i = 0; i < 109; ++i) store_u32(b, 76 + 4 * i, 0xFFFFFFFF);
  store_u32(b, 76, 0);
  // Sector 0 is marked as FAT, sector 1 (directory) ends its chain, and sector 2 links to 3, which
  // ends the stream's chain; every other slot is free.
  const uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 3, 0xFFFFFFFE};
  for (size_t i = 0; i < 1024; ++i) store_u32(b, 4096 + 4 * i, i < 4 ? fat[i] : 0xFFFFFFFF);
  // Writes a 128-byte entry in sector 1; names are ASCII, so only the low byte of each UTF-16 unit
  // is set, and the length counts the terminator in bytes, e.g. "Big" gives 8.
  auto entry = [&b](size_t index, std::u16string_view name, uint8_t type, uint32_t child, uint32_t start,
                    uint64_t size) {
    size_t at = 2 * 4096 + 128 * index;
    for (size_t k = 0; k < name.size(); ++k) b[at + 2 * k] = static_cast<uint8_t>(name[k]);
    b[at + 64] = static_cast<uint8_t>(2 * (name.size() + 1));
    b[at + 66] = type;
    store_u32(b, at + 68, 0xFFFFFFFF);
    store_u32(b, at + 72, 0xFFFFFFFF);
    store_u32(b, at + 76, child);
    store_u32(b, at + 116, start);
    store_u32(b, at + 120, static_cast<uint32_t>(size));
    store_u32(b, at + 124, static_cast<uint32_t>(size >> 32));
  };
  // The root has no mini stream; its child is entry 1, a stream of type 2 starting at sector 2.
  entry(0, u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
  entry(1, u"Big", 2, 0xFFFFFFFF, 2, stream_size);
  // 4096 % 251 is 80, so the pattern does not line up with sector boundaries and a misread or
  // swapped sector shows up.
  for (size_t i = 0; i < 8192; ++i) b[3 * 4096 + i] = static_cast<uint8_t>(i % 251);
  return b;
}

TEST(CompoundFile, VersionFourSectorsAndSizes) {
  auto good = version4_file(5000);
  auto file = CompoundFile::open(good);
  ASSERT_TRUE(file);
  auto stream = file->read_stream("Big");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->size(), 5000u);
  for (size_t i = 0; i < stream->size(); ++i) ASSERT_EQ((*stream)[i], i % 251) << i;

  // Version 4 sizes are 64 bits wide: a high half makes the stream too large.
  auto huge = version4_file((uint64_t{1} << 32) + 5000);
  file = CompoundFile::open(huge);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->read_stream("Big"));
  // A file cut inside the stream's last sector.
  auto cut = good;
  // Keeps 100 of the 904 bytes the stream needs from sector 3, while header, FAT and directory
  // stay whole, so open succeeds and the read fails.
  cut.resize(4 * 4096 + 100);
  file = CompoundFile::open(cut);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->read_stream("Big"));
}

TEST(CompoundFile, MissingStreamAndStorageAreNotStreams) {
  auto bytes = read_fixture("doc_paragraphs.doc");
  auto file = CompoundFile::open(bytes);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->read_stream("Workbook"));
  // A prefix of a stream name does not match it.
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
  // The header is 512 bytes, so "header cut" is one byte short; the other cases each change one
  // header field.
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
  // OpenFails for damage to the header, FAT or directory; StreamFails for damage reached only when
  // reading WordDocument; StreamReads for damage the reader must tolerate.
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
         // Pointing the directory's first FAT slot at itself makes its chain loop.
         uint32_t dir = load_u32(b.data() + 48);
         store_u32(b, m.fat_entry(dir), dir);
       },
       Want::OpenFails},
      {"root entry is not a root", [](auto& b, auto& m) { b[*m.entry("Root Entry") + 66] = 1; }, Want::OpenFails},
      {"cyclic mini stream chain",
       [](auto& b, auto& m) {
         // The root entry's start sector begins the mini stream, so a self-link in the FAT makes
         // that chain loop.
         uint32_t root = m.entry_start("Root Entry");
         store_u32(b, m.fat_entry(root), root);
       },
       Want::StreamFails},
      {"cyclic mini FAT chain",
       [](auto& b, auto& m) {
         // WordDocument's start is looked up in the mini FAT, so in this fixture the stream lies
         // in the mini stream.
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
         // Both sibling links of WordDocument point back to the top of the root's tree; a lookup
         // must still end and find the stream.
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
    // The map is built from the untouched bytes, so offsets come from the original layout whatever
    // the edit writes.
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
