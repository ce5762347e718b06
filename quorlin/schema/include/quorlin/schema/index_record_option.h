// IndexRecordOption: what the postings of an indexed text field record for
// each term. Read by the segment writer, the postings writers and readers.
//
// Plain enumeration; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorlin {

// Persisted by name ("basic", "freq", "position"); the values never change.
enum class IndexRecordOption : uint8_t {
  Basic = 0,                  // document ids only
  WithFreqs = 1,              // document ids and term frequencies
  WithFreqsAndPositions = 2,  // ... and token positions
};

constexpr bool has_freq(IndexRecordOption option) { return option != IndexRecordOption::Basic; }
constexpr bool has_positions(IndexRecordOption option) { return option == IndexRecordOption::WithFreqsAndPositions; }

// The diagnostic form: "Basic", "WithFreqs" or "WithFreqsAndPositions".
std::string_view debug_name(IndexRecordOption option);

}  // namespace quorlin
