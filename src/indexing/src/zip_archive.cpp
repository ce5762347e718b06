// Reading of ZIP archives; the byte layout is described in zip_archive.h.
#include "tarnwick/indexing/zip_archive.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

#include "quorlin/common/panic.h"

namespace tarnwick {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kFlagEncrypted = 0x0001;

// A cursor over a byte range that refuses to read past its end.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, uint64_t offset)
      : bytes_(bytes), pos_(offset), ok_(offset <= bytes.size()) {}

  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  std::string_view bytes(uint64_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return {};
    }
    std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool ok() const { return ok_; }

 private:
  uint64_t take(size_t n) {
    std::string_view b = bytes(n);
    uint64_t value = 0;
    for (size_t i = b.size(); i > 0; --i) value = (value << 8) | static_cast<uint8_t>(b[i - 1]);
    return value;
  }

  std::string_view bytes_;
  uint64_t pos_;
  bool ok_;
};

struct EndRecord {
  uint64_t entry_count = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

ExtractResult<EndRecord> read_end_record(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return extract_failure("too short for a ZIP archive");
  size_t lowest = bytes.size() > kEndRecordSize + 0xFFFF ? bytes.size() - kEndRecordSize - 0xFFFF : 0;
  for (size_t at = bytes.size() - kEndRecordSize + 1; at-- > lowest;) {
    ByteReader r(bytes, at);
    if (r.u32() != kEndSignature) continue;
    uint16_t disk = r.u16();
    uint16_t directory_disk = r.u16();
    uint16_t entries_on_disk = r.u16();
    EndRecord end;
    end.entry_count = r.u16();
    end.directory_size = r.u32();
    end.directory_offset = r.u32();
    uint16_t comment_length = r.u16();
    if (!r.ok() || at + kEndRecordSize + comment_length > bytes.size()) continue;
    bool zip64 = end.entry_count == 0xFFFF || end.directory_size == 0xFFFFFFFF ||
                 end.directory_offset == 0xFFFFFFFF;
    if (zip64 && at >= kZip64LocatorSize) {
      ByteReader locator(bytes, at - kZip64LocatorSize);
      if (locator.u32() == kZip64LocatorSignature) {
        uint32_t end_disk = locator.u32();
        uint64_t end_offset = locator.u64();
        uint32_t disk_count = locator.u32();
        if (end_disk != 0 || disk_count > 1) return extract_failure("multi-disk archive");
        ByteReader z(bytes, end_offset);
        if (z.u32() != kZip64EndSignature) return extract_failure("zip64 end record missing");
        z.bytes(8 + 2 + 2);  // record size, versions
        uint32_t z_disk = z.u32();
        uint32_t z_directory_disk = z.u32();
        z.u64();  // entries on this disk
        end.entry_count = z.u64();
        end.directory_size = z.u64();
        end.directory_offset = z.u64();
        if (!z.ok()) return extract_failure("zip64 end record truncated");
        if (z_disk != 0 || z_directory_disk != 0) return extract_failure("multi-disk archive");
        return end;
      }
    }
    if (disk != 0 || directory_disk != 0 || entries_on_disk != end.entry_count)
      return extract_failure("multi-disk archive");
    return end;
  }
  return extract_failure("no end of central directory record");
}

// Replaces the 0xFFFFFFFF fields of a central entry by their zip64 values.
bool apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_max, bool compressed_max,
                       bool offset_max) {
  while (extra.size() >= 4) {
    ByteReader header(extra, 0);
    uint16_t id = header.u16();
    uint16_t length = header.u16();
    if (length > extra.size() - 4) return false;
    std::string_view body = extra.substr(4, length);
    extra.remove_prefix(4 + size_t{length});
    if (id != 1) continue;
    ByteReader z(body, 0);
    if (size_max) entry.size = z.u64();
    if (compressed_max) entry.compressed_size = z.u64();
    if (offset_max) entry.local_header_offset = z.u64();
    return z.ok();
  }
  return false;
}

