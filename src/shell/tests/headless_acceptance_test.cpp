// Whole-program checks of indexing and search: real documents of every
// format in temporary folders, driven through the headless mode one request
// per process, so that no search is superseded by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../indexing/tests/zip_writer.h"
#include "headless_run.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessRun;
using headless::run_headless;
using headless::run_headless_fed;

// The defaulted equality lets whole vectors of hits be compared with EXPECT_EQ.
struct Hit {
  std::string file_name;
  std::string snippet;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// GoogleTest calls this to print a hit in a failure message as "name: snippet".
void PrintTo(const Hit& hit, std::ostream* out) { *out << hit.file_name << ": " << hit.snippet; }

// Opening in binary mode writes the bytes without newline translation, and replaces any existing
// file.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A workbook of one sheet whose cells are inline texts and numbers.
std::string make_xlsx(const std::string& sheet_data) {
  using testing::ZipMethod;
  // The workbook names sheet S with relation rId1, the relations file points rId1 at
  // worksheets/s.xml, and that sheet wraps the given row XML; all three parts are deflated.
  return testing::make_zip(
      {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)",
        ZipMethod::Deflate},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="http://x/worksheet" Target="worksheets/s.xml"/></Relationships>)",
        ZipMethod::Deflate},
       {"xl/worksheets/s.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>",
        ZipMethod::Deflate}});
}

class Acceptance : public ::testing::Test {
 protected:
  // Returns the path in canonical form, with symbolic links resolved, because the tests compare
  // this text verbatim against reply contents.
  std::string folder(const std::string& name) {
    fs::create_directories(dir_.join(name));
    return fs::canonical(dir_.join(name)).string();
  }
  // Sends one request as id 1 to a fresh process over the same data folder.
  HeadlessRun ask(const std::string& cmd, const std::string& args) {
    return run_headless(dir_.path(), env(), {fmt::format(R"({{"id":1,"cmd":"{}","args":{}}})", cmd, args)});
  }
  HeadlessRun add_folder(const std::string& path) { return ask("add_folder", fmt::format(R"({{"path":"{}"}})", path)); }

  // Points the program's data directory into the test's temporary folder, so the index and the
  // folder list persist between the separate processes of one test and nowhere else.
  std::string env() const { return fmt::format("XDG_DATA_HOME='{}'", dir_.join("data")); }

  quorlin::TempFolder dir_;
};

// Builds the exact expected reply text, key order included, with "cancelled" fixed at false.
// Folders are joined by "," between quotes, so {"/a","/b"} gives ["/a","/b"].
std::string summary_reply(uint64_t indexed, uint64_t removed, uint64_t skipped, uint64_t unchanged, uint64_t total,
                          const std::vector<std::string>& folders) {
  return fmt::format(
      R"({{"id":1,"ok":{{"indexed":{},"removed":{},"skipped":{},"unchanged":{},"cancelled":false,"total":{},"folders":["{}"]}}}})",
      indexed, removed, skipped, unchanged, total, fmt::join(folders, R"(",")"));
}

// The hits of a search reply, or the failure text as the only hit's snippet.
std::vector<Hit> hits_of(const HeadlessRun& run, uint64_t id = 1) {
  // A missing reply becomes a single "<no reply>" hit that carries standard error, so the failing
  // expectation shows why.
  std::vector<Hit> hits;
  auto it = run.replies.find(id);
  if (it == run.replies.end()) return {{"<no reply>", run.stderr_text}};
  auto reply = quorlin::parse_json(it->second);
  // An error reply becomes one "<err>" hit, which lets error texts be checked like snippets.
  if (const auto* err = reply->find("err")) return {{"<err>", err->as_string()}};
  for (const auto& hit : reply->find("ok")->elements())
    hits.push_back({hit.find("file_name")->as_string(), hit.find("snippet")->as_string()});
  return hits;
}

std::vector<std::string> names_of(const std::vector<Hit>& hits) {
  std::vector<std::string> names;
  for (const Hit& hit : hits) names.push_back(hit.file_name);
  return names;
}

// The query is inserted as raw JSON, so callers pass it already quoted. fmt prints the bool as
// true or false.
std::string search_args(const std::string& query_json, bool exact, const std::vector<std::string>& folders) {
  return fmt::format(R"({{"query":{},"exact":{},"folders":["{}"],"limit":10}})", query_json, exact,
                     fmt::join(folders, R"(",")"));
}

