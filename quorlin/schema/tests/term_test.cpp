// Terms: the byte layout the term dictionary sorts, and the text form that
// query descriptions embed.
#include "quorlin/schema/term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "byte_test_support.h"
#include "quorlin/common/json_path_writer.h"

namespace quorlin {
namespace {

using testing_support::hex;
using testing_support::panic_message;
using testing_support::to_hex;

// Builds a Json term with a string leaf. The path bytes come from from_field_json_path, then the
// leaf's type code, then the text. The code must come after the path's 00 end byte, because a leaf
// is its own type code plus value.
Term json_str_term(Field field, std::string_view path, std::string_view text) {
  Term term = Term::from_field_json_path(field, path);
  term.append_type_code(ValueType::Str);
  term.append_text(text);
  return term;
}

// Wraps hex bytes as a term without any constructor's encoding, so tests can build terms whose
// value bytes are malformed. Bytes shorter than the header fail an assertion (see the last check
// of InvalidTypeCodeIsABrokenInvariant).
Term raw_term(std::string_view bytes_hex) { return Term::wrap(hex(bytes_hex)); }

TEST(Term, WorkedExampleBytes) {
  JsonPathWriter path;
  path.push("a");
  path.push("b");
  // The same two steps as `path`, for the facet case. Facet steps are joined by a 00 byte (61 00
  // 62), while the Json path joins them with 01 and the Json term ends the path with 00.
  const std::array<std::string_view, 2> steps = {"a", "b"};
  struct Case {
    const char* name;
    Term term;
    const char* bytes;
  };
  // Every term is a 4-byte big-endian field id (Field(0x01020304) gives 01 02 03 04), one
  // type-code byte (73 is 's' for Str) and the value. Integers take 8 big-endian bytes, and i64
  // flips the sign bit, so 0 is 80 00… and -1 is 7F FF…. For f64, a non-negative value gets its
  // sign bit set (1.0 becomes BF F0…) and a negative one has every bit inverted (-1.0 becomes 40
  // 0F FF…), which puts -0.0 just below 0.0.
  const std::vector<Case> cases = {
      {"str", Term::from_field_text(Field(2), "Hi"), "00 00 00 02 73 48 69"},
      {"u64", Term::from_field_u64(Field(1), 5), "00 00 00 01 75 00 00 00 00 00 00 00 05"},
      {"i64 0", Term::from_field_i64(Field(1), 0), "00 00 00 01 69 80 00 00 00 00 00 00 00"},
      {"i64 -1", Term::from_field_i64(Field(1), -1), "00 00 00 01 69 7F FF FF FF FF FF FF FF"},
      {"f64 1", Term::from_field_f64(Field(1), 1.0), "00 00 00 01 66 BF F0 00 00 00 00 00 00"},
      {"f64 -1", Term::from_field_f64(Field(1), -1.0), "00 00 00 01 66 40 0F FF FF FF FF FF FF"},
      {"f64 0", Term::from_field_f64(Field(1), 0.0), "00 00 00 01 66 80 00 00 00 00 00 00 00"},
      {"f64 -0", Term::from_field_f64(Field(1), -0.0), "00 00 00 01 66 7F FF FF FF FF FF FF FF"},
      {"bool", Term::from_field_bool(Field(1), true), "00 00 00 01 6F 00 00 00 00 00 00 00 01"},
      {"date indexed", Term::from_field_date_seconds(Field(4), DateTime::from_timestamp_nanos(1'500'000'000)),
       "00 00 00 04 64 80 00 00 00 3B 9A CA 00"},
      {"facet", Term::from_facet(Field(0), Facet::from_path(steps)), "00 00 00 00 68 61 00 62"},
      {"root facet", Term::from_facet(Field(0), Facet::root()), "00 00 00 00 68"},
      {"json", json_str_term(Field(3), path.as_str(), "x"), "00 00 00 03 6A 61 01 62 00 73 78"},
      {"bytes", Term::from_field_bytes(Field(7), hex("00 ff")), "00 00 00 07 62 00 ff"},
      {"ip", Term::from_field_ip_addr(Field(1), Ipv6Addr::from_ipv4(10, 0, 0, 1)),
       "00 00 00 01 70 00 00 00 00 00 00 00 00 00 00 ff ff 0a 00 00 01"},
      {"i64 min", Term::from_field_i64(Field(0x01020304), std::numeric_limits<int64_t>::min()),
       "01 02 03 04 69 00 00 00 00 00 00 00 00"},
      {"empty text", Term::from_field_text(Field(9), ""), "00 00 00 09 73"},
  };
  // The indexed date keeps whole seconds, written as nanoseconds: 1.5 s becomes 3B 9A CA 00
  // (1,000,000,000) with the sign bit flipped. An IPv4 address takes its 16-byte IPv4-mapped IPv6
  // form, and an empty text or the root facet leaves only the 5-byte header.
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(c.term.serialized_term()), to_hex(hex(c.bytes))) << c.name;
  }
}

TEST(Term, TextTermIsAllocatedOnceAtItsSize) {
  const std::string text(1000, 'x');
  const Term term = Term::from_field_text(Field(7), text);
  // 5 header bytes (field id and type code) plus the 1000 text bytes, and the value reads back as
  // the text unchanged.
  EXPECT_EQ(term.serialized_term().size(), 1005u);
  EXPECT_EQ(term.field(), Field(7));
  EXPECT_EQ(term.typ(), ValueType::Str);
  EXPECT_EQ(term.value().as_str(), text);
}

TEST(Term, ValuesReadBack) {
  const DateTime date = DateTime::from_timestamp_nanos(-1'234'567'891);
  const Ipv6Addr addr = Ipv6Addr::from_segments({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(Term::from_field_u64(Field(1), 77).value().as_u64(), 77u);
  EXPECT_EQ(Term::from_field_i64(Field(1), -77).value().as_i64(), -77);
  EXPECT_EQ(Term::from_field_bool(Field(1), false).value().as_bool(), false);
  EXPECT_EQ(Term::from_field_date(Field(1), date).value().as_date(), date);
  EXPECT_EQ(Term::from_field_ip_addr(Field(1), addr).value().as_ip_addr(), addr);
  // A facet's value is its steps joined by a 00 byte, without the leading slash.
  EXPECT_EQ(Term::from_facet(Field(1), *Facet::from_text("/a/b")).value().as_facet(), std::string_view("a\0b", 3));
  // Compared bit for bit, because NaN never equals itself under == and -0.0 equals 0.0. The round
  // trip must keep the sign of zero, the infinity, the NaN and the smallest denormal.
  for (const double value : {-1.0, -0.0, 0.0, 1.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
    const auto back = Term::from_field_f64(Field(1), value).value().as_f64();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(value)) << value;
  }
  // A reader asking for another kind, or bytes of the wrong length, gets nothing.
  EXPECT_FALSE(Term::from_field_u64(Field(1), 1).value().as_i64());
  EXPECT_FALSE(raw_term("00 00 00 01 75 00 00 00 00 00 00 01").value().as_u64());

  // as_json splits the value at the path's 00 end into the path (steps still joined by 01) and the
  // leaf. The leaf holds its own type code and bytes, so ValueBytes can read it as a value again.
  const Term json = json_str_term(Field(3), "a\x01" "b", "x");
  const auto parts = json.value().as_json();
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->path, "a\x01" "b");
  EXPECT_EQ(ValueBytes(parts->leaf).as_str(), "x");
}

TEST(Term, BufferReuse) {
  Term term = Term::from_field_text(Field(1), "abc");
  // set_field_and_type must drop the old "abc" value bytes. The term equals a fresh u64 term only
  // if the append starts right after the new header.
  term.set_field_and_type(Field(2), ValueType::U64);
  term.append_u64(9);
  EXPECT_EQ(term, Term::from_field_u64(Field(2), 9));
  // Truncating the value to 0 bytes leaves the header in place.
  term.truncate_value_bytes(0);
  EXPECT_EQ(term.value_bytes().size(), 0u);
  EXPECT_EQ(term.serialized_term().size(), kTermHeaderLen);
}

TEST(Term, DatesAreIndexedTruncatedTowardZero) {
  const auto seconds_term = [](int64_t nanos) {
    return Term::from_field_date_seconds(Field(4), DateTime::from_timestamp_nanos(nanos));
  };
  const auto exact_term = [](int64_t nanos) { return Term::from_field_date(Field(4), DateTime::from_timestamp_nanos(nanos)); };
  // from_field_date_seconds drops the fraction toward zero. 1.5 s becomes 1 s, -1.5 s becomes -1 s
  // rather than -2 s, and -0.999999999 s becomes 0.
  EXPECT_EQ(seconds_term(1'500'000'000), exact_term(1'000'000'000));
  EXPECT_EQ(seconds_term(-1'500'000'000), exact_term(-1'000'000'000));
  EXPECT_EQ(seconds_term(-999'999'999), exact_term(0));
}

TEST(Term, TextForms) {
  struct Case {
    const char* name;
    Term term;
    const char* text;
  };
  // The text form is Term(field=N, type=Name, value). Strings are quoted with inner quotes
  // escaped, and f64 uses the shortest forms checked in F64Text. Dates are UTC times with the
  // fraction kept and bytes are a decimal list. Json shows its path with 01 as '.', then the
  // leaf's own type and value.
  const std::vector<Case> cases = {
      {"str", Term::from_field_text(Field(2), "Hi"), R"(Term(field=2, type=Str, "Hi"))"},
      {"str quote", Term::from_field_text(Field(2), "a\"b"), R"(Term(field=2, type=Str, "a\"b"))"},
      {"u64", Term::from_field_u64(Field(1), 18446744073709551615u), "Term(field=1, type=U64, 18446744073709551615)"},
      {"i64", Term::from_field_i64(Field(1), -1), "Term(field=1, type=I64, -1)"},
      {"f64", Term::from_field_f64(Field(1), 1.0), "Term(field=1, type=F64, 1.0)"},
      {"f64 -0", Term::from_field_f64(Field(1), -0.0), "Term(field=1, type=F64, -0.0)"},
      {"bool", Term::from_field_bool(Field(1), true), "Term(field=1, type=Bool, true)"},
      {"bool any non-zero", raw_term("00 00 00 01 6F 00 00 00 00 00 00 01 00"), "Term(field=1, type=Bool, true)"},
      {"date", Term::from_field_date(Field(4), DateTime::from_timestamp_nanos(1'500'000'000)),
       "Term(field=4, type=Date, 1970-01-01T00:00:01.5Z)"},
      {"facet", Term::from_facet(Field(0), *Facet::from_text("/a/b")), "Term(field=0, type=Facet, Facet(/a/b))"},
      {"facet slash step", Term::from_facet(Field(0), *Facet::from_text("/a\\/b")),
       R"(Term(field=0, type=Facet, Facet(/a\/b)))"},
      {"root facet", Term::from_facet(Field(0), Facet::root()), "Term(field=0, type=Facet, Facet(/))"},
      {"bytes", Term::from_field_bytes(Field(5), hex("01 ff 00")), "Term(field=5, type=Bytes, [1, 255, 0])"},
      {"empty bytes", Term::from_field_bytes(Field(5), {}), "Term(field=5, type=Bytes, [])"},
      {"ip", Term::from_field_ip_addr(Field(6), Ipv6Addr::from_segments({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})),
       "Term(field=6, type=IpAddr, 2001:db8::1)"},
      {"ipv4 mapped", Term::from_field_ip_addr(Field(6), Ipv6Addr::from_ipv4(192, 168, 0, 1)),
       "Term(field=6, type=IpAddr, ::ffff:192.168.0.1)"},
      {"json", json_str_term(Field(3), "a\x01" "b", "x"), R"(Term(field=3, type=Json, path=a.b, type=Str, "x"))"},
      {"json numeric leaf", [] {
         // A Json leaf need not be text: an I64 leaf shows as its number.
         Term t = Term::from_field_json_path(Field(3), "n");
         t.append_type_code(ValueType::I64);
         t.append_i64(-4);
         return t;
       }(),
       "Term(field=3, type=Json, path=n, type=I64, -4)"},
      {"json without leaf", Term::from_field_json_path(Field(3), "a"), "Term(field=3, type=Json, path=a, )"},
      // Values whose bytes do not decode are left out.
      {"u64 of 7 bytes", raw_term("00 00 00 01 75 00 00 00 00 00 00 05"), "Term(field=1, type=U64, )"},
      {"ip of 4 bytes", raw_term("00 00 00 01 70 0a 00 00 01"), "Term(field=1, type=IpAddr, )"},
      {"str not utf-8", raw_term("00 00 00 01 73 ff fe"), "Term(field=1, type=Str, )"},
      {"json without path end", raw_term("00 00 00 01 6a 61 62"), "Term(field=1, type=Json, )"},
      {"json leaf with invalid code", raw_term("00 00 00 01 6a 61 00 78 01"), "Term(field=1, type=Json, path=a, )"},
  };
  // A damaged case still shows its field and type, and only the value is empty. An invalid code
  // inside a Json leaf drops just that leaf, while an invalid top-level code panics.
  for (const Case& c : cases) EXPECT_EQ(c.term.debug(), c.text) << c.name;
}

// A Json leaf may be a Json value again. A damaged term can nest as deep as
// its bytes allow; its text form must not exhaust the stack.
TEST(Term, NestedJsonLeavesShowWithoutDeepRecursion) {
  // Each level appends a Json type code and the path "b" with its 00 end byte. The leaf of one
  // level is then the next Json value, and the innermost leaf is Bool false.
  const auto nested = [](size_t depth) {
    Term term = Term::from_field_json_path(Field(1), "a");
    for (size_t i = 0; i < depth; ++i) {
      term.append_type_code(ValueType::Json);
      term.append_text(std::string_view("b\0", 2));
    }
    term.append_type_code(ValueType::Bool);
    term.append_bool(false);
    return term;
  };
  EXPECT_EQ(nested(1).debug(), "Term(field=1, type=Json, path=a, type=Json, path=b, type=Bool, false)");
  // Deep enough that one call frame per level could exhaust the stack. The text must still list
  // every level in order.
  constexpr size_t kDepth = 100'000;
  const std::string text = nested(kDepth).debug();
  std::string expected = "Term(field=1, type=Json, path=a, ";
  for (size_t i = 0; i < kDepth; ++i) expected += "type=Json, path=b, ";
  expected += "type=Bool, false)";
  EXPECT_EQ(text, expected);
}

TEST(Term, InvalidTypeCodeIsABrokenInvariant) {
  // 78 is none of the ten type codes, so both the text form and typ() panic rather than return a
  // value.
  const Term term = raw_term("00 00 00 01 78 01");
  EXPECT_EQ(panic_message([&] { (void)term.debug(); }), "The term has an invalid type code");
  EXPECT_EQ(panic_message([&] { (void)term.typ(); }), "The term has an invalid type code");
  // Four bytes are shorter than the 5-byte header. The message need only start with "assertion
  // failed", since rfind at position 0 is a prefix test.
  EXPECT_EQ(panic_message([] { (void)Term::wrap(hex("00 00 00 01")); }).rfind("assertion failed", 0), 0u);
}

TEST(Term, FieldsAreContiguousAndBeforeLaterFields) {
  // Field(256) begins 00 00 01 00, above Field(2)'s 00 00 00 02, so it sorts last even with an
  // empty text. The field id comes first and outranks type and value: the u64 maximum and "zzz"
  // both stay before field 2.
  std::vector<Term> terms = {
      Term::from_field_text(Field(2), "a"),
      Term::from_field_u64(Field(1), 0xFFFFFFFFFFFFFFFF),
      Term::from_field_text(Field(256), ""),
      Term::from_field_text(Field(1), "zzz"),
      Term::from_field_text(Field(2), ""),
  };
  std::sort(terms.begin(), terms.end());
  std::vector<uint32_t> fields;
  for (const Term& t : terms) fields.push_back(t.field().field_id());
  EXPECT_EQ(fields, (std::vector<uint32_t>{1, 1, 2, 2, 256}));
}

// Sorting the terms as byte strings sorts the values, for fixed edge values
// and for random ones.
template <class T>
void expect_order_preserved(std::vector<T> values, const std::function<Term(T)>& make,
                            const std::function<bool(T, T)>& less) {
  // Each value is kept beside its term, so the order found by sorting bytes can be set against the
  // value sort. Positions match when neither value is less than the other, so equal values may sit
  // in either order.
  std::vector<std::pair<Term, T>> terms;
  for (const T& v : values) terms.emplace_back(make(v), v);
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(values.begin(), values.end(), less);
  ASSERT_EQ(terms.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_FALSE(less(terms[i].second, values[i]) || less(values[i], terms[i].second)) << "at " << i;
  }
}

TEST(Term, ByteOrderIsValueOrder) {
  // Fixed seed, so a failure repeats with the same values.
  std::mt19937_64 rng(20261214);
  const auto random_bits = [&rng](size_t n) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t bits = rng();
      // Small magnitudes too, where a sign error would show first.
      out.push_back(i % 3 == 0 ? bits % 1000 : bits);
    }
    return out;
  };

  std::vector<uint64_t> u64s = random_bits(500);
  u64s.insert(u64s.end(), {0, 1, 255, 256, std::numeric_limits<uint64_t>::max()});
  expect_order_preserved<uint64_t>(u64s, [](uint64_t v) { return Term::from_field_u64(Field(1), v); },
                                   std::less<uint64_t>());

  std::vector<int64_t> i64s;
  // Values with an odd bit pattern are negated to mix both signs.
  for (const uint64_t bits : random_bits(500)) i64s.push_back(static_cast<int64_t>(bits) * ((bits & 1) ? -1 : 1));
  i64s.insert(i64s.end(), {-2, -1, 0, 1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
  expect_order_preserved<int64_t>(i64s, [](int64_t v) { return Term::from_field_i64(Field(1), v); },
                                  std::less<int64_t>());

  std::vector<double> f64s;
  for (const uint64_t bits : random_bits(500)) {
    const double v = std::bit_cast<double>(bits);
    // NaN has no place under <, so it is left out of the order check.
    if (!std::isnan(v)) f64s.push_back(v);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  f64s.insert(f64s.end(), {-kInf, -1.0, -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                           std::numeric_limits<double>::denorm_min(), 1.0, kInf, 0.5, -0.5});
  // -0.0 before +0.0: compare signs where the values are equal.
  const auto f64_less = [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  };
  expect_order_preserved<double>(f64s, [](double v) { return Term::from_field_f64(Field(1), v); }, f64_less);

  std::vector<DateTime> dates;
  // Dates reuse the i64 values as nanosecond timestamps.
  for (const int64_t v : i64s) dates.push_back(DateTime::from_timestamp_nanos(v));
  expect_order_preserved<DateTime>(dates, [](DateTime v) { return Term::from_field_date(Field(1), v); },
                                   std::less<DateTime>());

  const std::vector<bool> bools = {true, false, true};
  // false must sort before true, as its value byte 0 comes before 1.
  expect_order_preserved<bool>(bools, [](bool v) { return Term::from_field_bool(Field(1), v); }, std::less<bool>());

  // std::string compares its chars as unsigned, like bytes. So "" comes first, "B" before "a", and
  // "a\x7f" before the two-byte "\xc3\xa9".
  std::vector<std::string> texts = {"b", "a", "", "ab", "\xc3\xa9", "B", "a\x7f"};
  expect_order_preserved<std::string>(texts, [](std::string v) { return Term::from_field_text(Field(1), v); },
                                      std::less<std::string>());
}

TEST(ValueType, CodesNamesAndFieldKinds) {
  struct Case {
    FieldTypeKind kind;
    ValueType type;
    char code;
    const char* name;
  };
  const std::vector<Case> cases = {
      {FieldTypeKind::Str, ValueType::Str, 's', "Str"},
      {FieldTypeKind::U64, ValueType::U64, 'u', "U64"},
      {FieldTypeKind::I64, ValueType::I64, 'i', "I64"},
      {FieldTypeKind::F64, ValueType::F64, 'f', "F64"},
      {FieldTypeKind::Bool, ValueType::Bool, 'o', "Bool"},
      {FieldTypeKind::Date, ValueType::Date, 'd', "Date"},
      {FieldTypeKind::Facet, ValueType::Facet, 'h', "Facet"},
      {FieldTypeKind::Bytes, ValueType::Bytes, 'b', "Bytes"},
      {FieldTypeKind::JsonObject, ValueType::Json, 'j', "Json"},
      {FieldTypeKind::IpAddr, ValueType::IpAddr, 'p', "IpAddr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_type_of(c.kind), c.type) << c.name;
    // The code byte is the ASCII letter of each case, the same byte that follows the field id in
    // the term layout.
    EXPECT_EQ(to_code(c.type), static_cast<uint8_t>(c.code)) << c.name;
    EXPECT_EQ(value_type_from_code(static_cast<uint8_t>(c.code)), c.type) << c.name;
    EXPECT_EQ(value_type_name(c.type), c.name);
    // The segment writer's mismatch message and the term text use the same names.
    EXPECT_EQ(value_type_name(c.kind), c.name);
  }
  int valid = 0;
  // Exactly ten of the 256 byte values decode to a type, one per case above.
  for (int code = 0; code < 256; ++code) valid += value_type_from_code(static_cast<uint8_t>(code)) ? 1 : 0;
  EXPECT_EQ(valid, 10);
}

TEST(F64Text, ShortestForms) {
  struct Case {
    double value;
    const char* text;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Whole numbers keep a ".0" suffix. The exponent form starts at 1e16 and below 1e-4: 0.0001
  // stays plain, while 9.9e-5 does not. Exponents carry no '+', and NaN and the infinities have
  // fixed names.
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-1e300, "-1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-4, "0.0001"},
      {1.2e-4, "0.00012"},
      {9.9e-5, "9.9e-5"},
      {2.5e-5, "2.5e-5"},
      {5e-324, "5e-324"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_f64_text(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(F64Text, ReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(rng());
    // Infinities and NaN are skipped, so only finite values are checked for an exact strtod round
    // trip.
    if (!std::isfinite(value)) continue;
    std::string out;
    append_f64_text(out, value);
    ASSERT_EQ(std::bit_cast<uint64_t>(std::strtod(out.c_str(), nullptr)), std::bit_cast<uint64_t>(value)) << out;
    ASSERT_EQ(out.find('+'), std::string::npos) << out;
    // A form without an exponent must contain a '.', so it never reads as an integer.
    if (out.find('e') == std::string::npos) {
      ASSERT_NE(out.find('.'), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace quorlin
