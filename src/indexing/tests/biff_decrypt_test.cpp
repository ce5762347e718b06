#include "biff_decrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff_reader.h"
#include "cfb_reader.h"
#include "cfb_test_support.h"

namespace tarnwick::detail {
namespace {

// The real workbooks that need a password read with it: only they show
// that BIFF8's XOR obfuscation and RC4 are read as Excel writes them (the
// default password's samples are BIFF5 XOR, RC4 and RC4 CryptoAPI).
TEST(BiffDecrypt, RealWorkbooksReadWithTheirOwnPassword) {
  struct Case {
    const char* name;
    const char* password;
    std::string sheet;
    std::string text;  // of the first sheet's cells, or the first shared string's start
  };
  const Case cases[] = {
      {"password.xls", "password", "Лист1", "A ZIP bomb is a variant of mail-bombing."},
      {"xor-encryption-abc.xls", "abc", "Sheet1", "1 2 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = testing::read_file(testing::sample_dir() / "xls-real-password" / c.name);
    auto file = CompoundFile::open(bytes);
    ASSERT_TRUE(file);
    auto stream = file->read_stream("Workbook");
    ASSERT_TRUE(stream);
    auto refused = *stream;
    auto by_default = decrypt_workbook_stream(refused);
    ASSERT_FALSE(by_default);
    EXPECT_EQ(by_default.error().reason, kEncryptedWorkbook);
    EXPECT_EQ(refused, *stream) << "a refused stream is left as it was";

    auto decrypted = decrypt_workbook_stream(*stream, c.password);
    ASSERT_TRUE(decrypted) << decrypted.error().reason;
    EXPECT_TRUE(*decrypted);
    auto globals = read_biff_globals(*stream, extraction_limit(), true);
    ASSERT_TRUE(globals) << globals.error().reason;
    ASSERT_FALSE(globals->sheets.empty());
    EXPECT_EQ(globals->sheets[0].name, c.sheet);
    std::string text;
    if (globals->strings.size() > 0) {
      text = std::string(globals->strings[0].substr(0, c.text.size()));
    } else {
      auto cells = read_biff_sheet(*stream, *globals, globals->sheets[0].offset);
      ASSERT_TRUE(cells);
      for (const BiffCell& cell : *cells) {
        if (auto* number = std::get_if<BiffNumber>(&cell.value))
          text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(number->value));
      }
    }
    EXPECT_EQ(text, c.text);
  }
}

// A stream without a FILEPASS record, or not of BIFF5 or BIFF8, is left to
// the reader as it is.
TEST(BiffDecrypt, StreamsWithoutEncryptionAreLeftAsTheyAre) {
  const std::vector<std::vector<uint8_t>> streams = {
      {},
      {0x09, 0x08, 0x04, 0x00, 0x00, 0x06, 0x05, 0x00, 0x0A, 0x00, 0x00, 0x00},  // globals, no FILEPASS
      {0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00},  // BIFF4
  };
  for (const auto& stream : streams) {
    auto copy = stream;
    auto decrypted = decrypt_workbook_stream(copy);
    ASSERT_TRUE(decrypted);
    EXPECT_FALSE(*decrypted);
    EXPECT_EQ(copy, stream);
  }
}

}  // namespace
}  // namespace tarnwick::detail