// Of the seven files, five index, broken.docx is skipped, and the PNG is left out of the total
// entirely, which makes the total 6.
TEST_F(Acceptance, IndexingCountsNewUnchangedEditedAndRemovedFiles) {
  const std::string docs = folder("docs");
  write(docs + "/notes.txt", "The defendant signed the lease in March.\n");
  write(docs + "/plan.md", "# Plan\n\nThe tenant pays rent monthly.\n");
  write(docs + "/page.html", "<html><body><p>Courtroom &amp; hearing</p><script>var hidden;</script></body></html>");
  write(docs + "/memo.docx",
        testing::make_docx(testing::word_document("<w:p><w:r><w:t>Settlement memorandum</w:t></w:r></w:p>")));
  write(docs + "/ledger.xlsx", make_xlsx(R"(<row><c t="inlineStr"><is><t>invoice</t></is></c><c><v>42</v></c></row>)"));
  write(docs + "/broken.docx", "not a zip archive");
  write(docs + "/image.png", "not indexed");

  HeadlessRun added = add_folder(docs);
  EXPECT_EQ(added.replies[1], summary_reply(5, 0, 1, 0, 6, {docs})) << added.stderr_text;
  // The skipped file is reported on standard error with its full path.
  EXPECT_NE(added.stderr_text.find("[tarnwick] skipped unreadable file " + docs + "/broken.docx\n"), std::string::npos)
      << added.stderr_text;
  // Six files give one progress event, after the last of them.
  std::vector<std::string> progress;
  // Only progress events are kept; the other events are ignored.
  for (const std::string& event : added.events)
    if (event.starts_with(R"({"event":"index-progress")")) progress.push_back(event);
  ASSERT_EQ(progress.size(), 1u) << fmt::format("{}", fmt::join(added.events, "\n"));
  // Only the prefix up to the folder is compared, because which file came last is not fixed.
  EXPECT_TRUE(progress[0].starts_with(fmt::format(
      R"({{"event":"index-progress","payload":{{"indexed":5,"skipped":1,"unchanged":0,"total":6,"current_path":"{}/)",
      docs)))
      << progress[0];

  // Each format's own words reached the index; the HTML tags did not.
  const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
      {"signed", {"notes.txt"}}, {"monthly", {"plan.md"}},     {"courtroom", {"page.html"}},
      {"memorandum", {"memo.docx"}}, {"invoice", {"ledger.xlsx"}}, {"script", {}},
  };
  // Quoting the word makes it a JSON string. "script" must find nothing, which shows that text
  // inside script elements is not indexed.
  for (const auto& [word, files] : words)
    EXPECT_EQ(names_of(hits_of(ask("search_documents", search_args('"' + word + '"', false, {docs})))), files) << word;

  // On a second run the earlier skipped file counts as unchanged too, giving 6 unchanged.
  EXPECT_EQ(ask("reindex_folders", "{}").replies[1], summary_reply(0, 0, 0, 6, 6, {docs}));

  fs::remove(docs + "/notes.txt");
  write(docs + "/plan.md", "# Plan\n\nThe tenant pays rent quarterly now.\n");
  // Removing notes.txt and editing plan.md gives 1 indexed (plan.md), 1 removed (notes.txt), and 4
  // unchanged of 5.
  EXPECT_EQ(ask("reindex_folders", "{}").replies[1], summary_reply(1, 1, 0, 4, 5, {docs}));
  // A further run finds all 5 unchanged, which shows the edit was recorded.
  EXPECT_EQ(ask("reindex_folders", "{}").replies[1], summary_reply(0, 0, 0, 5, 5, {docs}));
  for (const auto& [word, files] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"signed", {}}, {"monthly", {}}, {"quarterly", {"plan.md"}}})
    EXPECT_EQ(names_of(hits_of(ask("search_documents", search_args('"' + word + '"', false, {docs})))), files) << word;
}

// Reads one numeric field of the "ok" object, and assumes the reply parses and has it.
uint64_t count(const std::string& reply, const char* key) {
  return quorlin::parse_json(reply)->find("ok")->find(key)->as_u64();
}

