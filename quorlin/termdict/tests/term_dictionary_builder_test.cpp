/*
 * Tests the term dictionary builder: refused keys leave it usable, breaking the key-then-value
 * order panics, and a sink that fails at any write makes building return that write's error.
 */
#include "quorlin/termdict/term_dictionary_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_dictionary.h"
#include "termdict_test_support.h"

namespace quorlin {
namespace {

using testing::make_info;
using testing::make_model;
using testing::make_terms;
using testing::Model;
using testing::slice_of;

TEST(TermDictionaryBuilder, RefusesKeysOutOfOrderAndGoesOn) {
  VecFstSink sink;
  auto builder = TermDictionaryBuilder::create(sink).value();
  // After "b", a duplicate and a smaller key must each be refused with an Other error and an exact
  // message.
  ASSERT_TRUE(builder.insert_key("b").has_value());
  builder.insert_value(make_info(1, 0, 2));
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"b", "Error inserting duplicate key: b."},
      {"a",
       "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order."},
  };
  for (const Case& c : cases) {
    auto inserted = builder.insert_key(c.key);
    ASSERT_FALSE(inserted.has_value()) << c.key;
    EXPECT_EQ(inserted.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(inserted.error().message(), c.text);
  }
  // The builder still accepts the next larger key, and the refused keys add no terms, so two are
  // counted and stored.
  ASSERT_TRUE(builder.insert_key("c").has_value());
  builder.insert_value(make_info(5, 2, 9));
  EXPECT_EQ(builder.num_terms(), 2u);
  ASSERT_TRUE(std::move(builder).finish().has_value());
  auto dictionary = open_term_dictionary_file(slice_of(sink.take_bytes())).value();
  EXPECT_EQ(dictionary.get("c").value(), make_info(5, 2, 9));
  EXPECT_EQ(dictionary.num_terms(), 2u);
}

TEST(TermDictionaryBuilder, KeysAndValuesMustAlternate) {
  VecFstSink sink;
  auto builder = TermDictionaryBuilder::create(sink).value();
  // Each misuse panics: a value with no pending key, a key while one awaits its value, and finish
  // while one awaits its value.
  EXPECT_THROW(builder.insert_value(make_info(1, 0, 1)), Panic);
  ASSERT_TRUE(builder.insert_key("a").has_value());
  EXPECT_THROW((void)builder.insert_key("b"), Panic);
  EXPECT_THROW((void)std::move(builder).finish(), Panic);
}

// Records the size of every write, so that a test can fail each one.
class RecordingSink final : public FstSink {
 public:
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override {
    total_ += bytes.size();
    ends_.push_back(total_);
    return {};
  }
  [[nodiscard]] IoResult<void> flush() override { return {}; }
  // The byte count after each write.
  const std::vector<size_t>& ends() const { return ends_; }

 private:
  size_t total_ = 0;
  std::vector<size_t> ends_;
};

// The first error from create, insert_key or finish ends the build and is returned.
IoResult<void> build_into(FstSink& sink, const Model& model) {
  auto builder = TermDictionaryBuilder::create(sink);
  if (!builder) return std::unexpected(builder.error());
  for (const auto& [term, info] : model) {
    QUORLIN_TRY(builder->insert_key(term));
    builder->insert_value(info);
  }
  return std::move(*builder).finish();
}

TEST(TermDictionaryBuilder, EveryFailedWriteIsReturned) {
  const Model model = make_model(make_terms(25));
  RecordingSink recorder;
  ASSERT_TRUE(build_into(recorder, model).has_value());
  const IoError disk_full(IoErrorKind::StorageFull, "disk full");
  // Budget 0 fails the header; each write end lets that write through and
  // fails the next one.
  std::vector<size_t> budgets = {0};
  // A budget equal to the end of write k lets k writes through and fails the next; the final end
  // is dropped because at that budget every write passes.
  budgets.insert(budgets.end(), recorder.ends().begin(), recorder.ends().end() - 1);
  // The recorder saw at least 26 writes, so the loop tries that many failure points.
  ASSERT_GT(budgets.size(), 25u);
  for (const size_t budget : budgets) {
    testing::FailingSink sink(budget, disk_full);
    auto built = build_into(sink, model);
    ASSERT_FALSE(built.has_value()) << budget;
    EXPECT_EQ(built.error().kind(), IoErrorKind::StorageFull) << budget;
    EXPECT_EQ(built.error().message(), "disk full");
    // The sink holds exactly the budget: the failed write and any later one added nothing.
    EXPECT_EQ(sink.written(), budget);
  }
}

}  // namespace
}  // namespace quorlin
