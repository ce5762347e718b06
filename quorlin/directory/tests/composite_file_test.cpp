/*
 * Tests the composite file, which stores sub-files one after another and follows them with an
 * offset table and the table's 4-byte length. Each sub-file has an address made of a field and an
 * idx, and the whole file sits under the footer. The helpers write the way the managed directory
 * does and read back the body with its footer stripped. The tests check the exact byte layout of a
 * small example and the empty cases, and that a reused address panics and write_field reaches the
 * file. They also check that every injected write or sync failure is returned, that many sub-files
 * of awkward sizes round-trip against a map, and that damaged tables give an error or slices that
 * stay inside the data.
 */
#include "quorlin/directory/composite_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/directory/footer.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const FileSlice& slice) { return slice.read_all()->to_vec(); }

// Opens a composite file for writing the way the managed directory does:
// through the footer appender, behind a buffered handle.
CompositeWrite create_composite(const Directory& directory, std::string_view name) {
  // open_write gives a buffered handle; into_inner flushes it and hands back the raw writer so
  // that the footer proxy can wrap it.
  auto raw = std::move(*directory.open_write(name)).into_inner();
  EXPECT_TRUE(raw.has_value());
  // The WriteHandle is built with its default capacity, the 8192-byte buffer that later tests
  // cross on purpose.
  return CompositeWrite(WriteHandle(std::make_unique<FooterProxy>(std::move(*raw))));
}

// The body of a written file, its footer checked and stripped.
FileSlice body_of(const Directory& directory, std::string_view name) {
  auto body = strip_footer(*directory.open_read(name), name);
  EXPECT_TRUE(body.has_value());
  // When the footer is refused, the failure is recorded and an empty slice is returned, so the
  // calling test fails at its next check instead of crashing.
  return body.value_or(FileSlice());
}

// Wraps bytes in memory as a file slice, so that a table can be opened without being written
// through a directory.
FileSlice slice_of(Bytes bytes) { return FileSlice(SharedBytes::from_vec(std::move(bytes))); }

// The body of the example: field 0 with 3 bytes, then field 2 with 2 bytes.
const Bytes kExampleBody = {'a', 'b', 'c', 'd', 'e',                    // sub-files
                            0x82,                                       // count 2
                            0x80, 0x00, 0x00, 0x00, 0x00, 0x80,         // (delta 0, field 0, idx 0)
                            0x83, 0x02, 0x00, 0x00, 0x00, 0x80,         // (delta 3, field 2, idx 0)
                            0x0D, 0x00, 0x00, 0x00};                    // table length 13

TEST(CompositeFile, WritesAndReadsTheExample) {
  RamDirectory directory;
  CompositeWrite writer = create_composite(directory, "seg.term");
  ASSERT_TRUE(writer.begin_field(0).write_all(Bytes{'a', 'b', 'c'}).has_value());
  ASSERT_TRUE(writer.begin_field(2).write_all(Bytes{'d', 'e'}).has_value());
  // close writes the offset table and then terminates the file through the footer proxy.
  ASSERT_TRUE(std::move(writer).close().has_value());

  const FileSlice body = body_of(directory, "seg.term");
  ASSERT_EQ(read_all(body), kExampleBody);

  auto file = CompositeFile::open(body);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->data().len(), 5u);
  ASSERT_TRUE(file->open_read(0).has_value());
  EXPECT_EQ(read_all(*file->open_read(0)), (Bytes{'a', 'b', 'c'}));
  // Offsets are positions in the body: field 2 starts right after the 3 bytes of field 0.
  EXPECT_EQ(file->open_read(2)->start(), 3u);
  EXPECT_EQ(read_all(*file->open_read(2)), (Bytes{'d', 'e'}));
  // Field 1 was never written, and field 0 has no sub-file with idx 1.
  EXPECT_FALSE(file->open_read(1).has_value());
  EXPECT_FALSE(file->open_read_with_idx(0, 1).has_value());
}