// The largest window a frame may ask the decoder to hold. Above it the
// decoder refuses the frame instead of allocating the window: only
// --ultra levels or --long use more, and no entry we read may be larger
// than the extraction bound anyway.
constexpr int kZstdWindowLogMax = 25;

// zlib counts in uInt: feed and drain it in pieces below 4 GiB.
constexpr uint64_t kZlibPiece = uint64_t{1} << 30;

// Output grows as it is produced, doubling from this size but never past
// the declared size: a declared size is a claim, and only real data may
// cost memory.
constexpr uint64_t kFirstOutput = 64 * 1024;

}  // namespace

// One entry's inflater. The z_stream stays where it was started (zlib
// keeps a pointer back to it), so the state lives on the heap.
struct ZipEntryReader::State {
  std::string_view data;
  uint16_t method = 0;
  uint64_t size = 0;  // declared
  uint32_t crc32 = 0;  // declared
  uint64_t in_pos = 0;  // data handed to zlib, or copied when stored
  z_stream zlib{};
  bool zlib_started = false;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> zstd{nullptr, &ZSTD_freeDCtx};
  ZSTD_inBuffer zstd_in{};
  size_t zstd_hint = 1;  // 0 once a frame is whole
  bool ended = false;  // the compressed data has ended
  uLong crc = 0;
  uint64_t produced = 0;
  bool done = false;
  std::optional<ExtractFailure> failure;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release(); }

  ExtractResult<void> start() {
    switch (method) {
      case kMethodStored:
        if (data.size() != size) return extract_failure("stored entry sizes differ");
        ended = size == 0;
        return {};
      case kMethodDeflate:
        // Deflate cannot expand beyond about 1032:1; a larger claim is a lie
        // that would only make us reserve memory for nothing.
        if (size / 1032 > data.size() + 64) return extract_failure("implausible entry size");
        if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return extract_failure("inflate could not start");
        zlib_started = true;
        return {};
      case kMethodZstd:
        // A zstd block yields at most 128 KiB and takes at least 4 bytes (a
        // run-length block): 32768:1.
        if (size / 32768 > data.size() + 64) return extract_failure("implausible entry size");
        zstd.reset(ZSTD_createDCtx());
        if (!zstd || ZSTD_isError(ZSTD_DCtx_setParameter(zstd.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
          return extract_failure("zstd could not start");
        zstd_in = {data.data(), data.size(), 0};
        return {};
      default:
        return extract_failure("unsupported compression method");
    }
  }

  // The inflater's memory (for zstd up to its window) goes once the entry
  // is read or has failed, even while the reader is kept.
  void release() {
    if (zlib_started) inflateEnd(&zlib);
    zlib_started = false;
    zstd.reset();
  }

  // Up to `n` bytes of content into `out`; fewer only where the data ends.
  ExtractResult<uint64_t> fill(char* out, uint64_t n) {
    switch (method) {
      case kMethodStored: {
        uint64_t got = std::min<uint64_t>(n, data.size() - in_pos);
        if (got > 0) std::memcpy(out, data.data() + in_pos, got);
        in_pos += got;
        ended = in_pos == data.size();
        return got;
      }
      case kMethodDeflate:
        return inflate_into(out, n);
      default:
        return unzstd_into(out, n);
    }
  }

  ExtractResult<uint64_t> inflate_into(char* out, uint64_t n) {
    uint64_t got = 0;
    while (got < n && !ended) {
      if (zlib.avail_in == 0 && in_pos < data.size()) {
        uint64_t piece = std::min<uint64_t>(kZlibPiece, data.size() - in_pos);
        zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
        zlib.avail_in = static_cast<uInt>(piece);
        in_pos += piece;
      }
      uint64_t room = std::min<uint64_t>(kZlibPiece, n - got);
      zlib.next_out = reinterpret_cast<Bytef*>(out + got);
      zlib.avail_out = static_cast<uInt>(room);
      int rc = inflate(&zlib, Z_NO_FLUSH);
      uint64_t made = room - zlib.avail_out;
      got += made;
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return extract_failure("damaged deflate data");
      } else if (made == 0 && zlib.avail_in == 0 && in_pos == data.size()) {
        return extract_failure("deflate data truncated");
      }
    }
    return got;
  }

  ExtractResult<uint64_t> unzstd_into(char* out, uint64_t n) {
    ZSTD_outBuffer sink{out, n, 0};
    while (sink.pos < n && !ended) {
      size_t before_in = zstd_in.pos;
      size_t before_out = sink.pos;
      zstd_hint = ZSTD_decompressStream(zstd.get(), &sink, &zstd_in);
      if (ZSTD_isError(zstd_hint)) return extract_failure("damaged zstd data");
      if (zstd_hint == 0 && zstd_in.pos == zstd_in.size) {
        ended = true;
      } else if (zstd_in.pos == before_in && sink.pos == before_out) {
        return extract_failure("zstd data truncated");
      }
    }
    return sink.pos;
  }

  // Once the declared size is produced: the data must end there (a spare
  // byte catches more) and the content must match its CRC-32.
  ExtractResult<void> check_whole() {
    if (ended && produced != size) return extract_failure("entry smaller than its declared size");
    if (produced != size) return {};
    char spare = 0;
    auto extra = fill(&spare, 1);
    if (!extra) return std::unexpected(std::move(extra.error()));
    if (*extra > 0) return extract_failure("entry larger than its declared size");
    if (crc != crc32) return extract_failure("CRC-32 mismatch");
    done = true;
    release();
    return {};
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

uint64_t ZipEntryReader::produced() const { return state_ ? state_->produced : 0; }

ExtractResult<size_t> ZipEntryReader::read_more(std::string& out, size_t max) {
  QUORLIN_ASSERT(state_ != nullptr && max > 0);
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.done) return 0;
  // Never more at once than has been produced so far: whatever `max`, the
  // output doubles as real data comes, and a declared size is not allocated
  // before it is read.
  uint64_t goal = std::min<uint64_t>({max, s.size - s.produced, std::max(kFirstOutput, s.produced)});
  size_t base = out.size();
  out.resize(base + goal);
  auto got = s.fill(out.data() + base, goal);
  ExtractResult<void> checked;
  if (got) {
    s.crc = crc32_z(s.crc, reinterpret_cast<const Bytef*>(out.data() + base), *got);
    s.produced += *got;
    checked = s.check_whole();
  } else {
    checked = std::unexpected(std::move(got.error()));
  }
  if (!checked) {
    out.resize(base);
    s.failure = std::move(checked.error());
    s.release();
    return std::unexpected(*s.failure);
  }
  out.resize(base + *got);
  return *got;
}

ExtractResult<ZipArchive> ZipArchive::open(std::string_view bytes, uint64_t max_cost) {
  auto end = read_end_record(bytes);
  if (!end) return std::unexpected(end.error());
  if (end->directory_offset > bytes.size() || end->directory_size > bytes.size() - end->directory_offset)
    return extract_failure("central directory outside the archive");
  // Each entry takes at least 46 bytes, which bounds a hostile count.
  if (end->entry_count > end->directory_size / kCentralEntrySize)
    return extract_failure("central directory too small for its entries");

  // The count is now bounded by real bytes, so the list can be paid for
  // whole before it is made.
  ExtractionBudget budget(max_cost);
  if (!budget.pay(end->entry_count * sizeof(ZipEntry))) return bound_failure("too many entries for the size cap");

  ZipArchive archive(bytes);
  archive.entries_.reserve(end->entry_count);
  std::string_view directory = bytes.substr(end->directory_offset, end->directory_size);
  ByteReader r(directory, 0);
  for (uint64_t i = 0; i < end->entry_count; ++i) {
    if (r.u32() != kCentralSignature) return extract_failure("broken central directory entry");
    r.bytes(4);  // versions
    ZipEntry entry;
    entry.flags = r.u16();
    entry.method = r.u16();
    r.bytes(4);  // time, date
    entry.crc32 = r.u32();
    entry.compressed_size = r.u32();
    entry.size = r.u32();
    uint16_t name_length = r.u16();
    uint16_t extra_length = r.u16();
    uint16_t comment_length = r.u16();
    uint16_t start_disk = r.u16();
    r.bytes(6);  // attributes
    entry.local_header_offset = r.u32();
    std::string_view name = r.bytes(name_length);
    std::string_view extra = r.bytes(extra_length);
    r.bytes(comment_length);
    if (!r.ok()) return extract_failure("central directory truncated");
    bool size_max = entry.size == 0xFFFFFFFF;
    bool compressed_max = entry.compressed_size == 0xFFFFFFFF;
    bool offset_max = entry.local_header_offset == 0xFFFFFFFF;
    if ((size_max || compressed_max || offset_max) &&
        !apply_zip64_extra(extra, entry, size_max, compressed_max, offset_max))
      return extract_failure("broken zip64 extra field");
    if (start_disk != 0 && start_disk != 0xFFFF) return extract_failure("multi-disk archive");
    if (!budget.pay(name.size())) return bound_failure("entry names beyond the size cap");
    entry.name = std::string(name);
    archive.entries_.push_back(std::move(entry));
  }
  if (!budget.pay(archive.entries_.size() * sizeof(uint32_t))) return bound_failure("too many entries for the size cap");
  archive.by_name_.resize(archive.entries_.size());
  std::iota(archive.by_name_.begin(), archive.by_name_.end(), uint32_t{0});
  std::stable_sort(archive.by_name_.begin(), archive.by_name_.end(), [&](uint32_t a, uint32_t b) {
    return archive.entries_[a].name < archive.entries_[b].name;
  });
  archive.cost_ = max_cost - budget.left();
  return archive;
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint32_t i, std::string_view wanted) { return entries_[i].name < wanted; });
  if (at == by_name_.end() || entries_[*at].name != name) return nullptr;
  return &entries_[*at];
}

