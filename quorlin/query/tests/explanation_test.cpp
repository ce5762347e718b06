/*
 * Checks Explanation trees: details and context keys appear only once something has been added,
 * clones are deep, and the pretty JSON layout is fixed. It also checks that the BM25 explanation
 * of one term's score has the expected nodes, with each value matching the weight's own
 * computation to the bit.
 */
#include "quorlin/query/explanation.h"

#include <gtest/gtest.h>

#include <bit>

#include "quorlin/query/bm25_explanation.h"

namespace quorlin {
namespace {

TEST(Explanation, DetailsAndContextAppearWithTheFirstOne) {
  Explanation root("root", 2.5f);
  EXPECT_FALSE(root.has_details());
  EXPECT_FALSE(root.has_context());
  // With no details and no context, the JSON holds only value and description.
  EXPECT_EQ(root.to_pretty_json(), "{\n  \"value\": 2.5,\n  \"description\": \"root\"\n}");

  Explanation child("child", 0.4f);
  child.add_const("leaf", 1.0f);
  root.add_detail(child.clone());
  root.add_context("Term=x");
  Explanation copy = root.clone();
  // Added after both clones were taken, so the copied child must still hold one detail.
  child.add_const("later", 3.0f);  // copies are deep
  ASSERT_EQ(copy.details().size(), 1u);
  EXPECT_EQ(copy.details()[0].details().size(), 1u);
  EXPECT_EQ(copy.to_pretty_json(),
            "{\n"
            "  \"value\": 2.5,\n"
            "  \"description\": \"root\",\n"
            "  \"details\": [\n"
            "    {\n"
            "      \"value\": 0.4,\n"
            "      \"description\": \"child\",\n"
            "      \"details\": [\n"
            "        {\n"
            "          \"value\": 1.0,\n"
            "          \"description\": \"leaf\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"context\": [\n"
            "    \"Term=x\"\n"
            "  ]\n"
            "}");
}

// Compares values by bit pattern, so even a last-bit rounding difference fails.
void expect_node(const Explanation& node, const std::string& description, float value) {
  EXPECT_EQ(node.description(), description);
  EXPECT_EQ(std::bit_cast<uint32_t>(node.value()), std::bit_cast<uint32_t>(value)) << description;
}

TEST(Bm25Explanation, TreeOfAScore) {
  // A term found in 3 of 1000 docs with average field length 7.0, boosted by 2. These are the n, N
  // and avgdl the tree must report below.
  const Bm25Weight weight = Bm25Weight::for_term(3, 1000, 7.0f).boost_by(2.0f);
  // Explains field norm id 41 with term frequency 4. The tree's tf node must show dl 42 and use
  // norm_cache()[41].
  const Explanation root = bm25_explain(weight, 41, 4);
  expect_node(root, "TermQuery, product of...", weight.score(41, 4));
  ASSERT_EQ(root.details().size(), 3u);
  // K1 + 1 with K1 = 1.2 gives 2.2.
  expect_node(root.details()[0], "(K1+1)", 2.2f);
  EXPECT_FALSE(root.details()[0].has_details());
  const Explanation& idf = root.details()[1];
  expect_node(idf, "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", Bm25Weight::idf(3, 1000));
  ASSERT_EQ(idf.details().size(), 2u);
  expect_node(idf.details()[0], "n, number of docs containing this term", 3.0f);
  expect_node(idf.details()[1], "N, total number of docs", 1000.0f);
  const Explanation& tf = root.details()[2];
  // The tf factor is freq / (freq + norm), e.g. 4 / (norm_cache()[41] + 4).
  expect_node(tf, "freq / (freq + k1 * (1 - b + b * dl / avgdl))", 4.0f / (weight.norm_cache()[41] + 4.0f));
  ASSERT_EQ(tf.details().size(), 5u);
  expect_node(tf.details()[0], "freq, occurrences of term within document", 4.0f);
  expect_node(tf.details()[1], "k1, term saturation parameter", 1.2f);
  expect_node(tf.details()[2], "b, length normalization parameter", 0.75f);
  expect_node(tf.details()[3], "dl, length of field", 42.0f);
  expect_node(tf.details()[4], "avgdl, average length of field", 7.0f);

  // Scoring off: no idf statistics.
  const Explanation off = bm25_explain(Bm25Weight::with_idf(1.0f, 1.0f), 1, 1);
  // A weight built with_idf(1.0f, 1.0f) has no idf statistics, so its idf node is a bare "<no
  // score>" of 1.0.
  expect_node(off, "TermQuery, product of...", 1.0f);
  expect_node(off.details()[1], "<no score>", 1.0f);
  EXPECT_FALSE(off.details()[1].has_details());
}

}  // namespace
}  // namespace quorlin
