// Compound-file reader: layout table in cfb_reader.h.
#include "cfb_reader.h"

#include <algorithm>

#include "cfb_bytes.h"

namespace tarnwick::detail {
namespace {

// Compared with the first eight bytes of the file before any header field is read; a file shorter
// than one 512-byte header fails the same way.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Sector numbers above this value are markers, not sectors; sector_in_file refuses them, so a
// marker is never turned into a file offset.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
// Ends a chain whose length read_chain does not know in advance, such as the directory's or the
// mini FAT's.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// An absent link in the directory tree; the walk below skips it.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
// Streams shorter than this are read from the mini stream in 64-byte mini sectors, longer ones
// from regular sectors.
constexpr uint64_t kMiniStreamCutoff = 4096;
constexpr size_t kHeaderFatSlots = 109;
constexpr size_t kEntrySize = 128;

// Folds only a to z, so "workbook" matches "Workbook" while any other unit must match exactly.
char16_t fold_ascii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool same_name(const std::u16string& stored, std::string_view wanted) {
  if (stored.size() != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    // Each wanted byte is widened through unsigned char, so bytes of 0x80 and above compare as
    // U+0080 to U+00FF and never as negative values.
    if (fold_ascii(stored[i]) != fold_ascii(static_cast<unsigned char>(wanted[i]))) return false;
  }
  return true;
}

// One to three trailing bytes that do not fill a word are dropped.
std::vector<uint32_t> words_of(std::span<const uint8_t> bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = load_u32(bytes.data() + 4 * i);
  return words;
}

}  // namespace

// Sector n starts at (n + 1) << shift because the header fills the first sector's place: with
// shift 9, sector 3 starts at 2048. The offset is computed in 64 bits and checked before the
// length, so neither the shift nor the subtraction can wrap.
bool CompoundFile::sector_in_file(uint32_t sector, size_t length) const {
  if (sector > kMaxRegularSector) return false;
  uint64_t offset = (static_cast<uint64_t>(sector) + 1) << sector_shift_;
  return offset <= bytes_.size() && length <= bytes_.size() - offset;
}

std::optional<CompoundFile> CompoundFile::open(std::span<const uint8_t> bytes) {
  if (bytes.size() < 512 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return std::nullopt;
  }
  CompoundFile file(bytes);
  const uint8_t* h = bytes.data();
  uint16_t major = load_u16(h + 26);
  uint16_t shift = load_u16(h + 30);
  if (load_u16(h + 28) != 0xFFFE || load_u16(h + 32) != 6 || (shift != 9 && shift != 12)) {
    return std::nullopt;
  }
  file.sector_shift_ = shift;
  const size_t sector_size = size_t{1} << shift;
  // The sectors after the header: a 4096-byte file with 512-byte sectors has 4095 / 512 = 7. This
  // bounds both the FAT count and the DIFAT walk.
  const size_t sectors_in_file = bytes.size() > sector_size ? (bytes.size() - 1) / sector_size : 0;

  // The FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
  const uint32_t fat_sectors = load_u32(h + 44);
  // A count larger than the file could hold is refused before it sizes the reservation below.
  if (fat_sectors > sectors_in_file) return std::nullopt;
  std::vector<uint32_t> fat_list;
  fat_list.reserve(fat_sectors);
  for (size_t i = 0; i < kHeaderFatSlots && fat_list.size() < fat_sectors; ++i) {
    fat_list.push_back(load_u32(h + 76 + 4 * i));
  }
  uint32_t difat = load_u32(h + 68);
  // A DIFAT sector holds sector_size / 4 - 1 FAT sector numbers and, in its last word, the next
  // DIFAT sector; `steps` stops a looping chain after as many steps as the file has sectors.
  for (size_t steps = 0; fat_list.size() < fat_sectors; ++steps) {
    if (steps >= sectors_in_file || !file.sector_in_file(difat, sector_size)) return std::nullopt;
    const uint8_t* s = bytes.data() + ((static_cast<size_t>(difat) + 1) << shift);
    const size_t slots = sector_size / 4 - 1;
    for (size_t i = 0; i < slots && fat_list.size() < fat_sectors; ++i) fat_list.push_back(load_u32(s + 4 * i));
    difat = load_u32(s + 4 * slots);
  }

  // The listed sectors' words end to end, so fat_[n] is the sector that follows sector n.
  file.fat_.reserve(fat_list.size() * (sector_size / 4));
  for (uint32_t sector : fat_list) {
    if (!file.sector_in_file(sector, sector_size)) return std::nullopt;
    auto words = words_of(bytes.subspan((static_cast<size_t>(sector) + 1) << shift, sector_size));
    file.fat_.insert(file.fat_.end(), words.begin(), words.end());
  }

  auto directory = file.read_chain(load_u32(h + 48), std::nullopt);
  if (!directory || directory->size() < kEntrySize) return std::nullopt;
  const size_t entry_count = directory->size() / kEntrySize;
  file.entries_.resize(entry_count);
  for (size_t i = 0; i < entry_count; ++i) {
    const uint8_t* e = directory->data() + i * kEntrySize;
    Entry& entry = file.entries_[i];
    // The length counts bytes and is capped at the 64-byte name field; a zero unit ends the name
    // early.
    size_t name_bytes = std::min<size_t>(load_u16(e + 64), 64);
    for (size_t k = 0; k + 1 < name_bytes; k += 2) {
      char16_t c = static_cast<char16_t>(load_u16(e + k));
      if (c == 0) break;
      entry.name.push_back(c);
    }
    entry.type = e[66];
    entry.left = load_u32(e + 68);
    entry.right = load_u32(e + 72);
    entry.child = load_u32(e + 76);
    entry.start = load_u32(e + 116);
    // Version 3 files may leave garbage in the high half of the size.
    entry.size = major == 3 ? load_u32(e + 120) : load_u64(e + 120);
  }
  // Entry 0 must be the root (type 5); its start and size locate the mini stream.
  const Entry& root = file.entries_[0];
  if (root.type != 5) return std::nullopt;

  // The mini stream and its FAT serve only small streams: when they are
  // damaged, the large streams stay readable and small ones fail on reading.
  const uint32_t mini_fat_start = load_u32(h + 60);
  // A failed read leaves mini_fat_ or mini_stream_ empty, so read_mini_chain then fails its first
  // check.
  if (load_u32(h + 64) != 0 && mini_fat_start != kEndOfChain) {
    if (auto mini_fat = file.read_chain(mini_fat_start, std::nullopt)) file.mini_fat_ = words_of(*mini_fat);
  }
  if (root.size > 0 && root.start != kEndOfChain) {
    if (auto mini = file.read_chain(root.start, root.size)) file.mini_stream_ = std::move(*mini);
  }

  // The root's children form a tree through left, right and child links;
  // a visited mark stops any cycle.
  std::vector<bool> seen(entry_count, false);
  // Only left and right links are followed below the root's child, so find sees the streams
  // directly under the root and none nested deeper.
  std::vector<uint32_t> pending{root.child};
  seen[0] = true;
  while (!pending.empty()) {
    uint32_t index = pending.back();
    pending.pop_back();
    // An absent, out-of-range or already visited index is skipped, so a damaged tree yields fewer
    // names and never a loop.
    if (index == kNoStream || index >= entry_count || seen[index]) continue;
    seen[index] = true;
    file.root_children_.push_back(index);
    pending.push_back(file.entries_[index].left);
    pending.push_back(file.entries_[index].right);
  }
  return file;
}

// A linear search in tree-walk order; of two equal names the first found wins.
const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  for (uint32_t index : root_children_) {
    if (same_name(entries_[index].name, name)) return &entries_[index];
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> CompoundFile::read_stream(std::string_view name) const {
  const Entry* entry = find(name);
  // Only stream entries (type 2) are read; a storage of that name gives nothing.
  if (entry == nullptr || entry->type != 2) return std::nullopt;
  if (entry->size == 0) return std::vector<uint8_t>{};
  if (entry->size < kMiniStreamCutoff) return read_mini_chain(entry->start, entry->size);
  return read_chain(entry->start, entry->size);
}

std::optional<std::vector<uint8_t>> CompoundFile::read_chain(uint32_t start,
                                                              std::optional<uint64_t> size) const {
  const size_t sector_size = size_t{1} << sector_shift_;
  // No stream holds more bytes than the file, and a chain that comes back
  // to a sector it passed is a cycle.
  if (size && *size > bytes_.size()) return std::nullopt;
  std::vector<uint8_t> out;
  if (size) out.reserve(*size);
  // Each sector may be visited once, so a cycle fails the read. With a size, the walk stops as
  // soon as that many bytes are gathered, and the last sector gives only the remainder: 1000 bytes
  // in 512-byte sectors take 512, then 488.
  std::vector<bool> visited(fat_.size(), false);
  for (uint32_t sector = start;; sector = fat_[sector]) {
    if (size && out.size() == *size) break;
    if (!size && sector == kEndOfChain) break;
    // A sector past the FAT, kEndOfChain before the size is reached among them, fails the read.
    if (sector >= fat_.size() || visited[sector]) return std::nullopt;
    visited[sector] = true;
    size_t length = size ? std::min<uint64_t>(sector_size, *size - out.size()) : sector_size;
    if (!sector_in_file(sector, length)) return std::nullopt;
    const uint8_t* data = bytes_.data() + ((static_cast<size_t>(sector) + 1) << sector_shift_);
    out.insert(out.end(), data, data + length);
  }
  return out;
}

// The same walk over the mini FAT: mini sector n is bytes n * 64 onward of the mini stream, so
// sector 2 begins at 128.
std::optional<std::vector<uint8_t>> CompoundFile::read_mini_chain(uint32_t start, uint64_t size) const {
  if (size > mini_stream_.size()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(size);
  std::vector<bool> visited(mini_fat_.size(), false);
  for (uint32_t sector = start; out.size() < size; sector = mini_fat_[sector]) {
    if (sector >= mini_fat_.size() || visited[sector]) return std::nullopt;
    visited[sector] = true;
    size_t offset = static_cast<size_t>(sector) * kMiniSectorSize;
    size_t length = std::min<uint64_t>(kMiniSectorSize, size - out.size());
    // The offset is checked alone first so that the subtraction in the length check cannot wrap.
    if (offset > mini_stream_.size() || length > mini_stream_.size() - offset) return std::nullopt;
    out.insert(out.end(), mini_stream_.begin() + offset, mini_stream_.begin() + offset + length);
  }
  return out;
}

}  // namespace tarnwick::detail
