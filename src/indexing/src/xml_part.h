// XmlPart: one XML part of a ZIP package (.docx, .xlsx) parsed as it
// inflates, so that a part far larger than what a reader may hold at once
// is read in a window of it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "tarnwick/indexing/extract_result.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"

namespace tarnwick::detail {

class XmlPart {
 public:
  // Opens the entry `name` of `archive` (which must outlive the part).
  // What the reader holds (its window, the names of open elements) is paid
  // from `budget` as it grows and given back when the part is gone; every
  // byte inflated is paid from `inflation`, never given back, so that parts
  // read again and again cannot keep a reader inflating for minutes. The
  // part fails as beyond the bound when either runs out.
  static ExtractResult<std::unique_ptr<XmlPart>> open(const ZipArchive& archive, std::string_view name,
                                                      bool trim_text, ExtractionBudget& budget,
                                                      ExtractionBudget& inflation);

  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;
  ~XmlPart() { budget_.give_back(held_); }

  XmlPullReader& reader() { return *reader_; }

 private:
  XmlPart(ZipEntryReader entry, ExtractionBudget& budget, ExtractionBudget& inflation)
      : entry_(std::move(entry)), budget_(budget), inflation_(inflation) {}

  ExtractResult<size_t> pull(std::string& out, size_t max);

  ZipEntryReader entry_;
  ExtractionBudget& budget_;
  ExtractionBudget& inflation_;
  uint64_t held_ = 0;  // paid from budget_
  std::optional<XmlPullReader> reader_;
};

}  // namespace tarnwick::detail
