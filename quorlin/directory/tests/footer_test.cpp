/*
 * Tests the file footer: the trailer holding the version and CRC as JSON, then the JSON's length
 * and a magic number. FooterProxy appends this trailer when the write is terminated, and
 * strip_footer checks it and removes it on read. MemorySink records what reaches the file, can
 * take fewer bytes than offered and can fail chosen calls. On the writing side, the tests show
 * that the CRC covers the body however it arrives, that failed writes are not hashed, and that a
 * failed terminate leaves the proxy unusable. On the reading side, they cover damaged trailers in
 * the order the checks apply, short files that are rejected unread, JSON variants that are
 * accepted, format compatibility, and the fact that the CRC is not verified.
 */
#include "quorlin/directory/footer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/directory/write_handle.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What a MemorySink received.
struct SinkLog {
  Bytes bytes;
  // Counts every call, failed ones included, which is how failing_calls picks a call.
  int write_calls = 0;
  int terminates = 0;
};

// An in-memory file writer that may take fewer bytes than offered and fail
// chosen write calls (counted from 1).
class MemorySink final : public TerminatingWrite {
 public:
  // By default every offered byte is taken and no call fails.
  explicit MemorySink(std::shared_ptr<SinkLog> log, size_t max_per_write = std::numeric_limits<size_t>::max(),
                      std::vector<int> failing_calls = {})
      : log_(std::move(log)), max_per_write_(max_per_write), failing_calls_(std::move(failing_calls)) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    const int call = ++log_->write_calls;
    if (std::ranges::find(failing_calls_, call) != failing_calls_.end()) {
      return std::unexpected(IoError(IoErrorKind::StorageFull, "disk full"));
    }
    // Taking at most max_per_write bytes models a writer that accepts less than it is offered,
    // which forces callers to loop.
    const size_t n = std::min(bytes.size(), max_per_write_);
    log_->bytes.insert(log_->bytes.end(), bytes.begin(), bytes.begin() + n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    ++log_->terminates;
    return {};
  }

 private:
  std::shared_ptr<SinkLog> log_;
  size_t max_per_write_;
  std::vector<int> failing_calls_;
};

// The 77-byte footer JSON of this engine for `crc`.
std::string footer_json(uint32_t crc) {
  // The fixed text is 76 characters, so a one-digit crc such as 0 gives 77.
  return R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":)" + std::to_string(crc) +
         "}";
}

Bytes with_trailer(Bytes body, std::string_view json, uint32_t magic = kFooterMagicNumber) {
  body.insert(body.end(), json.begin(), json.end());
  // Trailer order: the JSON, then its length, then the magic number, each number as 4 bytes
  // little-endian.
  append_u32_le(body, static_cast<uint32_t>(json.size()));
  append_u32_le(body, magic);
  return body;
}

// Only index_format_version varies; the crc is fixed at 7.
std::string version_json(uint32_t format) {
  return R"({"version":{"major":0,"minor":21,"patch":0,"index_format_version":)" + std::to_string(format) +
         R"(},"crc":7})";
}

FileSlice slice_of(Bytes bytes) { return FileSlice(SharedBytes::from_vec(std::move(bytes))); }

// A file whose bytes must not be read at all.
class UnreadableHandle final : public FileHandle {
 public:
  explicit UnreadableHandle(size_t len) : len_(len) {}
  size_t len() const override { return len_; }
  std::string debug() const override { return "UnreadableHandle"; }
  IoResult<SharedBytes> read_bytes(size_t, size_t) const override {
    // Counts each attempt, so that a test can prove no read was made.
    ++reads;
    return std::unexpected(IoError(IoErrorKind::Other, "read refused"));
  }
  mutable int reads = 0;

 private:
  size_t len_;
};

// ---- writing ----