TEST(CompositeFile, EmptyFileAndEmptySubFile) {
  RamDirectory directory;
  ASSERT_TRUE(create_composite(directory, "none").close().has_value());
  const FileSlice none = body_of(directory, "none");
  // With no sub-file, the body is only the table: a count of 0, then the table's length of 1 byte.
  EXPECT_EQ(read_all(none), (Bytes{0x80, 0x01, 0x00, 0x00, 0x00}));
  auto empty = CompositeFile::open(none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_sub_files(), 0u);
  EXPECT_TRUE(empty->data().is_empty());

  CompositeWrite writer = create_composite(directory, "zero");
  (void)writer.begin_field(4);  // nothing written
  ASSERT_TRUE(writer.write_field(5, Bytes{9}).has_value());
  ASSERT_TRUE(std::move(writer).close().has_value());
  auto file = CompositeFile::open(body_of(directory, "zero"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->open_read(4).has_value());
  EXPECT_TRUE(file->open_read(4)->is_empty());
  EXPECT_EQ(read_all(*file->open_read(5)), Bytes{9});
}

TEST(CompositeWrite, BeginningAnAddressTwicePanics) {
  RamDirectory directory;
  CompositeWrite writer = create_composite(directory, "twice");
  ASSERT_TRUE(writer.write_field(7, Bytes{1, 2}).has_value());
  (void)writer.begin_field(7, 1);  // another idx is another address
  try {
    (void)writer.write_field(7, Bytes{3});
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
}

TEST(CompositeWrite, WriteFieldFlushesToTheFile) {
  RamDirectory directory;
  CompositeWrite writer = create_composite(directory, "norms");
  // Ten bytes fit easily in the buffer, so only a flush done by write_field can make them show in
  // the file's length.
  ASSERT_TRUE(writer.write_field(1, Bytes(10, 0x11)).has_value());
  EXPECT_EQ(directory.open_read("norms")->len(), 10u);  // not left in the buffer
  ASSERT_TRUE(std::move(writer).close().has_value());
}

// Writes two sub-files, the first one past the write buffer; the first error.
IoResult<void> write_two_fields(const Directory& directory) {
  CompositeWrite writer = create_composite(directory, "f.idx");
  // 10000 bytes exceed the 8192-byte buffer and go straight to the writer, while the 5 bytes of
  // field 3 stay buffered until close.
  QUORLIN_TRY(writer.write_field(0, Bytes(10000, 0x11)));
  QUORLIN_TRY(writer.begin_field(3).write_all(Bytes(5, 0x22)));
  return std::move(writer).close();
}

TEST(CompositeWrite, EveryFailedWriteOrSyncIsReturnedAndTheFileIsRefused) {
  for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
    // n grows until it is past the last operation actually done, so each write, and then each
    // sync, is failed once in turn.
    for (uint64_t n = 1;; ++n) {
      RamDirectory ram;
      const FaultyDirectory faulty = FaultyDirectory::over(ram);
      faulty.fail_nth(op, n, FaultEffect::DiskFull);
      auto result = write_two_fields(faulty);
      if (faulty.count(op) < n) {  // every operation done: the fault never fired
        ASSERT_TRUE(result.has_value());
        auto file = CompositeFile::open(body_of(ram, "f.idx"));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->open_read(3)->len(), 5u);
        break;
      }
      // The DiskFull fault surfaces as StorageFull, from whichever step met it.
      ASSERT_FALSE(result.has_value()) << static_cast<int>(op) << " " << n;
      EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
      if (op == FaultOp::Write) {
        // After a failed write, strip_footer must refuse the file, so a partly written file is
        // never taken as complete.
        EXPECT_FALSE(strip_footer(*ram.open_read("f.idx"), "f.idx").has_value()) << n;
      }
    }
  }
}

TEST(CompositeFile, RoundTripsManySubFilesAgainstAMap) {
  // Sizes cross the 8192-byte buffer and give multi-byte offset deltas.
  const size_t sizes[] = {0, 1, 127, 128, 129, 8191, 8192, 8193, 20000, 3};
  // The model is keyed by (field, idx), like the writer's addresses, and is the reference for
  // every read-back.
  std::map<std::pair<uint32_t, uint64_t>, Bytes> model;
  RamDirectory directory;
  CompositeWrite writer = create_composite(directory, "many");
  uint32_t field = 1000;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Starting from 1000, the fields go 7000, 49000, 15315, so they are neither sorted nor
    // adjacent.
    field = field * 7 % 65537;  // not in order
    // Every third sub-file uses idx 0 and the others use i * 300, for example 300 for i = 1, which
    // needs a multi-byte idx.
    const uint64_t idx = i % 3 == 0 ? 0 : i * 300;
    Bytes bytes(sizes[i]);
    // Mixing in i makes each sub-file's content differ, so a slice opened at the wrong offset
    // shows up.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k ^ i);
    TerminatingWrite& sub = writer.begin_field(field, idx);
    // Writes go in pieces of up to 1000 bytes. The 20000-byte sub-file takes 20 of them, and the
    // 8191-byte one ends with a 191-byte piece.
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      ASSERT_TRUE(sub.write_all(std::span(bytes).subspan(at, std::min<size_t>(1000, bytes.size() - at))));
    }
    model[{field, idx}] = std::move(bytes);
  }
  ASSERT_TRUE(std::move(writer).close().has_value());

  auto file = CompositeFile::open(body_of(directory, "many"));
  ASSERT_TRUE(file.has_value());
  // All addresses are distinct, so the file holds exactly one sub-file per model entry.
  EXPECT_EQ(file->num_sub_files(), model.size());
  for (const auto& [addr, bytes] : model) {
    auto sub = file->open_read_with_idx(addr.first, addr.second);
    ASSERT_TRUE(sub.has_value()) << addr.first;
    EXPECT_EQ(read_all(*sub), bytes) << addr.first;
  }
}

