/*
 * Checks that the JSON readers turn a value of the wrong type into a default instead of an error.
 * Tables of JSON source text feed the number and text readers, one parse per row, while containers
 * and member lookups are checked directly. The plain readers answer 0 or an empty container; the
 * optional ones answer nullopt, so their callers can tell an unreadable value from a real zero.
 */
#include "json/json.h"

#include <gtest/gtest.h>

namespace nimbo {
namespace {

struct IntCase {
  const char* json;
  std::int64_t expected;
};

class AsIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(AsIntTest, ReadsLeniently) {
  EXPECT_EQ(asInt(Json::parse(GetParam().json)), GetParam().expected) << GetParam().json;
}

// A JSON number loses its fraction toward zero, so -2.9 gives -2, but text has to be a whole
// decimal number and "2.9" gives 0. Values beyond 64 bits part ways too: the number 1e300 is held
// at the int64 maximum, while a too long run of nines as text gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, AsIntTest,
    testing::Values(IntCase{"3", 3}, IntCase{"\"3\"", 3}, IntCase{"2.9", 2}, IntCase{"-2.9", -2},
                    IntCase{"\" 42 \"", 42}, IntCase{"\"+7\"", 7}, IntCase{"\"-7\"", -7},
                    IntCase{"\"2.9\"", 0}, IntCase{"\"n/a\"", 0}, IntCase{"\"\"", 0},
                    IntCase{"null", 0}, IntCase{"true", 0}, IntCase{"{}", 0}, IntCase{"[1]", 0},
                    IntCase{"1e300", 9223372036854775807}, IntCase{"\"99999999999999999999\"", 0},
                    IntCase{"\"0x10\"", 0}));

struct DoubleCase {
  const char* json;
  double expected;
};

class AsDoubleTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(AsDoubleTest, ReadsLeniently) {
  EXPECT_DOUBLE_EQ(asDouble(Json::parse(GetParam().json)), GetParam().expected) << GetParam().json;
}

// Text may have spaces around it, an exponent or a bare point at either end, which is looser than
// JSON's own number syntax. Hexadecimal is still refused: 0x1p3 would be 8 in C notation and gives
// 0 here.
INSTANTIATE_TEST_SUITE_P(Values, AsDoubleTest,
                         testing::Values(DoubleCase{"1.5", 1.5}, DoubleCase{"\"1.5\"", 1.5},
                                         DoubleCase{"2", 2}, DoubleCase{"\"n/a\"", 0},
                                         DoubleCase{"\" 3e2 \"", 300}, DoubleCase{"\".5\"", 0.5},
                                         DoubleCase{"\"1.\"", 1}, DoubleCase{"null", 0},
                                         DoubleCase{"false", 0}, DoubleCase{"\"0x1p3\"", 0},
                                         DoubleCase{"[]", 0}));

TEST(AsMapAndList, OnlyTheirOwnTypePasses) {
  EXPECT_EQ(asMap(Json::parse(R"({"a":1})")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(asMap(Json::parse("[1]")), Json::object());
  EXPECT_EQ(asMap(Json()), Json::object());
  EXPECT_EQ(asList(Json::parse("[1,2]")), Json::parse("[1,2]"));
  EXPECT_EQ(asList(Json::parse("{}")), Json::array());
  EXPECT_EQ(asList(Json("x")), Json::array());
}

struct TextCase {
  const char* json;
  const char* expected;
};

class TextOfTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextOfTest, PrintsValues) {
  EXPECT_EQ(textOf(Json::parse(GetParam().json)).toStdString(), GetParam().expected);
}

// A double keeps its ".0", so 1.0 prints differently from 1. The largest unsigned 64-bit value has
// to come out digit for digit, which neither a signed integer nor a double could carry. Text
// prints without quotes, also inside a map or list.
INSTANTIATE_TEST_SUITE_P(
    Values, TextOfTest,
    testing::Values(TextCase{"5", "5"}, TextCase{"-5", "-5"}, TextCase{"1.0", "1.0"},
                    TextCase{"1.5", "1.5"}, TextCase{"0.1", "0.1"}, TextCase{"100.0", "100.0"},
                    TextCase{"1e21", "1e+21"}, TextCase{"1.5e-7", "1.5e-7"},
                    TextCase{"0.000001", "0.000001"}, TextCase{"123456789.125", "123456789.125"},
                    TextCase{"true", "true"}, TextCase{"false", "false"}, TextCase{"null", "null"},
                    TextCase{"\"中文\"", "中文"},
                    TextCase{"18446744073709551615", "18446744073709551615"},
                    TextCase{R"({"a":1,"b":[true,"x"]})", "{a: 1, b: [true, x]}"}));

TEST(MemberReaders, MissingNullAndWrongContainer) {
  const Json object = Json::parse(R"({"a":"x","n":null,"five":5})");
  EXPECT_EQ(optionalText(object, "a"), QStringLiteral("x"));
  EXPECT_EQ(optionalText(object, "five"), QStringLiteral("5"));
  EXPECT_EQ(optionalText(object, "n"), std::nullopt);
  EXPECT_EQ(optionalText(object, "missing"), std::nullopt);
  EXPECT_EQ(optionalText(Json::parse("[1]"), "a"), std::nullopt);
  EXPECT_EQ(textOr(object, "missing", QStringLiteral("d")), QStringLiteral("d"));
  EXPECT_EQ(asOptionalInt(member(object, "n")), std::nullopt);
  // Text that is no number gives nullopt here, where asInt answers 0 for the like.
  EXPECT_EQ(asOptionalInt(Json("abc")), std::nullopt);
  EXPECT_EQ(asOptionalInt(Json("12")), 12);
}

}  // namespace
}  // namespace nimbo
