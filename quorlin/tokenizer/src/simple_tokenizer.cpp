#include "quorlin/tokenizer/simple_tokenizer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "char_class.h"
#include "quorlin/common/utf8.h"
#include "quorlin/tokenizer/lower_caser.h"

namespace quorlin {
namespace {

using detail::ByteClass;
using detail::kByteClasses;
using detail::kWordBlock;

// Decodes the character at `p`, which starts with a byte of 0x80 or more.
inline bool non_ascii_is_word(const unsigned char* p, const unsigned char* end, uint32_t& length) {
  const Utf8Char c = decode_utf8_char(p, end);
  length = c.length;
  return detail::is_word_above_ascii(c.code);
}

}  // namespace

bool is_word_character(char32_t c) {
  return c < 0x80 ? kByteClasses[c] == ByteClass::Word : detail::is_word_above_ascii(c);
}

SimpleTokenStream::SimpleTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {
  token.reset();
}

// Most tokens come from a block of up to 64 ASCII bytes classified at once
// (load_block): their starts and ends are read off the block's word bits,
// so a token costs a few bit operations instead of a loop over its bytes
// whose exit the branch predictor misses. Words that touch a non-ASCII byte
// or run past their block are finished byte by byte, which decodes what is
// not ASCII. (English text through "default": 130 MB/s with one
// decode-and-classify step per character, 205 MB/s with byte loops, 645
// MB/s with blocks and the lowering done in the copy.)
bool SimpleTokenStream::advance() {
  ++token_->position;  // wraps from the reset value to 0
  while (true) {
    if (block_words_ != 0) {
      const int first = std::countr_zero(block_words_);
      // Bits below `first` are set too, so the first clear bit ends the word.
      const uint64_t filled = block_words_ | ((uint64_t{1} << first) - 1);
      const int stop = std::countr_zero(~filled);
      const size_t start = block_start_ + static_cast<size_t>(first);
      if (static_cast<size_t>(stop) < block_len_) {
        // stop <= 63 here: clears the word's bits.
        block_words_ &= ~uint64_t{0} << stop;
        emit(start, block_start_ + static_cast<size_t>(stop), true);
        return true;
      }
      block_words_ = 0;
      finish_word(start, block_start_ + block_len_);
      return true;
    }
    if (cursor_ == text_.size()) {
      token_->text.clear();
      return false;
    }
    if (load_block()) continue;
    // A non-ASCII byte at the cursor.
    if (scan_token()) return true;
  }
}

bool SimpleTokenStream::load_block() {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + cursor_;
  const size_t left = text_.size() - cursor_;
  detail::WordBlockClasses classes;
  if (left >= kWordBlock) {
    classes = detail::classify_word_block(p);
  } else {
    // The last bytes, padded with separators.
    unsigned char padded[kWordBlock];
    std::memset(padded, ' ', kWordBlock);
    std::memcpy(padded, p, left);
    classes = detail::classify_word_block(padded);
  }
  // The block ends before its first non-ASCII byte; a word that reaches it
  // is finished by finish_word.
  const size_t ascii = std::min<size_t>(std::countr_zero(classes.non_ascii), left);
  if (ascii == 0) return false;
  block_start_ = cursor_;
  block_len_ = ascii;
  block_words_ = ascii == kWordBlock ? classes.word : classes.word & ((uint64_t{1} << ascii) - 1);
  cursor_ += ascii;
  return true;
}

bool SimpleTokenStream::scan_token() {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = data + text_.size();
  const auto* p = data + cursor_;
  uint32_t length = 0;
  while (true) {
    while (p != end && kByteClasses[*p] == ByteClass::Separator) ++p;
    if (p == end) {
      cursor_ = text_.size();
      return false;
    }
    if (kByteClasses[*p] == ByteClass::Word) break;
    if (non_ascii_is_word(p, end, length)) break;
    p += length;
  }
  cursor_ = static_cast<size_t>(p - data);
  finish_word(cursor_, cursor_);
  return true;
}

void SimpleTokenStream::finish_word(size_t start, size_t from) {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = data + text_.size();
  const auto* p = data + from;
  const auto* stop = end;
  bool ascii = true;
  uint32_t length = 0;
  while (true) {
    while (p != end && kByteClasses[*p] == ByteClass::Word) ++p;
    if (p == end) break;
    if (kByteClasses[*p] == ByteClass::Separator) {
      stop = p++;  // the separator is consumed
      break;
    }
    if (!non_ascii_is_word(p, end, length)) {
      stop = p;
      p += length;
      break;
    }
    ascii = false;
    p += length;
  }
  cursor_ = static_cast<size_t>(p - data);
  emit(start, static_cast<size_t>(stop - data), ascii);
}

void SimpleTokenStream::emit(size_t start, size_t stop, bool ascii) {
  Token& token = *token_;
  token.offset_from = start;
  token.offset_to = stop;
  ascii_ = ascii;
  // Most tokens are copied with one or two 16-byte moves instead of a call
  // (the call took about a third of the time of splitting English text):
  // the string is sized for the 16 bytes and then cut to the token.
  const char* const from = text_.data() + start;
  const size_t len = stop - start;
  if (len <= 16 && text_.size() - start >= 16) {
    token.text.resize_and_overwrite(16, [this, from, len](char* out, size_t) {
      detail::copy_16(out, from, lower_ascii_ && ascii_);
      return len;
    });
  } else if (len >= 16 && len <= 32) {
    token.text.resize_and_overwrite(len, [this, from, len](char* out, size_t) {
      const bool lower = lower_ascii_ && ascii_;
      detail::copy_16(out, from, lower);
      detail::copy_16(out + len - 16, from + len - 16, lower);
      return len;
    });
  } else {
    token.text.assign(from, len);
    if (lower_ascii_ && ascii_) detail::ascii_lower_in_place(token.text);
  }
}

}  // namespace quorlin
