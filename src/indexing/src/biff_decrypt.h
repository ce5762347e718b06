// Workbooks that Excel opens without asking: those encrypted with its
// default password "VelvetSweatshop", which it uses when a workbook has
// only a password to modify or a protected structure. The indexing of .xls
// files (xls_workbook.cpp) undoes their encryption before the records are
// read; a workbook that needs another password stays unreadable. Format
// page: docs/formats/xls.md.
//
// Layout of the FILEPASS record (002F) of the globals, the first record
// encrypted being the one after it:
//   BIFF5   u16 key, u16 verifier                     XOR obfuscation
//   BIFF8   u16 kind 0000, u16 key, u16 verifier      XOR obfuscation
//           u16 kind 0001, u16 major 0001, u16 minor 0001,
//               16 salt, 16 verifier, 16 verifier MD5  RC4
//           u16 kind 0001, u16 major 0002-0004, u16 minor 0002,
//               u32 flags, u32 header size, header {u32 flags, u32 extra,
//               u32 cipher 6801, u32 hash 8004, u32 key bits, ...},
//               u32 salt size 16, 16 salt, 16 verifier,
//               u32 hash size 20, 20 verifier SHA-1        RC4 CryptoAPI
// Record headers stay in the clear, and so do the whole of BOF, FILEPASS,
// INTERFACEHDR, USREXCL, FILELOCK, RRDINFO and RRDHEAD, and the sheet
// offset (first 4 bytes) of BOUNDSHEET. The cipher runs by stream position
// over the clear bytes too: RC4 is keyed afresh for every 1024 bytes of the
// stream; the XOR array is indexed by position plus the record's size.
// No shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick::detail {

inline constexpr std::string_view kExcelDefaultPassword = "VelvetSweatshop";

// Decrypts, in place, the records after the FILEPASS record of the BIFF5
// or BIFF8 globals that begin `stream`, with `password` (ASCII; XOR
// obfuscation takes 1 to 15 characters): true when it did, false (nothing
// touched) when the globals hold no FILEPASS or are not BIFF5 or BIFF8
// (for read_biff_globals to name). Failure "encrypted workbook" when the
// password does not open the workbook, "damaged workbook" when its
// FILEPASS is cut or of a kind Excel does not write, and one of the system
// when OpenSSL gives no MD5 or SHA-1.
ExtractResult<bool> decrypt_workbook_stream(std::span<uint8_t> stream,
                                            std::string_view password = kExcelDefaultPassword);

}  // namespace tarnwick::detail
