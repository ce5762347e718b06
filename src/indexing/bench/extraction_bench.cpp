// Throughput of the extraction steps that the indexing job spends its time
// in: HTML to text, the XML reader, ZIP entries, DOCX and XLSX packages,
// the tables and sheets of an .xls, chunk ranges.
#include <algorithm>
#include <span>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/xls_writer.h"
#include "../tests/zip_writer.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/indexing/docx_text.h"
#include "tarnwick/indexing/html_text.h"
#include "tarnwick/indexing/legacy_formats.h"
#include "tarnwick/indexing/spreadsheet.h"
#include "tarnwick/indexing/xml_pull_reader.h"
#include "tarnwick/indexing/zip_archive.h"

namespace tarnwick {
namespace {

std::string html_page(size_t bytes) {
  std::string out = "<html><body>\n";
  while (out.size() < bytes)
    out += "<p class=\"x\">The quick brown fox &amp; the lazy dog,\n  caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.</p>\n";
  return out + "</body></html>";
}

// A page as Word's "Save as HTML" writes one: metadata in conditional
// comments, a style sheet, and paragraphs whose attributes outweigh their
// text.
std::string word_saved_page(size_t bytes) {
  std::string out =
      "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><meta charset=\"utf-8\">\n"
      "<!--[if gte mso 9]><xml><o:DocumentProperties><o:Author>Jane Roe</o:Author><o:Pages>3</o:Pages>"
      "</o:DocumentProperties></xml><![endif]-->\n<style><!-- p.MsoNormal { margin: 0cm; font-size: 11.0pt; } "
      "@page WordSection1 { size: 595.3pt 841.9pt; } --></style></head><body lang=EN-GB "
      "style='word-wrap:break-word'>\n";
  while (out.size() < bytes)
    out +=
        "<p class=MsoNormal style='margin-bottom:0cm;line-height:normal'><span lang=EN-GB "
        "style='font-size:12.0pt;font-family:\"Times New Roman\",serif'>The tenant shall pay &pound;5000 "
        "<![if !supportLists]>(a)<![endif]> on the first day of each month<o:p></o:p></span></p>\n";
  return out + "</body></html>";
}

std::string word_body(size_t bytes) {
  std::string body;
  while (body.size() < bytes)
    body += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Lorem ipsum dolor sit "
            "amet</w:t></w:r><w:r><w:t xml:space=\"preserve\"> consectetur &amp; adipiscing </w:t></w:r></w:p>";
  return testing::word_document(body);
}

// `document` with the root Word writes: some thirty namespaces declared,
// its own among them, so that each name is looked up among all of them.
std::string with_word_root(std::string document) {
  std::string declarations;
  for (std::string_view prefix : {"wpc", "cx", "cx1", "cx2", "aink", "am3d", "o", "oel", "r", "m", "v", "wp14", "wp"})
    declarations += fmt::format(" xmlns:{0}=\"http://schemas.microsoft.com/office/{0}\"", prefix);
  declarations += " xmlns:w10=\"urn:schemas-microsoft-com:office:word\"";
  declarations += " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  for (std::string_view prefix :
       {"w14", "w15", "w16cex", "w16cid", "w16", "w16du", "w16sdtdh", "w16se", "wpg", "wpi", "wne", "wps"})
    declarations += fmt::format(" xmlns:{0}=\"http://schemas.microsoft.com/office/word/{0}\"", prefix);
  declarations += " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14 w15\"";
  const std::string_view root = "<w:document";
  const size_t at = document.find(root);
  const size_t end = document.find('>', at);
  return document.replace(at, end - at, std::string(root) + declarations);
}

void BM_HtmlToText(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::string html = state.range(1) == 0 ? html_page(bytes) : word_saved_page(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(html_to_text(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
// range(1): 0 a plain page, 1 a page saved by Word.
BENCHMARK(BM_HtmlToText)->Args({1 << 20, 0})->Args({1 << 20, 1});

size_t count_events(XmlPullReader& reader) {
  size_t events = 0;
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == XmlEventKind::End) return events;
    ++events;
  }
}

void BM_XmlPullReader(benchmark::State& state) {
  std::string xml = word_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    XmlPullReader reader(xml, true);
    benchmark::DoNotOptimize(count_events(reader));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_XmlPullReader)->Arg(1 << 20);

// A sheet part of inline strings and numbers that vary row by row, so that
// it deflates about as well as a real one (some 10:1), not like a repeat.
std::string sheet_xml(size_t bytes) {
  std::string out = "<worksheet><sheetData>";
  for (int r = 1; out.size() < bytes; ++r) {
    out += fmt::format(
        "<row r=\"{0}\"><c r=\"A{0}\" t=\"inlineStr\"><is><t>client {1} matter {2}</t></is></c>"
        "<c r=\"B{0}\"><v>{3}</v></c></row>",
        r, r * 7919 % 100003, r % 977, r * 1.25);
  }
  return out + "</sheetData></worksheet>";
}

// Reading one large deflated entry whole: the inflater and the growth of
// its output.
void BM_ZipReadEntry(benchmark::State& state) {
  std::string xml = sheet_xml(static_cast<size_t>(state.range(0)));
  std::string package = testing::make_zip({{"xl/worksheets/sheet1.xml", xml, testing::ZipMethod::Deflate}});
  auto archive = ZipArchive::open(package);
  for (auto _ : state) benchmark::DoNotOptimize(archive->read(archive->entries()[0]));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ZipReadEntry)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

// The same entry streamed in pieces of range(1) bytes, each dropped once
// read, as a parser of the pieces takes them.
void BM_ZipStreamEntry(benchmark::State& state) {
  std::string xml = sheet_xml(static_cast<size_t>(state.range(0)));
  std::string package = testing::make_zip({{"xl/worksheets/sheet1.xml", xml, testing::ZipMethod::Deflate}});
  auto archive = ZipArchive::open(package);
  const auto piece = static_cast<size_t>(state.range(1));
  std::string out;
  for (auto _ : state) {
    auto reader = archive->stream(archive->entries()[0]);
    for (;;) {
      out.clear();
      if (reader->read_more(out, piece).value_or(0) == 0) break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ZipStreamEntry)->Args({20 << 20, 4096})->Args({20 << 20, 64 << 10})->Unit(benchmark::kMillisecond);

// The same document pulled from a source, as a part is read while it
// inflates: the cost of the window over reading the whole input.
void BM_XmlPullReaderFromSource(benchmark::State& state) {
  std::string xml = word_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t at = 0;
    XmlSource source = [&](std::string& out, size_t max) -> ExtractResult<size_t> {
      const size_t n = std::min(max, xml.size() - at);
      out.append(xml, at, n);
      at += n;
      return n;
    };
    XmlPullReader reader(std::move(source), true, size_t{4} << 20);
    benchmark::DoNotOptimize(count_events(reader));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_XmlPullReaderFromSource)->Arg(1 << 20);

// range(2): 1 for the root Word writes, 0 for one that declares "w" alone.
void BM_ExtractDocx(benchmark::State& state) {
  auto method = static_cast<testing::ZipMethod>(state.range(1));
  std::string xml = word_body(static_cast<size_t>(state.range(0)));
  if (state.range(2) != 0) xml = with_word_root(std::move(xml));
  std::string package = testing::make_docx(xml, method);
  for (auto _ : state) benchmark::DoNotOptimize(extract_docx_bytes(package));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ExtractDocx)
    ->Args({1 << 20, static_cast<int>(testing::ZipMethod::Deflate), 0})
    ->Args({1 << 20, static_cast<int>(testing::ZipMethod::Zstd), 0})
    ->Args({1 << 20, static_cast<int>(testing::ZipMethod::Deflate), 1});

// A .docx whose root declares range(0) namespaces, Word's first, and whose
// body holds range(1) empty paragraphs under two prefixes in turn, Word's
// and one no element declares: each name is looked up among all of them.
void BM_ExtractDocxOfManyNamespaces(benchmark::State& state) {
  std::string xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  for (int64_t i = 0; i < state.range(0); ++i) fmt::format_to(std::back_inserter(xml), " xmlns:n{}=\"u\"", i);
  xml += "><w:body>";
  for (int64_t i = 0; i < state.range(1); ++i) xml += "<w:p/><x:p/>";
  xml += "</w:body></w:document>";
  const std::string package = testing::make_docx(xml);
  for (auto _ : state) benchmark::DoNotOptimize(extract_docx_bytes(package));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ExtractDocxOfManyNamespaces)
    ->Args({1'000, 100'000})
    ->Args({100'000, 100'000})
    ->Unit(benchmark::kMillisecond);

void BM_ExtractXlsx(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::string sheet = "<worksheet><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 1.5) +
             "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 100) + "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string strings = "<sst>";
  for (int i = 0; i < 100; ++i) strings += "<si><t>label " + std::to_string(i) + "</t></si>";
  strings += "</sst>";
  std::string package = testing::make_zip(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
       {"xl/worksheets/sheet1.xml", sheet},
       {"xl/sharedStrings.xml", strings}});
  for (auto _ : state) {
    auto workbook = read_xlsx_workbook(package);
    benchmark::DoNotOptimize(extract_workbook_text(**workbook));
  }
  state.SetItemsProcessed(state.iterations() * rows * 2);
}
BENCHMARK(BM_ExtractXlsx)->Arg(20000);

// Opening an .xls whose globals hold range(0) FORMAT records and range(1)
// XF records, each XF naming one of the formats: the kind of every XF's
// format is settled as the workbook opens.
void BM_OpenXlsOfManyFormats(benchmark::State& state) {
  const auto formats = static_cast<uint16_t>(state.range(0));
  const int64_t xfs = state.range(1);
  std::string globals;
  for (uint16_t i = 0; i < formats; ++i) globals += testing::biff_format(static_cast<uint16_t>(164 + i), "0.00");
  for (int64_t i = 0; i < xfs; ++i) globals += testing::biff_xf(static_cast<uint16_t>(164 + i % formats));
  const std::string file = testing::make_compound_file("Workbook", testing::biff_workbook(0x0600, globals, {}));
  const std::span bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  for (auto _ : state) benchmark::DoNotOptimize(read_xls_workbook(bytes));
  state.SetItemsProcessed(state.iterations() * xfs);
}
BENCHMARK(BM_OpenXlsOfManyFormats)->Args({4'000, 40'000})->Args({16'000, 160'000})->Unit(benchmark::kMillisecond);

// An .xls whose range(0) sheet entries all name the data of one sheet of
// range(1) blank cells; with range(2) each entry names a BOF of its own in
// a row of them before the cells, so that every entry's sheet holds all
// the later ones.
void BM_ExtractXlsOfManySheetEntries(benchmark::State& state) {
  std::string records;
  for (int64_t i = 0; i < state.range(1); ++i)
    records += testing::biff_blank(static_cast<uint16_t>(i / 256), static_cast<uint16_t>(i % 256));
  const std::string stream =
      testing::biff_workbook_of_one_sheet(static_cast<uint32_t>(state.range(0)), records, state.range(2) != 0);
  const std::string file = testing::make_compound_file("Workbook", stream);
  const std::span bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    auto workbook = read_xls_workbook(bytes);
    benchmark::DoNotOptimize(extract_workbook_text(**workbook));
  }
}
BENCHMARK(BM_ExtractXlsOfManySheetEntries)
    ->Args({20'000, 300'000, 0})
    ->Args({20'000, 300'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ChunkRanges(benchmark::State& state) {
  std::string text = html_page(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(chunk_ranges(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChunkRanges)->Arg(64 << 20);

}  // namespace
}  // namespace tarnwick