TEST(FooterProxy, EmptyBodyGivesThe85ByteFile) {
  auto log = std::make_shared<SinkLog>();
  // terminate flushes the handle's buffer. The proxy then appends the footer and terminates the
  // sink.
  WriteHandle handle(std::make_unique<FooterProxy>(std::make_unique<MemorySink>(log)));
  ASSERT_TRUE(handle.terminate().has_value());

  Bytes expected = bytes_of(R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":0})");
  ASSERT_EQ(expected.size(), 77u);
  // These 8 bytes are the JSON's length, 77, and then the magic number, each as 4 bytes
  // little-endian.
  for (uint8_t b : {0x4D, 0x00, 0x00, 0x00, 0x39, 0x05, 0x00, 0x00}) expected.push_back(b);
  EXPECT_EQ(log->bytes, expected);
  EXPECT_EQ(log->terminates, 1);

  auto body = strip_footer(slice_of(log->bytes), "empty.idx");
  ASSERT_TRUE(body.has_value());
  // A file that is only a footer strips to an empty body.
  EXPECT_TRUE(body->is_empty());
}

TEST(FooterProxy, CrcCoversEveryBodyByteWhateverTheWriterTakes) {
  // 0xCBF43926 is the published check value of CRC-32/ISO-HDLC for "123456789".
  const Bytes check = bytes_of("123456789");
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  Crc32Hasher big_hasher;
  // The expected CRC of big comes from a separate hasher, not from the proxy under test.
  big_hasher.update(big);

  struct Case {
    const char* name;
    const Bytes* body;
    uint32_t crc;
    size_t max_per_write;
  };
  const Case cases[] = {
      {"check value", &check, 0xCBF43926u, std::numeric_limits<size_t>::max()},
      {"check value, one byte per write", &check, 0xCBF43926u, 1},
      {"past the buffer, short writes", &big, big_hasher.finalize(), 1000},
      {"past the buffer", &big, big_hasher.finalize(), std::numeric_limits<size_t>::max()},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<SinkLog>();
    WriteHandle handle(std::make_unique<FooterProxy>(std::make_unique<MemorySink>(log, c.max_per_write)));
    // Uneven pieces, so that some bytes are still in the buffer at terminate.
    std::span<const uint8_t> rest(*c.body);
    // Pieces grow as 1, 4, 13, 40, 121 and so on. For the 9 check bytes that gives 1, then 4, then
    // the remaining 4.
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, rest.size());
      ASSERT_TRUE(handle.write_all(rest.first(n)).has_value()) << c.name;
      rest = rest.subspan(n);
    }
    ASSERT_TRUE(handle.terminate().has_value()) << c.name;
    // However the sink splits the writes, the file is the body followed by the trailer.
    EXPECT_EQ(log->bytes, with_trailer(*c.body, footer_json(c.crc))) << c.name;
  }
}

TEST(FooterProxy, FailedWriteHashesNothing) {
  auto log = std::make_shared<SinkLog>();
  FooterProxy proxy(std::make_unique<MemorySink>(log, std::numeric_limits<size_t>::max(), std::vector<int>{2}));
  // Call 1 takes "1234".
  ASSERT_EQ(proxy.write(bytes_of("1234")), 4u);
  // Call 2 fails, and its bytes are not hashed, so the final CRC still matches "123456789".
  auto failed = proxy.write(bytes_of("XXXX"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::StorageFull);
  // Call 3 takes "56789".
  ASSERT_TRUE(proxy.write_all(bytes_of("56789")).has_value());
  ASSERT_TRUE(proxy.terminate().has_value());
  EXPECT_EQ(log->bytes, with_trailer(bytes_of("123456789"), footer_json(0xCBF43926u)));
}

TEST(FooterProxy, FailedTerminateLeavesTheFileIncompleteAndTheProxyUnusable) {
  auto log = std::make_shared<SinkLog>();
  // Call 1 writes the body; call 2, the footer JSON, fails.
  FooterProxy proxy(std::make_unique<MemorySink>(log, std::numeric_limits<size_t>::max(), std::vector<int>{2}));
  ASSERT_TRUE(proxy.write_all(bytes_of("body")).has_value());
  auto result = proxy.terminate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "disk full");
  // Only the body reached the file, and the sink was never terminated.
  EXPECT_EQ(log->bytes, bytes_of("body"));
  EXPECT_EQ(log->terminates, 0);
  // After a failed terminate, both writing and terminating again panic.
  EXPECT_THROW((void)proxy.write(bytes_of("x")), Panic);
  EXPECT_THROW((void)proxy.terminate(), Panic);
}