TEST(CompositeFile, AnAddressGivenTwiceKeepsItsLastRange) {
  // Both entries address field 1 with idx 0. The first starts at 0, and the second has a delta of
  // 1, so it starts at 'y' and runs to the table start at 3.
  Bytes body = {'x', 'y', 'z', 0x82, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x81, 0x01, 0x00, 0x00, 0x00, 0x80};
  append_u32_le(body, 13);
  auto file = CompositeFile::open(slice_of(body));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_all(*file->open_read(1)), (Bytes{'y', 'z'}));
}

TEST(CompositeFile, DamagedTablesAreErrors) {
  // Copies the given bytes over the example body, starting at offset `at`.
  auto with = [](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes body = kExampleBody;
    std::copy(bytes.begin(), bytes.end(), body.begin() + at);
    return body;
  };
  // The example's table without the last entry's idx byte, length 12.
  Bytes no_idx(kExampleBody.begin(), kExampleBody.begin() + 17);
  append_u32_le(no_idx, 12);
  // ... and with the last field cut to 2 bytes, length 9.
  Bytes short_field(kExampleBody.begin(), kExampleBody.begin() + 14);
  append_u32_le(short_field, 9);

  // One entry whose delta would wrap around 64 bits.
  Bytes huge_delta = {'a', 0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0, 0, 0, 0, 0x80};
  // 16 is 1 count byte, the 10-byte delta, the 4 field bytes and 1 idx byte.
  append_u32_le(huge_delta, 16);

  struct Case {
    const char* name;
    Bytes body;
    IoErrorKind kind;
    std::string message;  // empty: only the kind is checked
  };
  // Offsets into the example: 18 is the low byte of the table length, and 19 reaches back past the
  // file's start. 5 is the count, which claims 3 entries where 2 exist. 12 is the second entry's
  // delta, and a delta of 6 lands past the table start at 5.
  const Case cases[] = {
      {"shorter than 4 bytes", {0x80, 0x01, 0x00}, IoErrorKind::UnexpectedEof, ""},
      {"table length past the start", with(18, {0x13}), IoErrorKind::InvalidData, ""},
      {"table length of 2^32 - 1", with(18, {0xFF, 0xFF, 0xFF, 0xFF}), IoErrorKind::InvalidData, ""},
      {"entry without idx", no_idx, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"field cut short", short_field, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"count larger than the table", with(5, {0x83}), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"offset past the table start", with(12, {0x86}), IoErrorKind::InvalidData, ""},
      {"offset delta of 2^64 - 1", huge_delta, IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    auto file = CompositeFile::open(slice_of(c.body));
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error().kind(), c.kind) << c.name << ": " << file.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(file.error().message(), c.message) << c.name;
    }
  }
}

// A damaged body passes here if opening fails, or if every sub-file found ends within the data; no
// particular outcome is demanded.
TEST(CompositeFile, AnyDamageGivesAnErrorOrSlicesInsideTheData) {
  auto check = [](const Bytes& body) {
    auto file = CompositeFile::open(slice_of(body));
    if (!file) return;
    EXPECT_LE(file->data().len(), body.size());
    for (uint32_t field = 0; field < 4; ++field) {
      if (auto sub = file->open_read(field)) {
        EXPECT_LE(sub->end(), file->data().end());
      }
    }
  };
  // Every prefix is tried, from the empty body to the whole example.
  for (size_t len = 0; len <= kExampleBody.size(); ++len) {
    check(Bytes(kExampleBody.begin(), kExampleBody.begin() + len));
  }
  for (size_t at = 0; at < kExampleBody.size(); ++at) {
    // Judging by the example's encoding, 0x00 and 0x7F leave a varint byte open, while 0x80 and
    // 0xFF end one, each at both ends of the value range.
    for (uint8_t pattern : {0x00, 0x7F, 0x80, 0xFF}) {
      Bytes body = kExampleBody;
      body[at] = pattern;
      check(body);
    }
  }
}

}  // namespace
}  // namespace quorlin
