// File fingerprints: the short text by which the indexing job recognises an
// unchanged file without opening it, and the stamp value every document of a
// file carries.
//
// Fingerprint: "secs:nanos:size:folders", where secs and nanos are the
// last-write time since 1970-01-01 UTC (nanos a multiple of 100: the time is
// kept in 100-nanosecond ticks), size the byte size and folders the given
// folder texts joined by line feeds. Empty when the metadata cannot be read
// or the file was last written before 1970.
// Stamp value: the lossy path text, one NUL, the fingerprint.
//
// Pure functions over the file system; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The fingerprint of the file at `path` (links followed); never fails.
std::string file_fingerprint(const std::string& path, const std::vector<std::string>& folders);

// The fingerprint of a file last written `seconds` + `nanoseconds` after
// 1970-01-01 UTC with `size` bytes; empty when the time is before 1970.
std::string fingerprint_of(int64_t seconds, int64_t nanoseconds, uint64_t size,
                           const std::vector<std::string>& folders);

// The stamp value of `path` with `fingerprint`, or the empty text when the
// fingerprint is empty (such a file gets no stamp).
std::string file_stamp_value(std::string_view path, std::string_view fingerprint);

}  // namespace tarnwick