TEST_F(Acceptance, CancelEndsTheRunWithItsWorkKeptAndTheNextRunFinishesIt) {
  const std::string docs = folder("many");
  // 500 files make the job long enough for the cancel to land before it finishes.
  constexpr uint64_t kFiles = 500;
  for (uint64_t i = 0; i < kFiles; ++i) write(fmt::format("{}/f{}.txt", docs, i), fmt::format("entry {}\n", i));
  std::ofstream(dir_.join("in.jsonl")) << fmt::format(R"({{"id":1,"cmd":"add_folder","args":{{"path":"{}"}}}})", docs)
                                       << "\n";
  // The wait loop below greps out.jsonl for work-started. Removing any earlier copy keeps it from
  // passing before this run's job has started. After 400 tries of 0.05 s, about 20 s, the cancel
  // is sent anyway.
  fs::remove(dir_.join("out.jsonl"));
  // The cancel goes in only once the job has announced itself.
  HeadlessRun cancelled = run_headless_fed(
      dir_.path(), env(),
      "cat in.jsonl; for i in $(seq 400); do grep -qs work-started out.jsonl && break; sleep 0.05; done; "
      R"(echo '{"id":2,"cmd":"cancel_work","args":{}}')");
  const std::string& reply = cancelled.replies[1];
  // An assertion, since the counts below mean nothing if the run was not cancelled.
  ASSERT_NE(reply.find(R"("cancelled":true)"), std::string::npos) << reply << cancelled.stderr_text;
  EXPECT_EQ(cancelled.replies[2], R"({"id":2,"ok":null})");
  const uint64_t done = count(reply, "indexed");
  EXPECT_LT(done, kFiles);
  EXPECT_EQ(count(reply, "total"), kFiles);
  // The folder stays registered after a cancel.
  EXPECT_EQ(headless::read_file(dir_.join("data/com.tarnwick.app/indexed-folders.json")),
            fmt::format("[\n  \"{}\"\n]", docs));

  // The next run indexes only the rest and finds the finished files unchanged; for 120 done, that
  // is 380 indexed and 120 unchanged.
  EXPECT_EQ(ask("reindex_folders", "{}").replies[1], summary_reply(kFiles - done, 0, 0, done, kFiles, {docs}));
}