// ---- reading ----

struct DamagedCase {
  const char* name;
  Bytes file;
  IoErrorKind kind;
  std::string message;  // empty: only the kind is checked
};

TEST(Footer, DamagedTrailersFailInCheckOrder) {
  const std::string magic_text =
      "Footer magic byte mismatch. File corrupted or index was created using old an quorlin version which is not "
      "supported anymore. Please use quorlin 0.15 or above to recreate the index.";
  ASSERT_EQ(magic_text.size(), 180u);
  // Builds a trailer with the given length and magic number but no JSON.
  auto raw = [](Bytes body, uint32_t len, uint32_t magic) {
    append_u32_le(body, len);
    append_u32_le(body, magic);
    return body;
  };
  const std::string good = footer_json(5);

  // In the cases that follow, "L past the start" needs 100 + 8 = 108 bytes where there are 18, and
  // L = 11 needs 19. "L over the limit" is one past kFooterMaxLen. The "4 to 7 bytes" files added
  // below are too short to hold both the length and the magic number.
  std::vector<DamagedCase> cases = {
      {"empty", {}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"3 bytes", {0x39, 0x05, 0}, IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than 4 bytes (len=3)."},
      // The magic test comes before the length test.
      {"bad magic, huge L", raw({}, 0xFFFFFFFF, 1338), IoErrorKind::InvalidData, magic_text},
      {"L over the limit", raw(Bytes(60000), 50001, kFooterMagicNumber), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created "
       "with a different & old version of quorlin."},
      {"L past the start", raw(Bytes(10), 100, kFooterMagicNumber), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {"L one past the start", raw(Bytes(10), 11, kFooterMagicNumber), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=19)."},
      {"JSON cut short", with_trailer({}, good.substr(0, 40)), IoErrorKind::UnexpectedEof, ""},
      {"JSON syntax", with_trailer({}, "{\"version\";1}"), IoErrorKind::InvalidData, ""},
      {"L = 0", raw(Bytes(3), 0, kFooterMagicNumber), IoErrorKind::UnexpectedEof, ""},
      {"trailing characters", with_trailer({}, good + "x"), IoErrorKind::InvalidData, ""},
      {"missing crc", with_trailer({}, R"({"version":[0,22,1,6]})"), IoErrorKind::InvalidData,
       "missing field `crc` at line 1 column 22"},
      {"duplicate crc", with_trailer({}, R"({"crc":1,"version":[0,22,1,6],"crc":2})"), IoErrorKind::InvalidData,
       "duplicate field `crc` at line 1 column 35"},
      {"footer of wrong type", with_trailer({}, "7"), IoErrorKind::InvalidData,
       "invalid type: integer `7`, expected struct Footer at line 1 column 1"},
      {"version of wrong type", with_trailer({}, R"({"version":"6","crc":1})"), IoErrorKind::InvalidData,
       "invalid type: string \"6\", expected struct Version at line 1 column 14"},
      {"crc above u32", with_trailer({}, R"({"version":[0,22,1,6],"crc":4294967296})"), IoErrorKind::InvalidData,
       ""},
      {"negative crc", with_trailer({}, R"({"version":[0,22,1,6],"crc":-1})"), IoErrorKind::InvalidData, ""},
      {"version array too long", with_trailer({}, R"({"version":[0,22,1,6,9],"crc":1})"),
       IoErrorKind::InvalidData, ""},
      {"version array too short", with_trailer({}, R"([[0,22,1],1])"), IoErrorKind::InvalidData, ""},
  };
  for (int len = 4; len <= 7; ++len) {
    cases.push_back({"4 to 7 bytes", Bytes(len, 0x39), IoErrorKind::UnexpectedEof, ""});
  }
  for (const DamagedCase& c : cases) {
    // The path passed in is the path reported in the error.
    auto result = strip_footer(slice_of(c.file), "seg.idx");
    ASSERT_FALSE(result.has_value()) << c.name;
    const OpenReadError& error = result.error();
    ASSERT_EQ(error.kind, OpenReadError::Kind::IoError) << c.name;
    EXPECT_EQ(error.path, "seg.idx") << c.name;
    ASSERT_TRUE(error.io_error.has_value()) << c.name;
    EXPECT_EQ(error.io_error->kind(), c.kind) << c.name << ": " << error.io_error->message();
    if (!c.message.empty()) {
      EXPECT_EQ(error.io_error->message(), c.message) << c.name;
    }
  }
}

TEST(Footer, ShortFilesAreNeverRead) {
  // Files under 8 bytes are rejected on their length alone.
  for (size_t len = 0; len < 8; ++len) {
    auto handle = std::make_shared<UnreadableHandle>(len);
    auto result = strip_footer(FileSlice(handle), "short");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().io_error->kind(), IoErrorKind::UnexpectedEof) << len;
    EXPECT_EQ(handle->reads, 0) << len;
  }
  // From 8 bytes on, a read error of the handle passes through unchanged.
  auto handle = std::make_shared<UnreadableHandle>(8);
  auto result = strip_footer(FileSlice(handle), "short");
  ASSERT_FALSE(result.has_value());
  // From 8 bytes on, a read is attempted and its error is returned as it is.
  EXPECT_EQ(result.error().io_error->message(), "read refused");
}

TEST(Footer, AcceptsTheUsualJsonVariations) {
  const Footer expected{Version{0, 21, 3, 5}, 99};
  // Field order is free, whitespace is allowed, unknown fields are ignored, and arrays may stand
  // in for the footer and version structs.
  const char* texts[] = {
      R"({"crc":99,"version":{"index_format_version":5,"patch":3,"minor":21,"major":0}})",
      " {\n \"version\" : {\"major\":0,\"minor\":21,\"patch\":3,\"index_format_version\":5,\"extra\":[1]},\r\n"
      "\t\"crc\":99, \"more\":{\"x\":null}} ",
      R"([[0,21,3,5],99])",
      R"({"version":[0,21,3,5],"crc":99})",
  };
  for (const char* text : texts) {
    auto footer = Footer::from_json(text);
    ASSERT_TRUE(footer.has_value()) << text << ": " << footer.error().message();
    EXPECT_EQ(*footer, expected) << text;
  }
}

// The writer's own form is read by a shortcut; texts that differ from it by
// a little must still read exactly as the full reader reads them.
TEST(Footer, WrittenFormAndNearMissesReadLikeAnyJson) {
  // Extremes: an all-zero version, the largest u32 crc, and version numbers of several digits.
  for (const Footer& footer : {Footer{Version{0, 22, 1, 6}, 0}, Footer{Version{0, 0, 0, 0}, 4294967295u},
                               Footer{Version{10, 200, 3000, 7}, 1234567890}}) {
    auto read = Footer::from_json(footer.to_json());
    ASSERT_TRUE(read.has_value()) << footer.to_json();
    EXPECT_EQ(*read, footer);
  }
  struct Case {
    std::string text;
    std::optional<uint32_t> crc;  // nullopt: InvalidData
  };
  const std::string head = R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":)";
  // In the cases that follow, trailing whitespace and an extra version field are accepted, while a
  // leading zero, a value above u32, a sign, a fraction, trailing text or a second crc are
  // rejected.
  const Case cases[] = {
      {head + "7} ", 7},
      {head + "7}\n", 7},
      {head + "0}", 0},
      {head + "07}", std::nullopt},
      {head + "4294967296}", std::nullopt},
      {head + "99999999999}", std::nullopt},
      {head + "-7}", std::nullopt},
      {head + "7}x", std::nullopt},
      {head + "7.0}", std::nullopt},
      {head + "7,\"crc\":8}", std::nullopt},
      {R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6,"x":1},"crc":7})", 7},
  };
  for (const Case& c : cases) {
    auto read = Footer::from_json(c.text);
    if (c.crc) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      EXPECT_EQ(read->crc, *c.crc) << c.text;
      EXPECT_EQ(read->version, (Version{0, 22, 1, 6})) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData) << c.text << ": " << read.error().message();
    }
  }
}

