/*
 * Checks that ZipArchive opens in-memory archives and reads entries by exact name, that it refuses
 * non-archives and damaged fields, that it enforces size caps and memory bounds, and that
 * ZipEntryReader streams the same content in pieces. Each archive is built by make_zip, often with
 * a ZipLayout of field offsets so a case can overwrite one field before opening. A read either
 * returns the written bytes or an error with a reason, and a stream must fail where read fails and
 * give the same reason. Memory cases measure heap growth with peak_growth_mib, and one case lowers
 * the extraction limit and then restores it.
 */
#include "tarnwick/indexing/zip_archive.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peak_memory.h"
#include "zip_writer.h"

namespace tarnwick {
namespace {

using testing::make_zip;
using testing::ZipInput;
using testing::ZipLayout;
using testing::ZipMethod;

// Two thousand lines of 21 to 24 bytes, about 46 KB of repetitive text, so the deflate and zstd
// entries are far smaller than their content.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the sample\n";
  return text;
}

TEST(ZipArchive, ReadsEveryMethodByExactName) {
  const std::string text = sample_text();
  // Four entries, the last with empty content, so entries() counts four while the loop below reads
  // three.
  std::string bytes = make_zip({{"a/stored.txt", text, ZipMethod::Stored},
                                {"a/deflated.txt", text, ZipMethod::Deflate},
                                {"a/zstd.txt", text, ZipMethod::Zstd},
                                {"empty", "", ZipMethod::Deflate}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().reason;
  ASSERT_EQ(archive->entries().size(), 4u);
  for (const char* name : {"a/stored.txt", "a/deflated.txt", "a/zstd.txt"}) {
    auto content = archive->read(name);
    ASSERT_TRUE(content) << name << ": " << content.error().reason;
    EXPECT_EQ(*content, text) << name;
  }
  // An empty entry must read as an empty string, not as an error.
  EXPECT_EQ(archive->read("empty").value(), "");
  // Lookup is case-sensitive and matches the whole stored name, never just its last path
  // component.
  EXPECT_FALSE(archive->read("A/STORED.TXT"));
  EXPECT_FALSE(archive->read("stored.txt"));
}

// Found by name through an index, as a linear search would find them: the
// first of equal names, nothing for a name that only starts or ends alike.
TEST(ZipArchive, FindsTheFirstEntryOfAName) {
  // "b" occurs twice with different content, and one entry has an empty name, which must still be
  // found.
  std::string bytes = make_zip({{"b", "first b", ZipMethod::Stored},
                                {"a", "a", ZipMethod::Stored},
                                {"b", "second b", ZipMethod::Deflate},
                                {"ab", "ab", ZipMethod::Stored},
                                {"", "nameless", ZipMethod::Stored}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().reason;
  const std::pair<const char*, const char*> cases[] = {{"b", "first b"}, {"a", "a"}, {"ab", "ab"}, {"", "nameless"}};
  for (const auto& [name, content] : cases) EXPECT_EQ(archive->read(name).value_or("<none>"), content) << name;
  // Each of these is absent: a letter, a doubled letter, "b" with a trailing space, and a digit.
  for (const char* name : {"c", "aa", "b ", "0"}) EXPECT_EQ(archive->find(name), nullptr) << name;
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
  // An empty buffer, two bytes, 100 arbitrary bytes, and an 8-byte header followed by 600 zero
  // bytes; each must fail to open.
  for (std::string bytes : {std::string(), std::string("PK"), std::string(100, 'x'),
                            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0')}) {
    EXPECT_FALSE(ZipArchive::open(bytes)) << bytes.size();
  }
}

// Each case damages one field of a one-entry archive; opening or reading
// must fail cleanly.
TEST(ZipArchive, DamagedFieldsFail) {
  // Sample text gives compressed data of several kilobytes, so shrunk sizes and overwritten bytes
  // fall inside real data.
  const std::string text = sample_text();
  struct Case {
    const char* name;
    ZipMethod method;
    // Overwrites bytes of the archive in place at offsets taken from the layout that make_zip
    // reported.
    void (*damage)(std::string&, const ZipLayout&);
  };
  // Each case fixes the method the entry is written with, because some damage only matters for one
  // method, such as zstd sizes or deflate data.
  const Case cases[] = {
      {"crc", ZipMethod::Deflate,
       [](std::string& b, const ZipLayout& l) { testing::set32(b, l.central_entries[0] + testing::kCentralCrc, 1); }},
      {"size too small", ZipMethod::Deflate,
       [](std::string& b, const ZipLayout& l) { testing::set32(b, l.central_entries[0] + testing::kCentralSize, 10); }},
      {"size too large", ZipMethod::Zstd,
       [](std::string& b, const ZipLayout& l) {
         // A claimed size of 1,000,000 against about 46 KB of real content.
         testing::set32(b, l.central_entries[0] + testing::kCentralSize, 1000000);
       }},
      {"zstd size too small", ZipMethod::Zstd,
       [](std::string& b, const ZipLayout& l) { testing::set32(b, l.central_entries[0] + testing::kCentralSize, 10); }},
      {"compressed size past the end", ZipMethod::Deflate,
       [](std::string& b, const ZipLayout& l) {
         // A compressed size that would run the entry's data far past the end of the buffer.
         testing::set32(b, l.central_entries[0] + testing::kCentralCompressedSize, 0x7FFFFFFF);
       }},
      {"local offset past the end", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) {
         // A local header offset far beyond the archive, so the entry's header cannot be reached.
         testing::set32(b, l.central_entries[0] + testing::kCentralLocalOffset, 0x7FFFFFF0);
       }},
      {"unknown method", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) { testing::set16(b, l.central_entries[0] + testing::kCentralMethod, 12); }},
      {"encrypted", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) { testing::set16(b, l.central_entries[0] + testing::kCentralFlags, 1); }},
      {"deflate data overwritten", ZipMethod::Deflate,
       [](std::string& b, const ZipLayout& l) { b.replace(l.local_headers[0] + 40, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"); }},
      {"zstd data overwritten", ZipMethod::Zstd,
       [](std::string& b, const ZipLayout& l) { b.replace(l.local_headers[0] + 35, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"); }},
      {"entry count beyond the directory", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) { testing::set16(b, l.end_record + testing::kEndEntryCount, 500); }},
      {"directory offset past the end", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) {
         // The end record points the central directory far past the end of the buffer.
         testing::set32(b, l.end_record + testing::kEndDirectoryOffset, 0x7FFFFFFF);
       }},
      {"local signature", ZipMethod::Stored,
       [](std::string& b, const ZipLayout& l) { testing::set32(b, l.local_headers[0], 0x12345678); }},
  };
  // Every case builds a fresh archive, so one case's damage never carries over into the next.
  for (const Case& c : cases) {
    ZipLayout layout;
    std::string bytes = make_zip({{"doc.xml", text, c.method}}, &layout);
    c.damage(bytes, layout);
    auto archive = ZipArchive::open(bytes);
    if (!archive) continue;  // refusing at open is fine too
    // An archive that still opens must refuse the read, or the damage went unnoticed.
    EXPECT_FALSE(archive->read("doc.xml")) << c.name;
  }
}

TEST(ZipArchive, EntryAboveTheCapIsRefused) {
  const std::string text(100000, 'a');  // deflates to a few hundred bytes
  std::string bytes = make_zip({{"big", text, ZipMethod::Deflate}, {"zbig", text, ZipMethod::Zstd}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  // A cap of 99,999 bytes is one below the content size, so the read is refused for both methods.
  EXPECT_FALSE(archive->read("big", 99999));
  EXPECT_FALSE(archive->read("zbig", 99999));
  // A cap equal to the content size is accepted, so the cap allows exactly its own size.
  EXPECT_TRUE(archive->read("big", 100000));
  EXPECT_TRUE(archive->read("zbig", 100000));
}

// 46 bytes of central directory make an entry of about 64 in memory: a
// file at the size limit could list a million and a half of them.
TEST(ZipArchive, ListOfEntriesPaysItsPlace) {
  struct Case {
    const char* name;
    std::string (*entry_name)(int);
  };
  const Case cases[] = {
      {"empty names", [](int) { return std::string(); }},
      {"names", [](int i) { return fmt::format("xl/worksheets/sheet{}.xml", i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipInput> inputs;
    uint64_t cost = 0;
    // A thousand stored entries with empty content, so the cost is all in the entry list.
    for (int i = 0; i < 1000; ++i) {
      inputs.push_back({c.entry_name(i), "", ZipMethod::Stored});
      // Summed for every entry: 1,000 times the size of ZipEntry, plus all name bytes, plus a
      // 4-byte slot for each.
      cost += sizeof(ZipEntry) + inputs.back().name.size() + sizeof(uint32_t);  // its place in the index by name
    }
    std::string bytes = make_zip(inputs);
    // One byte below the summed cost must make open fail, which shows that every entry's place is
    // charged against the limit.
    uint64_t previous = set_extraction_limit_for_test(cost - 1);
    EXPECT_FALSE(ZipArchive::open(bytes));
    set_extraction_limit_for_test(cost);
    auto archive = ZipArchive::open(bytes);
    // The previous limit is restored before the ASSERT below, because a failing ASSERT returns at
    // once and would leave the limit lowered for later tests.
    set_extraction_limit_for_test(previous);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries().size(), 1000u);
  }
}

TEST(ZipArchive, DeclaredSizeBeyondTheDefaultCapIsRefusedWithoutInflating) {
  ZipLayout layout;
  // A thousand zero bytes compress to a few bytes of zstd data.
  std::string bytes = make_zip({{"bomb", std::string(1000, '\0'), ZipMethod::Zstd}}, &layout);
  // A claimed size of 0xFFFFFFF0, close to 4 GiB, which is above the default cap, so the read
  // fails under the default cap.
  testing::set32(bytes, layout.central_entries[0] + testing::kCentralSize, 0xFFFFFFF0);
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->read("bomb"));
}

// A skippable zstd frame of `n` bytes: the decoder passes over it.
std::string zstd_skippable_frame(size_t n) {
  std::string frame;
  // The frame is a 4-byte skippable-frame magic value, a 4-byte length, then `n` zero bytes, so it
  // is n + 8 bytes long.
  testing::put32(frame, 0x184D2A50);
  testing::put32(frame, static_cast<uint32_t>(n));
  return frame + std::string(n, '\0');
}

// Entries whose data inflate to 1000 bytes but that claim 48 MiB, padded so
// that the claim passes the ratio check: the output must grow with the
// data, never be allocated at the claimed size.
TEST(ZipArchive, ADeclaredSizeIsNotAllocatedBeforeItIsRead) {
  const std::string content(1000, 'x');
  // 48 << 20 is 50,331,648 bytes, against the 1,000 bytes the data really inflates to.
  const uint32_t claim = 48u << 20;
  struct Case {
    const char* name;
    ZipMethod method;
    std::string padding;  // after the compressed data, within the entry
  };
  // For deflate the padding is claim / 1032, which is 48,771 zero bytes; for zstd it is a
  // skippable frame with a 1,536-byte payload.
  const Case cases[] = {
      {"deflate", ZipMethod::Deflate, std::string(claim / 1032, '\0')},
      {"zstd", ZipMethod::Zstd, zstd_skippable_frame(claim / 32768)},
  };
  for (const Case& c : cases) {
    // The raw data is the real compressed content plus padding, and it claims `claim` bytes with a
    // CRC of 0.
    testing::RawEntry raw{testing::compress(content, c.method) + c.padding, claim, 0};
    std::string bytes = make_zip({{"claim", "", c.method, raw}});
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << c.name;
    // The read must fail, because only 1,000 bytes come out where 48 MiB are claimed.
    EXPECT_FALSE(archive->read("claim")) << c.name;
    // Growth under 8 MiB is far below the 48 MiB claim, so the output was not sized from the
    // claim.
    int grown = testing::peak_growth_mib([&] { (void)archive->read("claim"); });
    EXPECT_LT(grown, 8) << c.name << ": the claimed size was allocated";
    // Nor by a stream asked for as much as it can give at once.
    grown = testing::peak_growth_mib([&] {
      auto reader = archive->stream(*archive->find("claim"));
      std::string out;
      // Asks for SIZE_MAX bytes at once and loops until the end (0) or an error (value_or gives
      // 0).
      while (reader && reader->read_more(out, SIZE_MAX).value_or(0) > 0) {
      }
    });
    EXPECT_LT(grown, 8) << c.name << ": the stream allocated the claimed size";
  }
}

// A claim beyond what zstd can expand its data to is refused before any
// output exists, whatever the cap.
TEST(ZipArchive, ZstdClaimBeyondItsRatioIsRefused) {
  ZipLayout layout;
  std::string bytes = make_zip({{"bomb", std::string(1000, '\0'), ZipMethod::Zstd}}, &layout);
  // A claim of 0x7FFFFFFF bytes, about 2 GiB, from a few bytes of zstd data.
  testing::set32(bytes, layout.central_entries[0] + testing::kCentralSize, 0x7FFFFFFF);
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  // With a cap of UINT64_MAX no cap refuses the entry, so the refusal must come from the ratio
  // check, before any output is allocated.
  int grown = testing::peak_growth_mib([&] { (void)archive->read("bomb", UINT64_MAX); });
  EXPECT_LT(grown, 8);
  auto read = archive->read("bomb", UINT64_MAX);
  ASSERT_FALSE(read);
  // The refusal must carry exactly this reason string.
  EXPECT_EQ(read.error().reason, "implausible entry size");
}

// Every cut and every overwritten byte of a small archive: each entry that
// can still be read must read as written, whatever the damage hit.
TEST(ZipArchive, DamageGivesAnErrorOrTheOriginalData) {
  // One entry for each method, so the sweeps below damage every kind of data.
  const std::vector<ZipInput> inputs = {{"a.xml", sample_text().substr(0, 3000), ZipMethod::Deflate},
                                        {"b.xml", "short", ZipMethod::Zstd},
                                        {"c.xml", "stored text", ZipMethod::Stored}};
  const std::string bytes = make_zip(inputs);
  // Counts successful reads over all damaged copies, so the final check can tell the sweep
  // exercised something.
  size_t read_back = 0;
  auto check = [&](std::string_view damaged, std::string_view what) {
    auto archive = ZipArchive::open(damaged);
    // Refusing to open a damaged archive is an accepted outcome.
    if (!archive) return;
    for (const ZipEntry& entry : archive->entries()) {
      auto content = archive->read(entry);
      if (!content) continue;
      ++read_back;
      // A damaged name may point at no input or another one; the data must
      // still be one of the originals, unchanged.
      bool original = std::any_of(inputs.begin(), inputs.end(), [&](const ZipInput& in) { return in.content == *content; });
      EXPECT_TRUE(original) << what << ": entry " << entry.name << " read as something never written";
    }
  };
  // Every prefix from 0 to size - 1 bytes, so the archive is cut at each possible byte.
  for (size_t length = 0; length < bytes.size(); ++length) check(bytes.substr(0, length), fmt::format("cut to {}", length));
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t pattern : {0x00, 0xFF, 0x5A}) {
      std::string damaged = bytes;
      // Skips a byte that already holds the pattern, since writing it would leave the archive
      // unchanged.
      if (static_cast<uint8_t>(damaged[at]) == pattern) continue;
      damaged[at] = static_cast<char>(pattern);
      check(damaged, fmt::format("byte {} set to {:#x}", at, pattern));
    }
  }
  EXPECT_GT(read_back, 0u) << "a sweep that reads nothing checks nothing";
}

// All of `reader`, asked for in pieces of `piece` bytes and appended to
// one string, checking that each call appends what it says and no more
// than asked.
ExtractResult<std::string> stream_all(ZipEntryReader& reader, size_t piece) {
  std::string out;
  for (;;) {
    // The size before the call is kept so the appended amount can be checked against the returned
    // count.
    size_t before = out.size();
    auto got = reader.read_more(out, piece);
    // The first error is passed back unchanged and ends the loop.
    if (!got) return std::unexpected(got.error());
    // A call may return fewer bytes than asked for, but never more.
    EXPECT_LE(*got, piece);
    EXPECT_EQ(out.size(), before + *got);
    // A count of 0 marks the end, and the joined string is returned.
    if (*got == 0) return out;
  }
}

TEST(ZipEntryReader, PiecesJoinToTheWholeContent) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += sample_text();  // past the first 64 KiB of output
  for (ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Zstd}) {
    // Each method is also tried with an empty entry, which must stream as zero bytes and reach its
    // end at once.
    std::string bytes = make_zip({{"part.xml", text, method}, {"empty", "", method}});
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive) << archive.error().reason;
    // Pieces of 1 and 7 bytes do not divide the sizes evenly, 4096 is a typical buffer, and
    // SIZE_MAX asks for everything in one call.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
      for (const ZipEntry& entry : archive->entries()) {
        SCOPED_TRACE(fmt::format("method {}, piece {}, {}", static_cast<int>(method), piece, entry.name));
        auto whole = archive->read(entry);
        ASSERT_TRUE(whole) << whole.error().reason;
        auto reader = archive->stream(entry);
        ASSERT_TRUE(reader) << reader.error().reason;
        auto joined = stream_all(*reader, piece);
        ASSERT_TRUE(joined) << joined.error().reason;
        EXPECT_EQ(*joined, *whole);
        EXPECT_EQ(*joined, entry.name == "empty" ? "" : text);
        // produced() must equal the total number of bytes the stream handed out.
        EXPECT_EQ(reader->produced(), joined->size());
        std::string more;
        // After the end, another call must return 0; value_or(99) turns an error into a failed
        // check.
        EXPECT_EQ(reader->read_more(more, 10).value_or(99), 0u) << "the end must stay the end";
      }
    }
  }
}

// One entry named "doc.xml" to damage: its archive, where its fields lie,
// the size of its data and of its content.
struct Damage {
  // A reference, so each damage writes into the caller's archive rather than a copy.
  std::string& bytes;
  const ZipLayout& layout;
  // The compressed size as written, used to aim truncation and mid-data damage.
  uint32_t data_size;
  // The uncompressed size, used to claim sizes just above or below the real one.
  uint32_t size;

  // Offsets are relative to the first central entry, the only one make_zip writes here.
  void central32(size_t field, uint32_t v) { testing::set32(bytes, layout.central_entries[0] + field, v); }
  void central16(size_t field, uint16_t v) { testing::set16(bytes, layout.central_entries[0] + field, v); }
  // Overwrites 8 bytes in the middle of the entry's data.
  void data_middle() {
    // The 30 fixed bytes of the local header plus the 7-byte name; make_zip writes no local extra
    // field, so the data starts 37 bytes after the header.
    size_t data_at = layout.local_headers[0] + 30 + std::string_view("doc.xml").size();
    // Writes eight 0xFF bytes at the middle of the compressed data.
    bytes.replace(data_at + data_size / 2, 8, 8, '\xFF');
  }
};

// Each case damages one entry: the stream fails where `read` fails, for the
// same reason, either at once or on a read before any that says the end is
// reached; once failed, it keeps failing the same way.
TEST(ZipEntryReader, FailsAsReadFailsAndKeepsFailing) {
  using testing::kCentralCompressedSize;
  using testing::kCentralCrc;
  using testing::kCentralSize;
  const std::string text = sample_text();
  struct Case {
    const char* name;
    ZipMethod method;
    bool at_start;  // fails before inflating anything
    void (*damage)(Damage&);
    // By default there is no cap; only the "above the size cap" case sets it, to one below the
    // content size.
    uint64_t max_size = UINT64_MAX;
  };
  // Sizes off by one or by 1000 in either direction and data cut by one byte must all be caught.
  // at_start is true only where the stream is expected to fail as soon as it is opened, without
  // inflating anything.
  const Case cases[] = {
      {"deflate size too large", ZipMethod::Deflate, false,
       [](Damage& d) { d.central32(kCentralSize, d.size + 1000); }},
      {"zstd size too large", ZipMethod::Zstd, false, [](Damage& d) { d.central32(kCentralSize, d.size + 1000); }},
      {"stored size too large", ZipMethod::Stored, true, [](Damage& d) { d.central32(kCentralSize, d.size + 1); }},
      {"deflate size too small", ZipMethod::Deflate, false,
       [](Damage& d) { d.central32(kCentralSize, d.size - 1000); }},
      {"deflate size one too small", ZipMethod::Deflate, false,
       [](Damage& d) { d.central32(kCentralSize, d.size - 1); }},
      {"zstd size too small", ZipMethod::Zstd, false, [](Damage& d) { d.central32(kCentralSize, d.size - 1000); }},
      {"deflate data damaged", ZipMethod::Deflate, false, [](Damage& d) { d.data_middle(); }},
      {"zstd data damaged", ZipMethod::Zstd, false, [](Damage& d) { d.data_middle(); }},
      {"deflate data truncated", ZipMethod::Deflate, false,
       [](Damage& d) { d.central32(kCentralCompressedSize, d.data_size / 2); }},
      {"deflate data cut by one byte", ZipMethod::Deflate, false,
       [](Damage& d) { d.central32(kCentralCompressedSize, d.data_size - 1); }},
      {"zstd data truncated", ZipMethod::Zstd, false,
       [](Damage& d) { d.central32(kCentralCompressedSize, d.data_size / 2); }},
      {"stored crc", ZipMethod::Stored, false, [](Damage& d) { d.central32(kCentralCrc, 1); }},
      {"deflate crc", ZipMethod::Deflate, false, [](Damage& d) { d.central32(kCentralCrc, 1); }},
      {"zstd crc", ZipMethod::Zstd, false, [](Damage& d) { d.central32(kCentralCrc, 1); }},
      {"encrypted", ZipMethod::Deflate, true, [](Damage& d) { d.central16(testing::kCentralFlags, 1); }},
      {"unknown method", ZipMethod::Deflate, true, [](Damage& d) { d.central16(testing::kCentralMethod, 12); }},
      {"above the size cap", ZipMethod::Deflate, true, [](Damage&) {}, text.size() - 1},
      {"implausible deflate size", ZipMethod::Deflate, true, [](Damage& d) { d.central32(kCentralSize, 0x7FFFFFFF); }},
      {"implausible zstd size", ZipMethod::Zstd, true, [](Damage& d) { d.central32(kCentralSize, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    ZipLayout layout;
    std::string bytes = make_zip({{"doc.xml", text, c.method}}, &layout);
    // The text is compressed again to learn the data size, which matches what make_zip wrote
    // because the same input and settings give the same output.
    Damage damage{bytes, layout, static_cast<uint32_t>(testing::compress(text, c.method).size()),
                  static_cast<uint32_t>(text.size())};
    c.damage(damage);
    auto archive = ZipArchive::open(bytes);
    // None of these damages may stop the archive from opening; every failure must come from
    // reading.
    ASSERT_TRUE(archive) << c.name;
    const ZipEntry& entry = archive->entries()[0];
    // The whole-entry read under the same cap gives the reference error that the stream must
    // reproduce.
    auto whole = archive->read(entry, c.max_size);
    ASSERT_FALSE(whole) << c.name << ": the damage went unnoticed";
    for (size_t piece : {size_t{1}, size_t{4096}, SIZE_MAX}) {
      SCOPED_TRACE(fmt::format("{}, piece {}", c.name, piece));
      auto reader = archive->stream(entry, c.max_size);
      // The stream must fail at once exactly in the at_start cases, and start otherwise.
      ASSERT_EQ(!reader, c.at_start) << (reader ? "" : reader.error().reason);
      if (!reader) {
        EXPECT_EQ(reader.error().reason, whole.error().reason);
        // The beyond_bound flag must match read's flag too, not just the reason.
        EXPECT_EQ(reader.error().beyond_bound, whole.error().beyond_bound);
        continue;
      }
      std::string out;
      ExtractResult<size_t> got;
      // Reads until the first error or until a count of 0 says the end is reached.
      while ((got = reader->read_more(out, piece)) && *got > 0) {
      }
      // A stream that reports the end means it missed the damage that read caught.
      ASSERT_FALSE(got) << "the stream reached its end without noticing";
      EXPECT_EQ(got.error().reason, whole.error().reason);
      // Keeps the output as it was at the failure, to show that later failing calls append
      // nothing.
      const std::string held = out;
      // Two more calls after the failure must fail with the same reason.
      for (int again = 0; again < 2; ++again) {
        auto later = reader->read_more(out, piece);
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().reason, whole.error().reason);
      }
      EXPECT_EQ(out, held) << "a failing read appended to the output";
    }
  }
}

// A stream read in small pieces, its output cleared between them, holds
// no more than a piece and the inflater, however large the entry.
TEST(ZipEntryReader, SmallPiecesHoldOnlyAPiece) {
  constexpr size_t kPiece = 4096;
  const uint32_t size = 48u << 20;
  // A 26-byte row repeated (size - 30) / 26 = 1,935,831 times, plus the 23 bytes of head and tail,
  // gives 50,331,629 bytes, just under 48 MiB, compressed without ever holding them.
  testing::RawEntry zstd =
      testing::zstd_repeated("<sheetData>", "<row><c><v>1</v></c></row>", (size - 30) / 26, "</sheetData>");
  testing::RawEntry deflate;
  {
    // The 48 MiB content lives only in this block, so it is freed before the archive is opened and
    // memory is measured.
    const std::string content(size, 'a');
    deflate = {testing::compress(content, ZipMethod::Deflate), size,
               static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()))};
  }
  // The content is empty because each entry supplies raw data.
  std::string bytes = make_zip({{"zstd", "", ZipMethod::Zstd, zstd}, {"deflate", "", ZipMethod::Deflate, deflate}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  for (const ZipEntry& entry : archive->entries()) {
    SCOPED_TRACE(entry.name);
    auto reader = archive->stream(entry);
    ASSERT_TRUE(reader) << reader.error().reason;
    std::string out;
    size_t most_held = 0;
    for (;;) {
      // clear() keeps the capacity, so the capacity seen after each call is the largest buffer the
      // output has needed so far.
      out.clear();
      auto got = reader->read_more(out, kPiece);
      ASSERT_TRUE(got) << got.error().reason;
      most_held = std::max(most_held, out.capacity());
      if (*got == 0) break;
    }
    // The stream must deliver exactly the declared size of the entry.
    EXPECT_EQ(reader->produced(), entry.size);
    EXPECT_LE(most_held, kPiece);
    // A second full pass must grow the heap by less than 8 MiB, far less than the 48 MiB entry.
    int grown = testing::peak_growth_mib([&] {
      auto again = archive->stream(entry);
      std::string piece;
      while (again && again->read_more(piece, kPiece).value_or(0) > 0) piece.clear();
    });
    EXPECT_LT(grown, 8);
  }
}

TEST(ZipArchive, FindsTheEndRecordBehindAComment) {
  std::string bytes = make_zip({{"x", "hello", ZipMethod::Stored}});
  std::string comment(300, 'c');
  // The last two bytes of the end record are its comment length, which make_zip writes as 0.
  // Setting it to 300 and appending 300 bytes means the record no longer sits at the end of the
  // file.
  testing::set16(bytes, bytes.size() - 2, static_cast<uint16_t>(comment.size()));
  bytes += comment;
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->read("x").value(), "hello");
}

// The sizes and offsets of a zip64 archive live in its extra fields and in
// the zip64 end record.
std::string make_zip64(std::string_view name, std::string_view content) {
  using testing::put16;
  using testing::put32;
  // Writes a little-endian 64-bit value as two 32-bit halves, low half first.
  auto put64 = [](std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
  };
  uint32_t crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  std::string out;
  put32(out, 0x04034b50);
  // The local header: version 45 needed, flags and method 0 (stored), time and date 0, then the
  // CRC.
  put16(out, 45);
  put16(out, 0);
  put16(out, 0);
  put32(out, 0);
  put32(out, crc);
  // Both sizes are 0xFFFFFFFF, which in ZIP64 means the real values are in a ZIP64 extra field.
  put32(out, 0xFFFFFFFF);
  put32(out, 0xFFFFFFFF);
  put16(out, static_cast<uint16_t>(name.size()));
  // Extra length 0, so the local header itself carries no ZIP64 extra field.
  put16(out, 0);
  out += name;
  out += content;
  size_t central_start = out.size();
  // The central entry: version made by and version needed are both 45.
  put32(out, 0x02014b50);
  put16(out, 45);
  put16(out, 45);
  put16(out, 0);
  put16(out, 0);
  put32(out, 0);
  put32(out, crc);
  put32(out, 0xFFFFFFFF);
  put32(out, 0xFFFFFFFF);
  put16(out, static_cast<uint16_t>(name.size()));
  // Extra length 28, which is a 4-byte field header plus three 8-byte values.
  put16(out, 4 + 24);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put32(out, 0);
  // The local header offset is 0xFFFFFFFF, so it too is taken from the extra field.
  put32(out, 0xFFFFFFFF);
  out += name;
  // Extra field ID 1 with 24 bytes of data, then the uncompressed size, the compressed size and
  // the local offset, in ZIP64 order.
  put16(out, 1);
  put16(out, 24);
  put64(out, content.size());
  put64(out, content.size());
  put64(out, 0);
  size_t central_size = out.size() - central_start;
  size_t zip64_end = out.size();
  // The ZIP64 end record. Its size field, 44, counts the 56-byte record minus its 4-byte signature
  // and 8-byte size field.
  put32(out, 0x06064b50);
  put64(out, 44);
  put16(out, 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  // The entry counts for this disk and in total, then the directory's size and start.
  put64(out, 1);
  put64(out, 1);
  put64(out, central_size);
  put64(out, central_start);
  // The locator names the disk holding the ZIP64 end record, gives its offset, and sets the total
  // number of disks to 1.
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, zip64_end);
  put32(out, 1);
  // The classic end record sets its counts to 0xFFFF and its size and offset to 0xFFFFFFFF, so a
  // reader must use the ZIP64 record.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0xFFFF);
  put16(out, 0xFFFF);
  put32(out, 0xFFFFFFFF);
  put32(out, 0xFFFFFFFF);
  put16(out, 0);
  return out;
}

TEST(ZipArchive, ReadsZip64Records) {
  std::string bytes = make_zip64("word/document.xml", "<a>zip64</a>");
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().reason;
  EXPECT_EQ(archive->read("word/document.xml").value(), "<a>zip64</a>");
  // A zip64 extra field that is cut short is refused.
  std::string cut = bytes;
  // Locates the central entry's ZIP64 extra field by its little-endian ID 1 and length 24.
  size_t extra = cut.find(std::string("\x01\x00\x18\x00", 4));
  ASSERT_NE(extra, std::string::npos);
  // Raises the field's declared length to 48 bytes, more than the 24 that follow it inside the
  // 28-byte extra area.
  cut[extra + 2] = 0x30;
  auto damaged = ZipArchive::open(cut);
  // Refusal is accepted either at open or at read.
  EXPECT_TRUE(!damaged || !damaged->read("word/document.xml"));
}

}  // namespace
}  // namespace tarnwick