TEST_F(Acceptance, SearchFindsRanksAndMarksDocuments) {
  const std::string cases = folder("cases");
  const std::string other = folder("other");
  write(cases + "/notes.txt", "The defendant signed. The defendant paid. The defendant left.\n");
  // Matching in the file name as well as in the text ranks first.
  write(cases + "/defendant-hearing.html",
        "<p>A long hearing about many matters, where the defendant appeared once among other people, places and "
        "things.</p>");
  write(cases + "/contract.md", "Breach of\ncontract is alleged & denied.\n");
  write(cases + "/quote.txt", "He said \"stop\" twice.\n");
  // Word writes &, < and > as references, which are part of the text.
  write(cases + "/firm.docx", testing::make_docx(testing::word_document(
                                  "<w:p><w:r><w:t>BRANDT &amp; OKAFOR LLP for AT&amp;T</w:t></w:r></w:p>")));
  // Two chunks that both hold the word, so the file has two chunk documents that match.
  std::string big = "zeppelin ";
  while (big.size() < (1u << 20) + 200000) big += "filler words of the ledger entry\n";
  // The filler loop grows the text past 1,248,576 bytes, so the two "zeppelin" occurrences at its
  // start and end fall in different chunks. The expectation of a single "big.txt" hit checks that
  // the file is listed once.
  write(cases + "/big.txt", big + "zeppelin again\n");
  write(other + "/elsewhere.txt", "The defendant elsewhere.\n");
  // Word splits a paragraph into runs wherever formatting or a spelling mark
  // changes, often inside a word.
  write(other + "/engagement.docx",
        testing::make_docx(testing::word_document(
            "<w:p><w:r><w:t xml:space=\"preserve\">Brandt &amp; Oka</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
            "<w:t>for LLP</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">Mutual indem</w:t></w:r>"
            "<w:proofErr w:type=\"spellStart\"/><w:r><w:t>nification</w:t></w:r></w:p>")));
  // The other folder is added first, so it is the first in the folder list.
  ASSERT_EQ(add_folder(other).replies[1], summary_reply(2, 0, 0, 0, 2, {other}));
  // The run covers every registered folder: the first one's files are unchanged.
  ASSERT_EQ(add_folder(cases).replies[1], summary_reply(6, 0, 0, 2, 8, {other, cases}));

  // first_snippet_part is checked as a substring of the first hit's snippet only. An empty part
  // always matches, since find("") returns 0.
  struct Case {
    const char* label;
    std::string args;
    std::vector<std::string> files;
    std::string first_snippet_part;
  };
  // "ranked" expects the file-name match before notes.txt, even though notes.txt holds the word
  // three times. The line-break passage sends \r\n and matches text split by \n, with the snippet
  // showing one space. Snippets escape & as &amp;. The keyword-free query yields an error, whose
  // text is checked through the "<err>" hit's snippet.
  const std::vector<Case> table = {
      {"ranked", search_args(R"("defendant")", false, {cases}), {"defendant-hearing.html", "notes.txt"},
       "where the <mark>defendant</mark> appeared"},
      {"one typing error", search_args(R"("defendnat")", false, {cases}), {"defendant-hearing.html", "notes.txt"},
       "<mark>defendant</mark>"},
      {"other folder only", search_args(R"("defendant")", false, {other}), {"elsewhere.txt"},
       "The <mark>defendant</mark> elsewhere"},
      {"chunked file once", search_args(R"("zeppelin")", false, {cases}), {"big.txt"}, "<mark>zeppelin</mark>"},
      {"passage over a line break", search_args(R"("Breach of\r\ncontract")", true, {cases}), {"contract.md"},
       "<mark>Breach of contract</mark> is alleged &amp; denied."},
      {"quote in exact mode", search_args(R"("\"stop\"")", true, {cases}), {"quote.txt"},
       "He said <mark>\"stop\"</mark> twice."},
      // Only the quote clause matches here, so no body word is marked.
      {"quote in keyword mode", search_args(R"("\\\"")", false, {cases, other}), {"quote.txt"}, ""},
      {"no keyword", search_args(R"("!!! ?")", false, {cases}), {"<err>"}, "Enter a keyword to search."},
      {"ampersand of a Word document", search_args(R"("BRANDT & OKAFOR")", true, {cases}), {"firm.docx"},
       "<mark>BRANDT &amp; OKAFOR</mark> LLP for AT&amp;T"},
      {"a word split into runs", search_args(R"("okafor")", false, {other}), {"engagement.docx"},
       "Brandt &amp; <mark>Okafor</mark> LLP"},
      {"a passage over runs", search_args(R"("Brandt & Okafor LLP")", true, {cases, other}), {"engagement.docx"},
       "<mark>Brandt &amp; Okafor LLP</mark>"},
      {"last word of a paragraph", search_args(R"("llp")", false, {other}), {"engagement.docx"},
       "<mark>LLP</mark>"},
      {"first word of the next", search_args(R"("mutual")", false, {other}), {"engagement.docx"},
       "<mark>Mutual</mark>"},
      {"a word split by a spelling mark", search_args(R"("indemnification")", false, {other}),
       {"engagement.docx"}, "<mark>indemnification</mark>"},
      {"a passage over paragraphs", search_args(R"("LLP\nMutual indemnification")", true, {other}),
       {"engagement.docx"}, "<mark>LLP Mutual indemnification</mark>"},
  };
  // Each case runs as its own process, so no search replaces another.
  for (const Case& c : table) {
    std::vector<Hit> hits = hits_of(ask("search_documents", c.args));
    EXPECT_EQ(names_of(hits), c.files) << c.label;
    // The snippet is checked only when there is a first hit.
    if (!hits.empty()) {
      EXPECT_NE(hits[0].snippet.find(c.first_snippet_part), std::string::npos) << c.label << ": " << hits[0].snippet;
    }
  }
}

// Damages every file of one kind in the index folder: `flip` inverts the
// byte a third of the way in, otherwise the file is cut to half its length.
void damage_files(const fs::path& index, const std::string& extension, bool flip) {
  // Dot files and names not ending in the extension are left alone. For a 30-byte file, flipping
  // inverts byte 10, and cutting leaves 15 bytes.
  for (const auto& entry : fs::directory_iterator(index)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(extension) || name.starts_with(".")) continue;
    std::string bytes = headless::read_file(entry.path());
    if (flip) bytes[bytes.size() / 3] = static_cast<char>(~bytes[bytes.size() / 3]);
    else bytes.resize(bytes.size() / 2);
    write(entry.path(), bytes);
  }
}