TEST(Footer, IndexFormatDecidesCompatibility) {
  const Bytes body = bytes_of("body bytes");
  for (uint32_t format : {0u, 3u, 4u, 5u, 6u, 7u, 1000u}) {
    auto result = strip_footer(slice_of(with_trailer(body, version_json(format))), "seg.pos");
    // Only index formats 4 to 6 are accepted; all others report both versions.
    if (format >= 4 && format <= 6) {
      ASSERT_TRUE(result.has_value()) << format;
      EXPECT_EQ(result->read_all()->to_vec(), body);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << format;
    ASSERT_EQ(result.error().kind, OpenReadError::Kind::IncompatibleIndex) << format;
    const Incompatibility& incompatibility = *result.error().incompatibility;
    EXPECT_EQ(incompatibility.library_version, VERSION);
    EXPECT_EQ(incompatibility.index_version, (Version{0, 21, 0, format}));
  }
  auto seven = strip_footer(slice_of(with_trailer(body, version_json(7))), "seg.pos");
  EXPECT_EQ(EngineError(seven.error()).to_string(),
            "Failed to open file for read: 'IncompatibleIndex(Library version: 6, index version: 7. Change quorlin "
            "to a version compatible with index format 7 (e.g. 0.21.x) and rebuild your project.)'");
}

TEST(Footer, BodyIsAPrefixAndTheCrcIsNotVerified) {
  Bytes file = with_trailer(bytes_of("hello world"), footer_json(12345));
  file[0] = 'J';  // the recorded CRC no longer matches
  // A longest accepted footer: L = 50000, padded with whitespace.
  std::string padded = footer_json(1);
  // Whitespace after the closing brace is still valid JSON, and it pads L to exactly
  // kFooterMaxLen, the largest length accepted, since one more is rejected above.
  padded.append(kFooterMaxLen - padded.size(), ' ');
  const Bytes longest = with_trailer(bytes_of("xyz"), padded);

  struct Case {
    Bytes file;
    Bytes body;
  };
  for (const Case& c : {Case{file, bytes_of("Jello world")}, Case{longest, bytes_of("xyz")}}) {
    // Offset the file inside a larger handle: the body keeps absolute offsets.
    // Sized once and filled in place: g++ 12 misreads the growth of a
    // vector that is inserted into.
    const Bytes prefix = bytes_of("prefix");
    Bytes framed(prefix.size() + c.file.size());
    std::copy(prefix.begin(), prefix.end(), framed.begin());
    std::copy(c.file.begin(), c.file.end(), framed.begin() + prefix.size());
    // Dropping the 6-byte prefix leaves a slice that starts at 6 in the handle; the body must keep
    // that start.
    const FileSlice whole = slice_of(framed).skip(6);
    // extract_footer returns the footer and the body. The body comes back even though its CRC no
    // longer matches.
    auto extracted = Footer::extract_footer(whole);
    ASSERT_TRUE(extracted.has_value()) << extracted.error().message();
    const FileSlice& body = extracted->second;
    EXPECT_EQ(body.start(), 6u);
    EXPECT_EQ(body.read_all()->to_vec(), c.body);
  }
}

}  // namespace
}  // namespace quorlin
