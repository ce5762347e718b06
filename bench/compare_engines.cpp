// Engines side by side: quorlin, Xapian and SQLite FTS5 index the same
// documents on one thread (one body field, positions on, text stored, and the
// file's path stored beside it), then answer the same top-10 queries, once
// with the hits alone and once fetching each hit's stored path, as a search
// that shows its results does. Prints one Markdown table: each figure as
// ours, the peer's and the ratio, with the summed hit counts per query kind so
// that equal work is visible.
//
//   tarnwick_compare_engines <corpus folder> <work folder> [queries per kind] [timed runs per query]
// Environment: TARNWICK_BENCH_BUDGET_MIB, the writer's budget (default 32);
// TARNWICK_BENCH_ONLY=quorlin to measure our engine alone (for a profiler).
//
// A peer that was not found at build time is left out of the table.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <stdexcept>

#include "compare_corpus.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/schema/text_options.h"

#ifdef TARNWICK_HAVE_XAPIAN
#include <xapian.h>
#endif
#ifdef TARNWICK_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace tarnwick::bench {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// Engine failures end the run: a benchmark that measured half the work is worse than none.
class EngineFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unwraps a quorlin result or throws EngineFailure naming the step, as in "commit: " followed by
// the library's error text. For Result<void> the if constexpr drops the return, so the same helper
// checks calls that yield nothing.
template <class T>
T must(quorlin::Result<T> result, const char* what) {
  if (!result) throw EngineFailure(fmt::format("{}: {}", what, result.error().to_string()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The interface each engine implements. run calls build several times into fresh folders, then
// open once on the last build, then count and top10 many times, so open reads what it needs from
// the folder rather than from state left by build.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string name() const = 0;
  // Builds and commits the index of `docs` in `folder` (a fresh path).
  virtual void build(const std::vector<CorpusDoc>& docs, const std::string& folder) = 0;
  // Opens the committed index for searching.
  virtual void open(const std::string& folder) = 0;
  // The best 10 documents; returns how many came back. With `fetch`, the
  // stored path of each is read too (an empty one is a failure).
  virtual size_t top10(const QuerySpec& query, bool fetch) = 0;
  // Every matching document, counted.
  virtual uint64_t count(const QuerySpec& query) = 0;
};

// Our engine: one writer thread with merging off, and a top-10 gathered by hand across segments
// with a score threshold passed to the weight.
class QuorlinEngine final : public Engine {
 public:
  explicit QuorlinEngine(uint64_t budget_mib) : budget_mib_(budget_mib) {}
  std::string name() const override { return "quorlin"; }

  void build(const std::vector<CorpusDoc>& docs, const std::string& folder) override {
    quorlin::SchemaBuilder builder;
    // Stored in the order of the application's chunk documents: path, then body.
    path_ = builder.add_text_field("path", quorlin::RAW_STRING_PRESET.with_stored());
    body_ = builder.add_text_field("body", quorlin::FULL_TEXT_PRESET.with_stored());
    std::filesystem::create_directories(folder);
    auto index = must(quorlin::Index::create_in_dir(folder, std::move(builder).build()), "create the index");
    // One indexing thread and a budget shifted from MiB to bytes: the default 32 << 20 is 33554432
    // bytes.
    auto writer = must(quorlin::IndexWriter::create(index, 1, budget_mib_ << 20), "create the writer");
    // With no merges, the segment count reported at the end is exactly what the writer flushed
    // within its budget.
    writer.set_merge_policy(std::make_unique<quorlin::NoMergePolicy>());
    for (const CorpusDoc& doc : docs) {
      quorlin::Document document;
      document.add_text(path_, doc.path);
      document.add_text(body_, doc.text);
      must(writer.add_document(std::move(document)), "add a document");
    }
    must(writer.commit(), "commit");
    // wait_merging_threads takes the writer by value, so the writer does not outlive build and its
    // wait falls inside the time build_index measures.
    must(quorlin::IndexWriter::wait_merging_threads(std::move(writer)), "close the writer");
  }

  void open(const std::string& folder) override {
    index_ = must(quorlin::Index::open_in_dir(folder), "open the index");
    // The fields are looked up by name in the opened schema instead of reusing the ones set by
    // build, so open works on any committed index with these two field names.
    body_ = must(index_->schema().get_field("body"), "find the body field");
    path_ = must(index_->schema().get_field("path"), "find the path field");
    searcher_ = must(quorlin::IndexReader::open(*index_), "open the reader").searcher();
  }

  size_t top10(const QuerySpec& spec, bool fetch) override {
    const auto query = make_query(spec);
    const auto weight = must(query->weight(quorlin::ScoringMode::enabled(*searcher_)), "build the weight");
    using Entry = std::pair<quorlin::Score, uint64_t>;
    // A min-heap on score: its top is the weakest kept hit, the one dropped when an eleventh
    // arrives and the bar any new hit must beat.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    for (uint32_t ord = 0; ord < searcher_->segment_readers().size(); ++ord) {
      // The heap carries over between segments, so once ten hits are held the tenth score is the
      // starting threshold of the next segment; until then -1 lets every match through.
      const quorlin::Score start = heap.size() == 10 ? heap.top().first : -1.0f;
      must(weight->for_each_pruning(start, searcher_->segment_reader(ord),
                                    [&](quorlin::DocId doc, quorlin::Score score) {
                                      // A hit is addressed by segment ordinal in the high 32 bits
                                      // and doc id in the low 32: segment 2, doc 7 gives (2 << 32)
                                      // | 7 = 8589934599.
                                      heap.emplace(score, (uint64_t{ord} << 32) | doc);
                                      if (heap.size() > 10) heap.pop();
                                      // The current tenth score goes back to for_each_pruning as
                                      // the threshold for the rest of the segment, -1 while fewer
                                      // than ten hits are held.
                                      return heap.size() == 10 ? heap.top().first : -1.0f;
                                    }),
           "search");
    }
    // Taken before the fetch loop, which empties the heap when fetch is on.
    const size_t hits = heap.size();
    const quorlin::Field wanted[] = {path_};
    // Hits are read weakest first as the heap pops; the order does not matter since only the
    // path's presence is checked.
    for (; fetch && !heap.empty(); heap.pop()) {
      const uint64_t address = heap.top().second;
      // The address is split back into segment ordinal and doc id, and only the path field is
      // asked for, so the body text is not requested.
      const quorlin::Document doc = must(
          searcher_->doc_fields({static_cast<uint32_t>(address >> 32), static_cast<quorlin::DocId>(address)}, wanted),
          "fetch a path");
      // A document with no returned field, or whose value gives a null as_str(), counts as a hit
      // without a path.
      const std::string* path = doc.is_empty() ? nullptr : doc.field_values()[0].value.as_str();
      if (path == nullptr || path->empty()) throw EngineFailure("a hit without its path");
    }
    return hits;
  }

  // Counts every match of the same query tree that top10 scores, so the summed hits in the table
  // follow the same matching rules.
  uint64_t count(const QuerySpec& spec) override { return must(make_query(spec)->count(*searcher_), "count"); }

  // Read once after all measuring; with merging off this is the number of segments the writer
  // produced.
  size_t num_segments() const { return searcher_->segment_readers().size(); }

 private:
  // One TermQuery per term on body, with frequencies recorded. And kinds become an intersection,
  // Or kinds a union, and every other kind is its first term alone: Or2 {"cat", "dog"} becomes
  // union_of two term queries, TermMid {"cat"} the single term query.
  std::unique_ptr<quorlin::Query> make_query(const QuerySpec& spec) const {
    std::vector<std::unique_ptr<quorlin::Query>> terms;
    for (const std::string& term : spec.terms) {
      terms.push_back(std::make_unique<quorlin::TermQuery>(quorlin::Term::from_field_text(body_, term),
                                                           quorlin::IndexRecordOption::WithFreqs));
    }
    switch (spec.kind) {
      case QueryKind::And2:
      case QueryKind::And3:
        return std::make_unique<quorlin::BooleanQuery>(quorlin::BooleanQuery::intersection(std::move(terms)));
      case QueryKind::Or2:
      case QueryKind::Or3:
        return std::make_unique<quorlin::BooleanQuery>(quorlin::BooleanQuery::union_of(std::move(terms)));
      default:
        return std::move(terms.front());
    }
  }

  // Writer budget in MiB, from TARNWICK_BENCH_BUDGET_MIB or 32.
  uint64_t budget_mib_;
  quorlin::Field path_{0};
  quorlin::Field body_{0};
  std::optional<quorlin::Index> index_;
  // Set by open; top10, count and num_segments need open to have run first.
  std::shared_ptr<const quorlin::Searcher> searcher_;
};

#ifdef TARNWICK_HAVE_XAPIAN
// Xapian peer: the path is the document data, the body sits in a value slot and is indexed with a
// default TermGenerator.
class XapianEngine final : public Engine {
 public:
  std::string name() const override { return "Xapian"; }

  void build(const std::vector<CorpusDoc>& docs, const std::string& folder) override {
    // build_index has already removed the folder, so the overwrite flag only matters when this
    // class is used on its own.
    Xapian::WritableDatabase db(folder, Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator generator;
    for (const CorpusDoc& doc : docs) {
      // The path is the document's data, what a hit list reads; the text is
      // stored in a value slot of its own, so that reading a hit's path never
      // reads its text.
      Xapian::Document document;
      document.set_data(doc.path);
      document.add_value(kTextSlot, doc.text);
      generator.set_document(document);
      generator.index_text(doc.text);
      db.add_document(document);
    }
    // Commit then close, so everything is on disk before build returns and the folder is measured
    // and reopened read-only.
    db.commit();
    db.close();
  }

  void open(const std::string& folder) override { db_ = Xapian::Database(folder); }

  size_t top10(const QuerySpec& spec, bool fetch) override {
    Xapian::Enquire enquire(db_);
    enquire.set_query(make_query(spec));
    // At most ten hits, ranked by Xapian's default weighting.
    const Xapian::MSet mset = enquire.get_mset(0, 10);
    // get_document reads each hit's stored data; an empty path throws.
    for (auto it = mset.begin(); fetch && it != mset.end(); ++it) {
      if (it.get_document().get_data().empty()) throw EngineFailure("a hit without its path");
    }
    return mset.size();
  }

  uint64_t count(const QuerySpec& spec) override {
    Xapian::Enquire enquire(db_);
    enquire.set_query(make_query(spec));
    // Checking every document makes the estimate exact.
    return enquire.get_mset(0, 0, db_.get_doccount()).get_matches_estimated();
  }

 private:
  // Same shape as the quorlin query: And kinds OP_AND, Or kinds OP_OR, every other kind its first
  // term alone.
  static Xapian::Query make_query(const QuerySpec& spec) {
    const bool is_and = spec.kind == QueryKind::And2 || spec.kind == QueryKind::And3;
    const bool is_or = spec.kind == QueryKind::Or2 || spec.kind == QueryKind::Or3;
    if (!is_and && !is_or) return Xapian::Query(spec.terms.front());
    return Xapian::Query(is_and ? Xapian::Query::OP_AND : Xapian::Query::OP_OR, spec.terms.begin(),
                         spec.terms.end());
  }

  // The slot that holds the body text, apart from the path in the data.
  static constexpr Xapian::valueno kTextSlot = 0;
  Xapian::Database db_;
};
#endif

#ifdef TARNWICK_HAVE_SQLITE
// SQLite FTS5 peer: one table with an unindexed path column and an indexed body, and three
// prepared statements reused across all queries.
class Fts5Engine final : public Engine {
 public:
  // close handles both a built-only and an opened engine, since every handle it touches may be
  // null.
  ~Fts5Engine() override { close(); }
  std::string name() const override { return "FTS5"; }

  void build(const std::vector<CorpusDoc>& docs, const std::string& folder) override {
    std::filesystem::create_directories(folder);
    open_db(folder);
    // Diacritics kept, as the other engines keep them.
    // The path first, so that reading it never walks the text's overflow pages.
    exec("CREATE VIRTUAL TABLE docs USING fts5(path UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 0')");
    // One transaction around all inserts, so the rows are written together at COMMIT instead of
    // one commit per row.
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO docs(path, body) VALUES (?1, ?2)");
    for (const CorpusDoc& doc : docs) {
      // SQLITE_STATIC tells SQLite the buffers stay valid without copying; each doc lives in docs
      // for the whole loop.
      sqlite3_bind_text(insert, 1, doc.path.data(), static_cast<int>(doc.path.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, doc.text.data(), static_cast<int>(doc.text.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) fail("insert");
      // reset lets the same statement run again; the next iteration's binds replace these values.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    // The connection and statement are closed here, so open starts from a new connection on the
    // committed file.
    close();
  }

  void open(const std::string& folder) override {
    open_db(folder);
    // Two ranked forms: rowid alone for the hits-only pass and path for the fetch pass, so the
    // fetch cost is reading the path column.
    top10_ = prepare("SELECT rowid FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10");
    top10_paths_ = prepare("SELECT path FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10");
    count_ = prepare("SELECT count(*) FROM docs WHERE docs MATCH ?1");
  }

  size_t top10(const QuerySpec& spec, bool fetch) override {
    sqlite3_stmt* stmt = fetch ? top10_paths_ : top10_;
    const std::string match = make_match(spec);
    sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    size_t rows = 0;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // sqlite3_column_bytes is 0 for both an empty and a NULL path, so either fails.
      if (fetch && sqlite3_column_bytes(stmt, 0) == 0) fail("a hit without its path");
      ++rows;
    }
    if (rc != SQLITE_DONE) fail("search");
    // Resets the statement for the next query, whose bind replaces this match string.
    sqlite3_reset(stmt);
    return rows;
  }

  uint64_t count(const QuerySpec& spec) override {
    const std::string match = make_match(spec);
    sqlite3_bind_text(count_, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    // count(*) yields exactly one row; any other step result is an error.
    if (sqlite3_step(count_) != SQLITE_ROW) fail("count");
    const auto n = static_cast<uint64_t>(sqlite3_column_int64(count_, 0));
    sqlite3_reset(count_);
    return n;
  }

 private:
  // Each term is double-quoted so FTS5 reads it as a string, never as an operator such as AND or
  // NOT, then terms are joined with AND for And kinds and OR otherwise: And2 {"cat", "dog"} gives
  // "cat" AND "dog", a single-term kind just "cat" in quotes.
  static std::string make_match(const QuerySpec& spec) {
    const bool is_and = spec.kind == QueryKind::And2 || spec.kind == QueryKind::And3;
    std::string match;
    for (const std::string& term : spec.terms) {
      if (!match.empty()) match += is_and ? " AND " : " OR ";
      match += '"' + term + '"';
    }
    return match;
  }

  void open_db(const std::string& folder) {
    // The database is fts5.db inside the engine's folder, so disk_bytes of that folder counts it.
    if (sqlite3_open((folder + "/fts5.db").c_str(), &db_) != SQLITE_OK) fail("open");
  }
  void close() {
    // sqlite3_finalize of null does nothing, so close behaves the same after build, after open, or
    // when called twice.
    sqlite3_finalize(top10_), sqlite3_finalize(top10_paths_), sqlite3_finalize(count_);
    top10_ = top10_paths_ = count_ = nullptr;
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(sql);
    return stmt;
  }
  // The message carries SQLite's last error for the connection, or "no database" when none is
  // open.
  [[noreturn]] void fail(const char* what) const {
    throw EngineFailure(fmt::format("FTS5 {}: {}", what, db_ != nullptr ? sqlite3_errmsg(db_) : "no database"));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* top10_ = nullptr;
  sqlite3_stmt* top10_paths_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};
#endif

// One engine's measurements. -1 marks a figure not measured, which number prints as "-".
struct EngineFigures {
  double index_seconds = -1;
  double index_mib = -1;
  std::map<QueryKind, Latency> latency;          // the hits alone
  std::map<QueryKind, Latency> fetch_latency;    // the hits and their stored paths
  std::map<QueryKind, uint64_t> hits;      // summed over the kind's queries
  std::map<QueryKind, uint64_t> returned;  // documents the top-10 calls gave back
};

// Builds the engine's index in `folder` from nothing; returns the seconds.
double build_index(Engine& engine, const std::vector<CorpusDoc>& docs, const std::string& folder) {
  // Removing first makes every round start from an empty folder, so a later round never reuses or
  // adds to the earlier index.
  std::filesystem::remove_all(folder);
  const auto start = std::chrono::steady_clock::now();
  engine.build(docs, folder);
  // Microseconds to seconds.
  return elapsed_us(start) / 1e6;
}

// Query figures over the index last built in `folder`.
void measure_queries(Engine& engine, const std::vector<QuerySpec>& queries, const std::vector<QueryKind>& kinds,
                     const std::string& folder, size_t runs, EngineFigures& figures) {
  // The size on disk is taken before open, so it counts only what build left.
  figures.index_mib = static_cast<double>(disk_bytes(folder)) / (1024.0 * 1024.0);
  engine.open(folder);
  for (QueryKind kind : kinds) {
    // Each kind is timed twice, hits alone and then with paths; hit counts and returned counts are
    // added only on the first pass so they are not summed twice.
    for (const bool fetch : {false, true}) {
      std::vector<double> samples;
      for (const QuerySpec& query : queries) {
        if (query.kind != kind) continue;
        if (!fetch) figures.hits[kind] += engine.count(query);
        // This untimed call warms the engine and records how many hits the query gives, which
        // every timed run must then match.
        const size_t returned = engine.top10(query, fetch);  // also the warm-up
        if (!fetch) figures.returned[kind] += returned;
        for (size_t run = 0; run < runs; ++run) {
          const auto t = std::chrono::steady_clock::now();
          const size_t n = engine.top10(query, fetch);
          // All timed runs of all queries of one kind go into one sample list: 40 queries times 5
          // runs gives 200 samples for its median and p95.
          samples.push_back(elapsed_us(t));
          if (n != returned) throw EngineFailure("a top-10 call returned a different number of hits");
          if (n > 10) throw EngineFailure("more than 10 hits returned");
        }
      }
      (fetch ? figures.fetch_latency : figures.latency)[kind] = summarize(std::move(samples));
    }
  }
  // index_seconds was filled in by run before this call.
  std::fprintf(stderr, "%s: indexed in %.1f s (median), %.1f MiB on disk\n", engine.name().c_str(),
               figures.index_seconds, figures.index_mib);
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <work folder> [queries per kind] [timed runs per query]\n",
                 argv[0]);
    return 2;
  }
  const std::string corpus = argv[1], work = argv[2];
  // Defaults of 40 queries per kind and 5 timed runs per query.
  const size_t per_kind = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 40;
  const size_t runs = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 5;

  const std::vector<CorpusDoc> docs = read_corpus(corpus, kChunkBytes);
  uint64_t bytes = 0;
  for (const CorpusDoc& doc : docs) bytes += doc.text.size();
  // Decimal megabytes of body text, the numerator of the MB/s row.
  const double mb = static_cast<double>(bytes) / 1e6;
  // A fixed seed, so every run on the same corpus draws the same queries.
  const std::vector<QuerySpec> queries = make_queries(docs, per_kind, 12);
  std::fprintf(stderr, "corpus: %zu documents, %.1f MB; %zu queries\n", docs.size(), mb, queries.size());

  // Phrase is not listed, so measure_queries passes over phrase specs.
  const std::vector<QueryKind> kinds = {QueryKind::TermHigh, QueryKind::TermMid, QueryKind::TermLow, QueryKind::And2,
                                        QueryKind::And3,     QueryKind::Or2,     QueryKind::Or3};
  std::vector<std::unique_ptr<Engine>> engines;
  const char* budget = std::getenv("TARNWICK_BENCH_BUDGET_MIB");
  // The application's writer budget by default.
  engines.push_back(std::make_unique<QuorlinEngine>(budget != nullptr ? std::strtoull(budget, nullptr, 10) : 32));
#ifdef TARNWICK_HAVE_XAPIAN
  engines.push_back(std::make_unique<XapianEngine>());
#endif
#ifdef TARNWICK_HAVE_SQLITE
  engines.push_back(std::make_unique<Fts5Engine>());
#endif
  if (const char* only = std::getenv("TARNWICK_BENCH_ONLY"); only != nullptr && *only != '\0') {
    // Names must match exactly what name() returns: "quorlin", "Xapian" or "FTS5". Naming a peer
    // removes quorlin, and the check below then throws.
    std::erase_if(engines, [&](const auto& engine) { return engine->name() != only; });
  }
  // Quorlin must come first: its figures fill the column after the label, every ratio divides by
  // them, and the cast further down relies on engines[0].
  if (engines.empty() || engines[0]->name() != "quorlin") throw EngineFailure("quorlin must be measured");
  // One engine's indexing speed moves by a third from run to run on a shared
  // machine: every engine indexes the corpus several times, in turns, so
  // that a slow spell of the machine falls on all of them alike, and the
  // median time counts.
  const char* index_runs_text = std::getenv("TARNWICK_BENCH_INDEX_RUNS");
  // Defaults to 3 rounds; 0 is raised to 1.
  const size_t index_runs = std::max<size_t>(1, index_runs_text != nullptr ? std::strtoul(index_runs_text, nullptr, 10) : 3);
  std::vector<std::vector<double>> build_seconds(engines.size());
  for (size_t round = 0; round < index_runs; ++round) {
    // Within a round each engine builds once in turn, so a slow spell hits all engines in the same
    // round.
    for (size_t e = 0; e < engines.size(); ++e) {
      build_seconds[e].push_back(build_index(*engines[e], docs, work + "/" + engines[e]->name()));
      std::fprintf(stderr, "%s: indexing run %zu: %.2f s\n", engines[e]->name().c_str(), round + 1,
                   build_seconds[e].back());
    }
  }
  std::vector<EngineFigures> figures(engines.size());
  for (size_t e = 0; e < engines.size(); ++e) {
    std::vector<double>& seconds = build_seconds[e];
    std::sort(seconds.begin(), seconds.end());
    // Median of the sorted build times: with 3 rounds the element at index 1; with 4 rounds index
    // 2, the upper of the two middle values.
    figures[e].index_seconds = seconds[seconds.size() / 2];
    // The index measured is the one from the last round, which is still in the engine's folder.
    measure_queries(*engines[e], queries, kinds, work + "/" + engines[e]->name(), runs, figures[e]);
  }
  // The cast holds because the check above keeps quorlin at index 0.
  std::fprintf(stderr, "quorlin: %zu segments\n", static_cast<QuorlinEngine&>(*engines[0]).num_segments());

  std::vector<std::string> header = {"figure", "quorlin"};
  for (size_t e = 1; e < engines.size(); ++e) {
    header.push_back(engines[e]->name());
    header.push_back("ratio");
  }
  Table table(header);
  // Each row is the label, our value, then per peer its value and ours / peer; figures left at -1
  // print "-".
  auto row = [&](const std::string& label, const std::function<double(const EngineFigures&)>& value, int digits) {
    std::vector<std::string> cells = {label, number(value(figures[0]), digits)};
    for (size_t e = 1; e < engines.size(); ++e) {
      cells.push_back(number(value(figures[e]), digits));
      cells.push_back(ratio(value(figures[0]), value(figures[e])));
    }
    table.add(std::move(cells));
  };
  // Higher is better here, so a ratio above 1 favours quorlin; in the latency rows a ratio below 1
  // does.
  row("indexing MB/s (higher is better)", [&](const EngineFigures& f) { return mb / f.index_seconds; }, 2);
  row("index size MiB", [](const EngineFigures& f) { return f.index_mib; }, 1);
  for (QueryKind kind : kinds) {
    row(fmt::format("{} top-10 median µs", kind_name(kind)),
        [&](const EngineFigures& f) { return f.latency.at(kind).median_us; }, 1);
    row(fmt::format("{} top-10 p95 µs", kind_name(kind)),
        [&](const EngineFigures& f) { return f.latency.at(kind).p95_us; }, 1);
    row(fmt::format("{} top-10 + paths median µs", kind_name(kind)),
        [&](const EngineFigures& f) { return f.fetch_latency.at(kind).median_us; }, 1);
    row(fmt::format("{} top-10 + paths p95 µs", kind_name(kind)),
        [&](const EngineFigures& f) { return f.fetch_latency.at(kind).p95_us; }, 1);
    row(fmt::format("{} hits (sum)", kind_name(kind)),
        [&](const EngineFigures& f) { return static_cast<double>(f.hits.at(kind)); }, 0);
  }
  std::printf("%zu documents (%.1f MB of body text), median of %zu indexing runs each, %zu queries per kind, %zu "
              "timed runs each; ratio = quorlin / peer\n\n%s",
              docs.size(), mb, index_runs, per_kind, runs, table.markdown().c_str());
  return 0;
}

}  // namespace
}  // namespace tarnwick::bench

// Xapian::Error does not derive from std::exception, so it gets its own catch, which prints its
// description and exits with 1 instead of terminating.
int main(int argc, char** argv) {
  try {
    return tarnwick::bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
#ifdef TARNWICK_HAVE_XAPIAN
  catch (const Xapian::Error& error) {
    std::fprintf(stderr, "error: Xapian: %s\n", error.get_description().c_str());
    return 1;
  }
#endif
}
