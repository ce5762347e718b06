#include "quorlin/indexer/add_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin {
namespace {

// Documents own heap text, so a lost or doubly destroyed operation shows
// under the address sanitizer.
AddBatch batch_of(size_t count, Opstamp first) {
  AddBatch batch;
  for (size_t i = 0; i < count; ++i) {
    Document document;
    document.add_text(Field(0), std::string(40, static_cast<char>('a' + i % 26)));
    batch.push_back(AddOperation{first + i, std::move(document)});
  }
  return batch;
}

std::vector<Opstamp> opstamps(const AddBatch& batch) {
  std::vector<Opstamp> out;
  for (const AddOperation& operation : batch) out.push_back(operation.opstamp);
  return out;
}

std::vector<Opstamp> range(Opstamp first, size_t count) {
  std::vector<Opstamp> out;
  for (size_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

TEST(AddBatch, InlineRoomSpillAndMoves) {
  for (const size_t count : {0, 1, 4, 5, 9}) {
    SCOPED_TRACE(count);
    AddBatch batch = batch_of(count, 10);
    EXPECT_EQ(batch.size(), count);
    EXPECT_EQ(batch.spilled(), count > AddBatch::kInlineCapacity);
    EXPECT_EQ(opstamps(batch), range(10, count));
    if (count > 0) {
      EXPECT_EQ(batch.front().document.field_values().front().value.as_str()->size(), 40u);
    }

    AddBatch moved(std::move(batch));
    EXPECT_TRUE(batch.empty());  // NOLINT(bugprone-use-after-move): a moved-from batch is empty
    EXPECT_EQ(opstamps(moved), range(10, count));

    // Assignment over a batch that holds operations of its own, inline or spilled.
    for (const size_t held : {2, 7}) {
      AddBatch target = batch_of(held, 100);
      AddBatch source = batch_of(count, 10);
      target = std::move(source);
      EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(opstamps(target), range(10, count));
      source.push_back(AddOperation{1, Document{}});  // a moved-from batch is usable again
      EXPECT_EQ(opstamps(source), range(1, 1));
    }
  }
}

}  // namespace
}  // namespace quorlin
