// Small segments written by hand with the format writers, for the reader
// tests: every component can be left out or replaced by chosen bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/index/segment.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"

namespace quorlin::test {

// Fields: body (positions), tag (doc ids only), plain (not indexed), count
// (indexed u64), title (frequencies; never written).
struct TestFields {
  Field body{0};
  Field tag{1};
  Field plain{2};
  Field count{3};
  Field title{4};
};
inline constexpr TestFields kFields;

Schema test_schema();
// A new index over a RamDirectory.
Index make_index();

// Term -> documents of one field; every occurrence has frequency 1 at
// position 0 where the field keeps them.
using FieldPostings = std::map<std::string, std::vector<DocId>>;

struct SegmentSpec {
  uint32_t max_doc = 10;
  std::map<Field, FieldPostings> postings{
      {kFields.body, {{"apple", {0, 3, 7}}, {"pear", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
      {kFields.tag, {{"red", {2, 9}}}},
  };
  uint64_t body_tokens = 12;
  std::optional<std::set<DocId>> deleted;  // with a ".del" and a delete record
  Opstamp delete_opstamp = 5;
  bool write_positions = true;
  std::set<SegmentComponent> skip;  // components not written
};

// Writes every component of `spec` into a new segment of `index` and
// returns the segment with its final meta.
Segment write_segment(const Index& index, const SegmentSpec& spec);

// Writes `bytes` as the whole body of a component of `segment`.
void write_component(const Segment& segment, SegmentComponent component, std::span<const uint8_t> bytes);
// A composite component whose sub-files are the given bytes per field id.
void write_composite(const Segment& segment, SegmentComponent component,
                     const std::map<uint32_t, std::vector<uint8_t>>& sub_files);

}  // namespace quorlin::test
