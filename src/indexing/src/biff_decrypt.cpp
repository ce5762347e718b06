// Decryption of workbook streams with Excel's default password: layout
// table in biff_decrypt.h, docs/formats/xls.md.
#include "biff_decrypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "biff_reader.h"
#include "biff_records.h"
#include "cfb_bytes.h"

namespace tarnwick::detail {
namespace {


// Records Excel leaves in the clear after FILEPASS: BOF, FILEPASS,
// INTERFACEHDR, USREXCL, FILELOCK, RRDINFO, RRDHEAD.
bool stays_clear(uint16_t type) {
  switch (type) {
    case kBof:
    case kFilePass:
    case 0x00E1:
    case 0x0194:
    case 0x0195:
    case 0x0196:
    case 0x0138:
      return true;
    default:
      return false;
  }
}

auto encrypted() { return extract_failure(std::string(kEncryptedWorkbook)); }
auto damaged() { return extract_failure(std::string(kDamagedWorkbook)); }

using Digest = std::array<uint8_t, EVP_MAX_MD_SIZE>;

// A system whose OpenSSL refuses MD5 or SHA-1 (FIPS mode) or has no memory
// left for it says nothing of the file.
auto no_digest() { return std::unexpected(ExtractFailure{"no MD5 or SHA-1 from OpenSSL", true}); }

// The digest of `parts` end to end; nullopt when OpenSSL will not make it.
std::optional<Digest> digest_of(const EVP_MD* md, std::initializer_list<std::span<const uint8_t>> parts) {
  Digest out{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = md != nullptr && context != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(context, out.data(), nullptr) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return std::nullopt;
  return out;
}

std::array<uint8_t, 4> le32_of(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> utf16_of(std::string_view password) {
  std::vector<uint8_t> out;
  for (char c : password) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  return out;
}

// RC4 keystream. OpenSSL 3 keeps RC4 in its legacy provider, which a
// system may not load; the cipher is a few lines.
class Rc4 {
 public:
  explicit Rc4(std::span<const uint8_t> key) {
    for (size_t i = 0; i < 256; ++i) state_[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
      j = static_cast<uint8_t>(j + state_[i] + key[i % key.size()]);
      std::swap(state_[i], state_[j]);
    }
  }
  uint8_t next() {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + state_[i_]);
    std::swap(state_[i_], state_[j_]);
    return state_[static_cast<uint8_t>(state_[i_] + state_[j_])];
  }
  void apply(std::span<uint8_t> bytes) {
    for (uint8_t& b : bytes) b ^= next();
  }

 private:
  std::array<uint8_t, 256> state_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

// The RC4 key of each 1024-byte block of the stream, from a hash of the
// password and the block's number.
struct Rc4Keys {
  const EVP_MD* md;
  std::vector<uint8_t> base;  // hashed with the block number
  size_t key_size;            // bytes of the hash taken
  size_t padded_size;         // with zeros after them: 40-bit keys are used as 128-bit ones

  std::optional<std::vector<uint8_t>> key(uint32_t block) const {
    const auto hash = digest_of(md, {base, le32_of(block)});
    if (!hash) return std::nullopt;
    std::vector<uint8_t> out(hash->begin(), hash->begin() + static_cast<std::ptrdiff_t>(key_size));
    out.resize(padded_size, 0);
    return out;
  }
};

// The keys when they open the verifier: its hash, encrypted after it with
// block 0's key, matches.
ExtractResult<Rc4Keys> verified(Rc4Keys keys, std::span<const uint8_t> verifier,
                                std::span<const uint8_t> verifier_hash) {
  auto key = keys.key(0);
  if (!key) return no_digest();
  Rc4 rc4(*key);
  std::vector<uint8_t> clear(verifier.begin(), verifier.end());
  std::vector<uint8_t> hash(verifier_hash.begin(), verifier_hash.end());
  rc4.apply(clear);
  rc4.apply(hash);
  const auto expected = digest_of(keys.md, {clear});
  if (!expected) return no_digest();
  if (!std::equal(hash.begin(), hash.end(), expected->begin())) return encrypted();
  return keys;
}

// RC4 of Excel 97: MD5 of the password, of its first 5 bytes and the salt
// 16 times over, and per block of that digest's first 5 bytes and the
// block number, 128-bit keys.
ExtractResult<Rc4Keys> rc4_keys(ByteCursor& c, std::string_view password) {
  auto salt = c.take(16);
  auto verifier = c.take(16);
  auto verifier_hash = c.take(16);
  if (!c.ok()) return damaged();
  const auto h0 = digest_of(EVP_md5(), {utf16_of(password)});
  if (!h0) return no_digest();
  std::vector<uint8_t> repeated;
  for (int i = 0; i < 16; ++i) {
    repeated.insert(repeated.end(), h0->begin(), h0->begin() + 5);
    repeated.insert(repeated.end(), salt.begin(), salt.end());
  }
  const auto intermediate = digest_of(EVP_md5(), {repeated});
  if (!intermediate) return no_digest();
  return verified({EVP_md5(), std::vector<uint8_t>(intermediate->begin(), intermediate->begin() + 5), 16, 16},
                  verifier, verifier_hash);
}

// RC4 CryptoAPI: SHA-1 of the salt and the password, per block of that and
// the block number, keys of the header's size.
ExtractResult<Rc4Keys> crypto_api_keys(ByteCursor& c, std::string_view password) {
  c.u32();  // flags, repeated in the header
  const uint32_t header_size = c.u32();
  auto header = c.take(header_size);
  if (!c.ok() || header_size < 20) return damaged();
  ByteCursor h(header);
  h.u32();  // flags
  h.u32();  // extra size
  const uint32_t cipher = h.u32();
  const uint32_t hash = h.u32();
  uint32_t key_bits = h.u32();
  if (key_bits == 0) key_bits = 40;
  if ((cipher != 0 && cipher != 0x6801) || (hash != 0 && hash != 0x8004) || key_bits < 40 || key_bits > 128 ||
      key_bits % 8 != 0)
    return damaged();
  const uint32_t salt_size = c.u32();
  auto salt = c.take(16);
  auto verifier = c.take(16);
  const uint32_t hash_size = c.u32();
  auto verifier_hash = c.take(20);
  if (!c.ok() || salt_size != 16 || hash_size != 20) return damaged();
  const auto base = digest_of(EVP_sha1(), {salt, utf16_of(password)});
  if (!base) return no_digest();
  const size_t key_size = key_bits / 8;
  return verified({EVP_sha1(), std::vector<uint8_t>(base->begin(), base->begin() + 20), key_size,
                   key_bits == 40 ? size_t{16} : key_size},
                  verifier, verifier_hash);
}

// XOR obfuscation's key and verifier of a password: the key from a fixed
// matrix, the bits of each character choosing its rows' entries.
constexpr uint16_t kInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                       0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr uint16_t kXorMatrix[15 * 7] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr uint8_t kXorPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

constexpr uint8_t rotate_right(uint8_t value, int bits) {
  return static_cast<uint8_t>((value >> bits) | (value << (8 - bits)));
}

uint16_t xor_key(std::string_view password) {
  uint16_t key = kInitialCode[password.size() - 1];
  // The last character takes the matrix's last row.
  size_t row = 15 - password.size();
  for (unsigned char c : password) {
    for (int bit = 0; bit < 7; ++bit) {
      if (c & (1u << bit)) key ^= kXorMatrix[row * 7 + static_cast<size_t>(bit)];
    }
    ++row;
  }
  return key;
}

uint16_t xor_verifier(std::string_view password) {
  uint16_t verifier = 0;
  auto mix = [&verifier](uint8_t byte) {
    verifier = static_cast<uint16_t>((((verifier >> 14) & 1) | ((verifier << 1) & 0x7FFF)) ^ byte);
  };
  for (auto c = password.rbegin(); c != password.rend(); ++c) mix(static_cast<uint8_t>(*c));
  mix(static_cast<uint8_t>(password.size()));
  return verifier ^ 0xCE4B;
}

struct XorArray {
  std::array<uint8_t, 16> bytes;
};

// The password padded to 16 bytes, each XORed with the key's low byte at
// even places and its high byte at odd ones, rotated.
ExtractResult<XorArray> xor_array(ByteCursor& c, std::string_view password) {
  const uint16_t key = c.u16();
  const uint16_t verifier = c.u16();
  if (!c.ok()) return damaged();
  if (password.empty() || password.size() > 15 || key != xor_key(password) || verifier != xor_verifier(password))
    return encrypted();
  XorArray array{};
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t plain =
        i < password.size() ? static_cast<uint8_t>(password[i]) : kXorPad[i - password.size()];
    array.bytes[i] = rotate_right(static_cast<uint8_t>(plain ^ (i % 2 == 0 ? key : key >> 8)), 1);
  }
  return array;
}

// Undoes a cipher over the encrypted bytes of the records, in stream order.
class StreamCipher {
 public:
  explicit StreamCipher(std::variant<XorArray, Rc4Keys> cipher) : cipher_(std::move(cipher)) {}

  // `bytes` start at `position` in the stream, in a record of `record_size`
  // bytes; positions only grow from call to call. False when a block's key
  // cannot be made.
  [[nodiscard]] bool apply(std::span<uint8_t> bytes, size_t position, size_t record_size) {
    if (auto* array = std::get_if<XorArray>(&cipher_)) {
      for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = rotate_right(static_cast<uint8_t>(bytes[k] ^ array->bytes[(position + k + record_size) % 16]), 5);
      return true;
    }
    const Rc4Keys& keys = std::get<Rc4Keys>(cipher_);
    for (uint8_t& b : bytes) {
      const size_t block = position / 1024;
      if (!rc4_ || block != block_) {
        auto key = keys.key(static_cast<uint32_t>(block));
        if (!key) return false;
        rc4_.emplace(*key);
        block_ = block;
        offset_ = 0;
      }
      for (; offset_ < position % 1024; ++offset_) rc4_->next();
      b ^= rc4_->next();
      ++offset_;
      ++position;
    }
    return true;
  }

 private:
  std::variant<XorArray, Rc4Keys> cipher_;
  std::optional<Rc4> rc4_;
  size_t block_ = 0;
  size_t offset_ = 0;  // keystream bytes of the block used
};

ExtractResult<StreamCipher> cipher_of(std::span<const uint8_t> filepass, uint16_t version, std::string_view password) {
  ByteCursor c(filepass);
  if (version == kBiff5) {
    auto array = xor_array(c, password);
    if (!array) return std::unexpected(std::move(array).error());
    return StreamCipher(*array);
  }
  const uint16_t kind = c.u16();
  if (!c.ok()) return damaged();
  if (kind == 0) {
    auto array = xor_array(c, password);
    if (!array) return std::unexpected(std::move(array).error());
    return StreamCipher(*array);
  }
  const uint16_t major = c.u16();
  const uint16_t minor = c.u16();
  if (!c.ok() || kind != 1) return damaged();
  ExtractResult<Rc4Keys> keys = damaged();
  if (major == 1 && minor == 1) {
    keys = rc4_keys(c, password);
  } else if (major >= 2 && major <= 4 && minor == 2) {
    keys = crypto_api_keys(c, password);
  }
  if (!keys) return std::unexpected(std::move(keys).error());
  return StreamCipher(std::move(*keys));
}

}  // namespace

ExtractResult<bool> decrypt_workbook_stream(std::span<uint8_t> stream, std::string_view password) {
  RecordWalker walker(stream, 0);
  auto first = walker.next();
  auto bof = first ? read_bof(*first) : std::nullopt;
  if (!bof || (bof->version != kBiff5 && bof->version != kBiff8) || bof->kind != kGlobalsKind) return false;
  std::optional<Record> filepass;
  for (auto record = walker.next(); record && record->type != kEof; record = walker.next()) {
    if (record->type == kFilePass) {
      filepass = record;
      break;
    }
  }
  if (!filepass) return false;
  auto cipher = cipher_of(filepass->data, bof->version, password);
  if (!cipher) return std::unexpected(std::move(cipher).error());
  while (auto record = walker.next()) {
    if (stays_clear(record->type)) continue;
    const size_t size = record->data.size();
    const size_t clear = record->type == kBoundSheet ? std::min<size_t>(4, size) : 0;
    const size_t data = record->offset + 4;
    if (!cipher->apply(stream.subspan(data + clear, size - clear), data + clear, size)) return no_digest();
  }
  return true;
}

}  // namespace tarnwick::detail
