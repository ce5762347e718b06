// The conversation between the indexing run and its PDF reader process
// (`tarnwick-pdf-text`), over one stream socket that is the reader's
// standard input and output. Header-only: the reader is built apart from the
// rest of the program (see src/indexing/pdf_text).
//
//   reader, once started    1 byte    kReaderReady
//   request                 8 bytes   the most text the reply may hold, little-endian
//                           8 bytes   the most bytes the document may hold, little-endian
//                           with its first byte, one descriptor (SCM_RIGHTS): the
//                           document, open for reading
//   reply                   1 byte    a ReplyStatus
//                           8 bytes   m, little-endian
//                           m bytes   the text (Text), else the failure's reason
//
// The document goes as the descriptor the run opened, not as its bytes: the
// reader reads the very file the run decided on, even if its path is
// replaced meanwhile, and the run holds none of it while the reader works.
// The reader answers requests in turn until its input ends. Plain functions;
// thread-safe.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick::pdf_protocol {

// Sent once the reader's limits are in force and its libraries loaded: a
// reader that ends before it did could not start, which says nothing of a
// document.
inline constexpr uint8_t kReaderReady = 0x52;
inline constexpr size_t kRequestHeaderSize = 16;
inline constexpr size_t kReplyHeaderSize = 9;

// The reader's exit status after an allocation failed, answered or not.
inline constexpr int kExitOutOfMemory = 3;

enum class ReplyStatus : uint8_t {
  Text = 0,
  Unreadable = 1,   // poppler refused or failed on the document
  OutOfMemory = 2,  // an allocation failed: beyond the memory limit; the reader ends after it
  TooLarge = 3,     // the document or its text passes its bound
  NotRead = 4,      // reading the document's file failed: the system's doing, not the document's
};

inline void put_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline uint64_t get_u64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Marks `done` bytes of `pieces` as moved, from `first` on; `first` then
// names the first piece not wholly moved.
inline void consume(std::span<iovec> pieces, size_t& first, size_t done) {
  while (done > 0 && first < pieces.size()) {
    const size_t taken = std::min(done, pieces[first].iov_len);
    pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + taken;
    pieces[first].iov_len -= taken;
    done -= taken;
    if (pieces[first].iov_len == 0) ++first;
  }
}

}  // namespace tarnwick::pdf_protocol
