/*
 * Tests the term dictionary against a model of sorted (term, TermInfo) pairs and against damaged
 * files. The files built and patched here are the FST bytes, then the term info store, then a u64
 * store length, a u32 fst version of 1 and, in the whole file, a u32 dictionary type of 1;
 * TermDictionary::open reads the form without the type and open_term_dictionary_file the form with
 * it. Every truncation or flipped byte must give a value or a DataCorrupted or Io error.
 */
#include "quorlin/termdict/term_dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/fst/fst_builder.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_dictionary_builder.h"
#include "termdict_test_support.h"

namespace quorlin {
namespace {

using testing::build_dictionary_bytes;
using testing::make_info;
using testing::make_model;
using testing::make_terms;
using testing::Model;
using testing::open_dictionary;
using testing::slice_of;

// An error fails the test and then reads as nullopt, so callers compare errors and misses alike
// against nullopt while only the error fails.
std::optional<TermInfo> lookup(const TermDictionary& dictionary, std::string_view key) {
  auto got = dictionary.get(key);
  EXPECT_TRUE(got.has_value()) << got.error().to_string();
  return got ? *got : std::nullopt;
}

// Edge keys: the empty key, a lone zero byte, an embedded zero, two 0xFF bytes and a 300-byte key.
std::vector<std::string> with_edge_terms(std::vector<std::string> terms) {
  terms.push_back("");
  terms.push_back(std::string("\x00", 1));
  terms.push_back(std::string("a\x00z", 3));
  terms.push_back("\xFF\xFF");
  terms.push_back(std::string(300, 'q'));
  return terms;
}

TEST(TermDictionary, LookupsMatchTheSortedVectorModel) {
  // Counts on both sides of 256, the store's block size, and one spanning several blocks.
  for (const size_t count : {1, 2, 255, 257, 3000}) {
    SCOPED_TRACE(::testing::Message() << count << " terms");
    const Model model = make_model(count < 10 ? make_terms(count) : with_edge_terms(make_terms(count)), count != 2);
    const TermDictionary dictionary = open_dictionary(model);
    ASSERT_EQ(dictionary.num_terms(), model.size());
    for (size_t ord = 0; ord < model.size(); ++ord) {
      const auto& [term, info] = model[ord];
      ASSERT_EQ(dictionary.term_ord(term).value(), ord) << term;
      ASSERT_EQ(lookup(dictionary, term), info) << term;
      ASSERT_EQ(dictionary.term_info_from_ord(ord).value(), info);
      // Neighbours that are not terms: an extension, a proper prefix.
      const std::string longer = term + "\x01";
      // The miss check is skipped when the next term is exactly this term plus 0x01, because then
      // that key exists.
      if (ord + 1 == model.size() || model[ord + 1].first != longer) {
        EXPECT_EQ(lookup(dictionary, longer), std::nullopt);
      }
      // For terms of two or more bytes, the key one byte shorter must be found exactly when the
      // model holds it; a binary search over the model, comparing terms only, decides which.
      if (term.size() > 1) {
        const std::string shorter = term.substr(0, term.size() - 1);
        const bool is_term = std::binary_search(model.begin(), model.end(), std::pair{shorter, TermInfo{}},
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_EQ(lookup(dictionary, shorter).has_value(), is_term) << shorter;
      }
    }
    // The ordinal one past the last term is corruption, not a miss.
    auto beyond = dictionary.term_info_from_ord(model.size());
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind(), EngineError::Kind::DataCorrupted);
  }
}

TEST(TermDictionary, SingleTerm) {
  const TermInfo info = make_info(4, 0, 17, 0, 9);
  const TermDictionary dictionary = open_dictionary({{"x", info}});
  EXPECT_EQ(dictionary.term_ord("x").value(), 0u);
  EXPECT_EQ(lookup(dictionary, "x"), info);
  // Misses on both sides of the only key: after it, and the empty key before it.
  EXPECT_EQ(lookup(dictionary, "y"), std::nullopt);
  EXPECT_EQ(lookup(dictionary, ""), std::nullopt);
}

TEST(TermDictionary, SingleTermGoldenBytes) {
  const std::vector<uint8_t> expected = {
      2,    0,    0,    0, 0, 0, 0, 0,  // FST version
      0,    0,    0,    0, 0, 0, 0, 0,  // FST type
      0x00, 0x10, 0xAA,                 // root: delta 0, pack sizes (1, 0), one transition on code 42 ('x')
      1,    0,    0,    0, 0, 0, 0, 0,  // key count
      18,   0,    0,    0, 0, 0, 0, 0,  // root address
      39,   0,    0,    0, 0, 0, 0, 0,  // store: meta length
      1,    0,    0,    0, 0, 0, 0, 0,  //   term count
      0,    0,    0,    0, 0, 0, 0, 0,  //   block 0: data offset
      3,    0,    0,    0,              //   reference doc_freq
      0,    0,    0,    0, 0, 0, 0, 0,  //   postings start
      10,   0,    0,    0,              //   postings length
      0,    0,    0,    0, 0, 0, 0, 0,  //   positions start
      0,    0,    0,    0,              //   positions length
      0,    4,    0,                    //   widths
      10,                               //   packed: postings end
      56,   0,    0,    0, 0, 0, 0, 0,  // store length
      1,    0,    0,    0,              // fst_version
      1,    0,    0,    0,              // dictionary_type
  };
  // make_info(3, 0, 10) is stored as doc_freq 3, postings start 0 and length 10; the FST takes 35
  // bytes, and the store length 56 is its 16-byte header, one 39-byte block meta and one packed
  // byte.
  EXPECT_EQ(build_dictionary_bytes({{"x", make_info(3, 0, 10)}}), expected);
}

// A dictionary whose FST maps its one key to `ordinal` while the store holds
// one term: what a damaged FST value looks like to the dictionary.
std::vector<uint8_t> dictionary_with_fst_value(uint64_t ordinal) {
  // The builder is bypassed so the FST can hold any ordinal; the trailer appended after the store
  // is the same store length, fst version 1 and type 1 that a dictionary file ends with.
  VecFstSink sink;
  auto fst = FstBuilder::create(sink).value();
  EXPECT_TRUE(fst.insert("k", ordinal).has_value());
  EXPECT_TRUE(fst.finish().has_value());
  const std::vector<uint8_t> store = testing::serialize_store({make_info(1, 0, 4)});
  std::vector<uint8_t> bytes = sink.take_bytes();
  bytes.insert(bytes.end(), store.begin(), store.end());
  append_u64_le(bytes, store.size());
  append_u32_le(bytes, 1);
  append_u32_le(bytes, 1);
  return bytes;
}

TEST(TermDictionary, FstValueBeyondTheStoreIsCorruption) {
  // Ordinal 0 on the same layout reads back, so only the ordinal makes the next case fail.
  ASSERT_EQ(open_term_dictionary_file(slice_of(dictionary_with_fst_value(0))).value().get("k").value(),
            make_info(1, 0, 4));
  const TermDictionary dictionary = open_term_dictionary_file(slice_of(dictionary_with_fst_value(1))).value();
  auto got = dictionary.get("k");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_EQ(got.error().data_corruption()->comment, "term ordinal 1 is beyond the 1 terms of the term info store");

  // Streaming meets the same ordinal on its first step; the term info is fetched before the key is
  // copied, so the failed advance leaves the key empty.
  TermStreamer stream = dictionary.stream().value();
  auto advanced = stream.advance();
  ASSERT_FALSE(advanced.has_value());
  EXPECT_EQ(advanced.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_TRUE(stream.key().empty());
}

TEST(TermDictionary, EmptyDictionaryIsSixtyThreeSharedBytes) {
  const std::vector<uint8_t> expected = {
      2,  0, 0, 0, 0, 0, 0, 0,  // FST version
      0,  0, 0, 0, 0, 0, 0, 0,  // FST type
      0,  0, 0,                 // root: no transitions, not final
      0,  0, 0, 0, 0, 0, 0, 0,  // key count
      18, 0, 0, 0, 0, 0, 0, 0,  // root address
      0,  0, 0, 0, 0, 0, 0, 0,  // store: meta length
      0,  0, 0, 0, 0, 0, 0, 0,  //   term count
      16, 0, 0, 0, 0, 0, 0, 0,  // store length
      1,  0, 0, 0,              // fst_version
  };
  // 63 bytes: 35 of FST, a 16-byte store of zero meta length and zero terms, the 8-byte store
  // length and the 4-byte fst version, with no type.
  EXPECT_EQ(build_dictionary_bytes({}, /*with_type=*/false), expected);

  const TermDictionary empty = TermDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  EXPECT_EQ(empty.term_info_store().num_terms(), 0u);
  // TermDictionary::empty() holds the same 35-byte FST, and every key misses.
  EXPECT_EQ(empty.fst().bytes().len(), 35u);
  for (const std::string_view key : {"", "a", "zz"}) {
    EXPECT_EQ(empty.term_ord(key).value(), std::nullopt);
    EXPECT_EQ(lookup(empty, key), std::nullopt);
  }
  auto stream = empty.stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_FALSE(stream->advance().value());
  // Every call shares the bytes built once.
  EXPECT_EQ(TermDictionary::empty().fst().bytes().data(), empty.fst().bytes().data());
}

TEST(TermDictionary, FinishAppendsTheDictionaryType) {
  const Model model = {{"a", make_info(1, 0, 3)}, {"b", make_info(2, 3, 8)}};
  const std::vector<uint8_t> inner = build_dictionary_bytes(model, false);
  std::vector<uint8_t> whole = build_dictionary_bytes(model, true);
  // The two forms differ only by the trailing 4-byte type; both the type and the fst version
  // before it read 1.
  ASSERT_EQ(whole.size(), inner.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.end() - 4), inner);
  EXPECT_EQ(load_u32_le(whole.data() + inner.size()), 1u);
  EXPECT_EQ(load_u32_le(inner.data() + inner.size() - 4), 1u);
  EXPECT_TRUE(TermDictionary::open(slice_of(inner)).has_value());
}

// One damaged file with the error it must open to: the kind, the I/O kind only for Io errors, and
// a prefix of the message or corruption comment.
struct DamageCase {
  const char* name;
  std::vector<uint8_t> bytes;  // a whole ".term" sub-file
  EngineError::Kind kind;
  std::optional<IoErrorKind> io_kind;
  std::string text;  // the comment or message starts with it
};

// Io errors give their message and corruption errors their comment, so a case can match a prefix
// of either; other kinds fall back to the whole string.
std::string error_text(const EngineError& error) {
  if (const IoError* io = error.io_error()) return io->message();
  if (const DataCorruption* corruption = error.data_corruption()) return corruption->comment;
  return error.to_string();
}

TEST(TermDictionary, DamagedTrailersAndHeadersAreRefused) {
  const Model model = make_model(make_terms(40));
  const std::vector<uint8_t> good = build_dictionary_bytes(model);
  const size_t n = good.size();
  auto patched = [&](size_t at, std::vector<uint8_t> patch) {
    std::vector<uint8_t> bytes = good;
    std::copy(patch.begin(), patch.end(), bytes.begin() + at);
    return bytes;
  };
  auto u64 = [](uint64_t v) {
    std::vector<uint8_t> out;
    append_u64_le(out, v);
    return out;
  };
  // The store length sits just before the 8 bytes of fst version and type; store_at, where the
  // store starts, is also the FST's length.
  const uint64_t store_len = load_u64_le(good.data() + n - 16);
  const size_t store_at = n - 16 - store_len;
  std::vector<uint8_t> trailer_only(good.end() - 16, good.end());
  // A zero store length on the 16-byte trailer alone leaves an empty FST and store.
  store_u64_le(trailer_only.data(), 0);

  // The FST without keys, then 15 bytes of store.
  std::vector<uint8_t> short_store = build_dictionary_bytes({}, false);
  // The 63-byte empty dictionary cut to its 35 FST bytes and 15 of its 16 store header bytes, then
  // a trailer that claims 15 store bytes.
  short_store.resize(35 + 15);
  append_u64_le(short_store, 15);
  append_u32_le(short_store, 1);
  append_u32_le(short_store, 1);

  // Worked cases: raising the store length by store_at - 31 moves the store's start to offset 31,
  // leaving a 31-byte FST; the 11-byte file loses its 4-byte type and keeps 7, short of the 12
  // bytes of store length and fst version; n - 15 asks for one byte more than the n - 16 before
  // the trailer; term count 41 disagrees with the 40 FST keys.
  const DamageCase cases[] = {
      {"3 bytes", {1, 0, 0}, EngineError::Kind::Io, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"dictionary type 2", patched(n - 4, {2, 0, 0, 0}), EngineError::Kind::Io, IoErrorKind::Other,
       "Unsuported dictionary type, expected 1, found 2"},
      {"fst_version 2", patched(n - 8, {2, 0, 0, 0}), EngineError::Kind::Io, IoErrorKind::Other,
       "Unsuported fst version, expected 1, found 2"},
      {"FST header version 3", patched(0, {3}), EngineError::Kind::Io, IoErrorKind::InvalidData,
       "Fst data is corrupted: Fst(Error opening FST: expected API version 2, got API version 3."},
      {"FST of 31 bytes", patched(n - 16, u64(store_len + (store_at - 31))), EngineError::Kind::Io,
       IoErrorKind::InvalidData, "Fst data is corrupted: Fst(Error opening FST: An unknown error occurred."},
      {"shorter than the 12-byte trailer",
       {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
       EngineError::Kind::DataCorrupted,
       std::nullopt,
       "term dictionary of 7 bytes"},
      {"store length past the data", patched(n - 16, u64(n - 15)), EngineError::Kind::DataCorrupted, std::nullopt,
       "term info store length"},
      {"store length of a huge value", patched(n - 16, u64(~uint64_t{0})), EngineError::Kind::DataCorrupted,
       std::nullopt, "term info store length"},
      {"store shorter than its header", short_store, EngineError::Kind::DataCorrupted, std::nullopt,
       "term info store of 15 bytes"},
      {"nothing but the trailer", trailer_only, EngineError::Kind::Io, IoErrorKind::InvalidData,
       "Fst data is corrupted: "},
      {"store terms differ from the FST keys", patched(store_at + 8, u64(41)), EngineError::Kind::DataCorrupted,
       std::nullopt, "term info store"},
  };
  for (const DamageCase& c : cases) {
    auto dictionary = open_term_dictionary_file(slice_of(c.bytes));
    ASSERT_FALSE(dictionary.has_value()) << c.name;
    const EngineError& error = dictionary.error();
    EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.to_string();
    if (c.io_kind) {
      EXPECT_EQ(error.io_error()->kind(), *c.io_kind) << c.name;
    }
    EXPECT_EQ(error_text(error).substr(0, c.text.size()), c.text) << c.name << ": " << error.to_string();
  }
}

// Fails the test unless `result` holds a value or a damage error.
template <class T>
bool clean(const Result<T>& result) {
  // A value counts as clean, and so do DataCorrupted and Io errors; any other kind fails the test.
  // The result tells the caller whether to go on reading.
  if (result) return true;
  const EngineError::Kind kind = result.error().kind();
  EXPECT_TRUE(kind == EngineError::Kind::DataCorrupted || kind == EngineError::Kind::Io) << result.error().to_string();
  return false;
}

// Opens `bytes` and, when that succeeds, runs every kind of read over it.
// Each may succeed or fail with a damage error; none may crash or read
// outside the bytes (the sanitizers watch).
void exercise(const std::vector<uint8_t>& bytes, const Model& model) {
  auto dictionary = open_term_dictionary_file(slice_of(bytes));
  if (!clean(dictionary)) return;
  for (const auto& [term, info] : model) {
    clean(dictionary->get(term));
    // Each key plus "e" probes a neighbouring key.
    clean(dictionary->get(term + "e"));
  }
  for (uint64_t ord = 0; ord < model.size() + 2; ++ord) clean(dictionary->term_info_from_ord(ord));
  for (const bool bounded : {false, true}) {
    auto builder = dictionary->range();
    // The bounded pass covers keys from the one a third of the way in up to, but not including,
    // the middle one.
    if (bounded) builder.ge(model[model.size() / 3].first).lt(model[model.size() / 2].first);
    auto stream = builder.into_stream();
    if (!clean(stream)) continue;
    // At most 4 * size steps, so a damaged FST that keeps yielding keys still ends the loop.
    for (size_t steps = 0; steps < 4 * model.size(); ++steps) {
      auto advanced = stream->advance();
      if (!clean(advanced) || !*advanced) break;
    }
  }
}

TEST(TermDictionary, EveryTruncationAndFlippedByteFailsCleanly) {
  const Model model = make_model(make_terms(30));
  const std::vector<uint8_t> good = build_dictionary_bytes(model);
  const std::vector<uint8_t> inner(good.begin(), good.end() - 4);
  size_t refused = 0;
  // Every proper prefix of the file, from empty up, must be refused at open, as the count after
  // the loop checks.
  for (size_t len = 0; len < good.size(); ++len) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    refused += open_term_dictionary_file(slice_of(cut)).has_value() ? 0 : 1;
    exercise(cut, model);
    // The same cut under a good trailer, so that the FST and store themselves
    // are short.
    if (len < inner.size()) {
      std::vector<uint8_t> body(inner.begin(), inner.begin() + len);
      // inner ends in the 12 bytes of store length and fst version; the cut body gets those and
      // type 1 back, so open sees a whole trailer over a short FST or store.
      body.insert(body.end(), inner.end() - 12, inner.end());
      body.insert(body.end(), {1, 0, 0, 0});
      exercise(body, model);
    }
  }
  EXPECT_EQ(refused, good.size());
  for (size_t at = 0; at < good.size(); ++at) {
    // Each byte is flipped in its lowest bit, in bit 4 and in all bits.
    for (const uint8_t mask : {0x01, 0x10, 0xFF}) {
      std::vector<uint8_t> bytes = good;
      bytes[at] ^= mask;
      exercise(bytes, model);
    }
  }
}

}  // namespace
}  // namespace quorlin
