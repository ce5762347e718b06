/*
 * Checks the fieldnorm table against chosen rows and for strict increase, checks how lengths round
 * to ids, and checks that decoding an id never gives more than the length it came from.
 */
#include "quorlin/fieldnorm/fieldnorm_id.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(FieldnormId, TableRows) {
  struct Row {
    uint8_t id;
    uint32_t length;
  };
  // The rows follow the rule: id 56 is 24 + (8 << 3) = 88, and id 255 is 24 + (15 << 27) =
  // 2013265944.
  const Row rows[] = {{0, 0},        {23, 23},       {24, 24},       {40, 40},         {41, 42},
                      {47, 54},      {48, 56},       {56, 88},       {64, 152},        {72, 280},
                      {80, 536},     {100, 3096},    {128, 32792},   {200, 16777240},  {248, 1073741848},
                      {254, 1879048216}, {255, 2013265944}};
  for (const Row& row : rows) EXPECT_EQ(fieldnorm_id_to_length(row.id), row.length) << int(row.id);
}

TEST(FieldnormId, TableIsStrictlyIncreasing) {
  for (size_t id = 1; id < kNumFieldnormIds; ++id) EXPECT_LT(fieldnorm_length_table[id - 1], fieldnorm_length_table[id]);
}

TEST(FieldnormId, LengthToId) {
  struct Row {
    uint32_t length;
    uint8_t id;
  };
  const Row rows[] = {{0, 0},     {1, 1},      {40, 40},          {41, 40},         {42, 41},
                      {43, 41},   {1000, 87},  {2013265943, 254}, {2013265944, 255}, {4294967295u, 255}};
  for (const Row& row : rows) EXPECT_EQ(length_to_fieldnorm_id(row.length), row.id) << row.length;
  for (uint32_t length = 0; length <= 40; ++length) EXPECT_EQ(length_to_fieldnorm_id(length), length);
}

TEST(FieldnormId, RoundTripNeverExceedsLength) {
  for (size_t id = 0; id < kNumFieldnormIds; ++id) {
    const uint32_t length = fieldnorm_length_table[id];
    EXPECT_EQ(length_to_fieldnorm_id(length), id);
    if (id + 1 < kNumFieldnormIds) {
      // Every length between two table entries falls to the lower one.
      EXPECT_EQ(length_to_fieldnorm_id(fieldnorm_length_table[id + 1] - 1), id);
    }
  }
  // Sampled lengths confirm that the rounding always goes down.
  for (uint32_t x = 0; x < 100000; x += 7) EXPECT_LE(fieldnorm_id_to_length(length_to_fieldnorm_id(x)), x);
}

}  // namespace
}  // namespace quorlin