// Whatever the damage, a search, a re-index and a search again in one
// session end with the index finding what it found before.
TEST_F(Acceptance, ADamagedIndexHeals) {
  const std::string docs = folder("docs");
  write(docs + "/lease.txt", "The tenant signed the lease.\n");
  write(docs + "/memo.txt", "A memo about the lease and the deposit.\n");
  write(docs + "/plan.txt", "Draft plan.\n");
  // All three files are new on the first run.
  ASSERT_EQ(add_folder(docs).replies[1], summary_reply(3, 0, 0, 0, 3, {docs}));
  // A changed file deletes a document of the first segment: it gets a ".del" file.
  write(docs + "/plan.txt", "Final plan of the lease.\n");
  ASSERT_EQ(ask("reindex_folders", "{}").replies[1], summary_reply(1, 0, 0, 2, 3, {docs}));
  // Builds the search request as a JSON line with the given id, so it can sit among other requests
  // in one session.
  auto search = [&](int id) {
    return fmt::format(R"({{"id":{},"cmd":"search_documents","args":{}}})", id,
                       search_args(R"("lease")", false, {docs}));
  };
  // Sorted by file name, so a different ranking after repair does not count as a difference.
  auto sorted = [](std::vector<Hit> hits) {
    std::ranges::sort(hits, {}, &Hit::file_name);
    return hits;
  };
  // All three files mention "lease", so the healthy index finds each of them.
  const std::vector<Hit> expected = sorted(hits_of(ask("search_documents", search_args(R"("lease")", false, {docs}))));
  ASSERT_EQ(names_of(expected), (std::vector<std::string>{"lease.txt", "memo.txt", "plan.txt"}));

  const fs::path data = dir_.join("data");
  const fs::path pristine = dir_.join("pristine");
  // The healthy data folder is saved once, and each case below starts from a fresh copy of it.
  fs::copy(data, pristine, fs::copy_options::recursive);
  const fs::path index = data / "com.tarnwick.app" / "quorlin-index";
  struct Case {
    std::string name;
    std::function<void()> harm;
  };
  std::vector<Case> cases;
  // Seven extensions, each flipped and cut, give 14 cases; four damages to meta.json and the
  // segment files follow.
  for (const char* extension : {".idx", ".pos", ".term", ".store", ".fieldnorm", ".fast", ".del"}) {
    for (bool flip : {true, false}) {
      // `extension` and `flip` are captured by value because the loop variables change. `index` is
      // captured by reference and outlives the cases.
      cases.push_back({fmt::format("{} {}", extension, flip ? "flipped" : "cut"),
                       [&index, extension, flip] { damage_files(index, extension, flip); }});
    }
  }
  cases.push_back({"meta.json deleted", [&] { fs::remove(index / "meta.json"); }});
  // Keeps only the first 40 characters of meta.json.
  cases.push_back({"meta.json cut", [&] { write(index / "meta.json", headless::read_file(index / "meta.json").substr(0, 40)); }});
  // Every number after "max_doc": is replaced by 0; "max_doc": 3, becomes "max_doc": 0,.
  cases.push_back({"max_doc 0", [&] {
                     std::string meta = headless::read_file(index / "meta.json");
                     for (size_t at = meta.find("\"max_doc\": "); at != std::string::npos;
                          at = meta.find("\"max_doc\": ", at + 1)) {
                       // 11 is the length of the searched text, so `digits` is where the number
                       // begins.
                       const size_t digits = at + 11;
                       // std::min covers a number that runs to the end of the file, where
                       // find_first_not_of returns npos.
                       const size_t end = std::min(meta.find_first_not_of("0123456789", digits), meta.size());
                       meta = fmt::format("{}0{}", std::string_view(meta).substr(0, digits),
                                          std::string_view(meta).substr(end));
                     }
                     write(index / "meta.json", meta);
                   }});
  // Removes everything in the index folder except meta.json and dot files.
  cases.push_back({"segment files gone", [&] {
                     for (const auto& entry : fs::directory_iterator(index)) {
                       const std::string name = entry.path().filename().string();
                       if (!name.starts_with(".") && name != "meta.json") fs::remove(entry.path());
                     }
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::copy(pristine, data, fs::copy_options::recursive);
    c.harm();
    // Sends the four requests to one process, so the repair and both searches happen in one
    // session.
    HeadlessRun run = headless::run_in_turn(
        dir_.path(), env(),
        {search(1), R"({"id":2,"cmd":"reindex_folders","args":{}})", search(3),
         R"({"id":4,"cmd":"list_folders","args":{}})"});
    // Only the form of a successful reply is checked, because the counts depend on what was
    // damaged.
    EXPECT_TRUE(run.replies[2].starts_with(R"({"id":2,"ok":{)")) << run.replies[2] << run.stderr_text;
    // The first search's result is not checked. The search after the re-index must match the
    // healthy one.
    EXPECT_EQ(sorted(hits_of(run, 3)), expected) << run.stderr_text;
    // After the re-index the folder is no longer marked as needing one.
    EXPECT_EQ(run.replies[4], fmt::format(R"({{"id":4,"ok":{{"folders":["{}"],"needs_reindex":false}}}})", docs));
  }
}

}  // namespace
}  // namespace tarnwick