ExtractResult<std::string> ZipArchive::read(std::string_view name, uint64_t max_size) const {
  const ZipEntry* entry = find(name);
  if (entry == nullptr) return extract_failure("no entry named " + std::string(name));
  return read(*entry, max_size);
}

ExtractResult<ZipEntryReader> ZipArchive::stream(const ZipEntry& entry, uint64_t max_size) const {
  if (entry.flags & kFlagEncrypted) return extract_failure("encrypted entry");
  if (entry.size > max_size) return bound_failure("entry larger than the size cap");
  ByteReader local(bytes_, entry.local_header_offset);
  if (local.u32() != kLocalSignature) return extract_failure("local header missing");
  local.bytes(kLocalHeaderSize - 4 - 4);
  uint16_t name_length = local.u16();
  uint16_t extra_length = local.u16();
  local.bytes(name_length);
  local.bytes(extra_length);
  std::string_view data = local.bytes(entry.compressed_size);
  if (!local.ok()) return extract_failure("entry data outside the archive");

  auto state = std::make_unique<ZipEntryReader::State>();
  state->data = data;
  state->method = entry.method;
  state->size = entry.size;
  state->crc32 = entry.crc32;
  auto started = state->start();
  if (!started) return std::unexpected(std::move(started.error()));
  return ZipEntryReader(std::move(state));
}

ExtractResult<std::string> ZipArchive::read(const ZipEntry& entry, uint64_t max_size) const {
  auto reader = stream(entry, max_size);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // Each piece is at most what is already read: the content doubles from
  // 64 KiB as data comes and never passes its declared size.
  std::string content;
  for (;;) {
    auto got = reader->read_more(content, std::numeric_limits<size_t>::max());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return content;
  }
}

}  // namespace tarnwick
