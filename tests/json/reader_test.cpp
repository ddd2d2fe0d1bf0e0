// The reader against small records: exact reports (description, line,
// column) for each kind of failure, and the values it accepts.
#include "json/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/writer.h"

namespace {

// The enums have three, two and one enumerators because a report words the allowed names
// differently for each: "expected one of" with a list, "expected" with two names joined by "or",
// and "expected" with the single name.
enum class Colour : std::uint8_t { red, green, blue };
enum class Pair : std::uint8_t { left, right };
enum class Single : std::uint8_t { only };

}  // namespace

// A specialisation must stand in a namespace that encloses json, so the unnamed namespace closes
// above and opens again below.
template <>
struct json::EnumNames<Colour> {
  // In the order of the enumerators: Colour::blue has the value 2 and its name is names[2]. A new
  // enumerator needs its name at the same place.
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};
template <>
struct json::EnumNames<Pair> {
  static constexpr std::array<std::string_view, 2> names{"left", "right"};
};
template <>
struct json::EnumNames<Single> {
  static constexpr std::array<std::string_view, 1> names{"only"};
};

namespace {

// Serves as the nested record of Rec and as a target with a single known member, so that any other
// key has to be skipped.
struct Inner {
  std::string s;
  static constexpr std::string_view record_name = "Inner";
  static constexpr auto fields = std::tuple{json::field("s", &Inner::s)};
};

// The order of fields is the order of the positional form, of the written text and of the search
// for a missing member: ["x",true,["y"],["1"]] fills a, b, inner and list from left to right, and
// an object that lacks both a and b reports a.
struct Rec {
  std::string a;
  bool b = false;
  Inner inner;
  std::vector<std::string> list;
  static constexpr std::string_view record_name = "Rec";
  static constexpr auto fields =
      std::tuple{json::field("a", &Rec::a), json::field("b", &Rec::b), json::field("inner", &Rec::inner),
                 json::field("list", &Rec::list)};
};

struct Numbers {
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  // May be absent or null in the object form, and is then written as null; the positional form
  // still needs an element for it, so [1,2] is refused with invalid length 2.
  std::optional<std::int32_t> maybe;
  static constexpr std::string_view record_name = "Numbers";
  static constexpr auto fields =
      std::tuple{json::field("i32", &Numbers::i32), json::field("i64", &Numbers::i64),
                 json::field("maybe", &Numbers::maybe)};
};

struct Enums {
  Colour colour{};
  Pair pair{};
  Single single{};
  static constexpr std::string_view record_name = "Enums";
  static constexpr auto fields =
      std::tuple{json::field("colour", &Enums::colour), json::field("pair", &Enums::pair),
                 json::field("single", &Enums::single)};
};

// A record with a member called `name`.
struct Named {
  std::string name;
  static constexpr std::string_view record_name = "Named";
  static constexpr auto fields = std::tuple{json::field("name", &Named::name)};
};

// Folds success and failure into one string. A value is written back in compact form, so members
// appear in declared order and escapes in the writer's own spelling, whatever the input looked
// like.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "OK " + json::write_compact(*r) : r.error().report();
}

struct Case {
  // Becomes part of the test's name, so it must be unique within its array and made of letters,
  // digits and underscores.
  const char* label;
  std::string text;
  std::string expected;  // the report, or "OK " + the compact form
};

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.label; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Shared by four cases whose texts differ in order, white space, form or extra members but hold
// the same values.
constexpr const char* ok_rec = R"(OK {"a":"x","b":true,"inner":{"s":"y"},"list":["1"]})";

// Columns count bytes from 1. A scalar of the wrong type is reported at its last byte: in {"a":17}
// the 7 is column 7. A list or object of the wrong type is reported before its bracket is taken:
// {"a":[]} gives column 5, the colon. A byte that starts no value is reported at itself: the u of
// {"a":undefined} is column 6. Input that ends early gives the last byte read, and column 0 if
// there was none.
const Case rec_cases[] = {
    {"object", R"({"a":"x","b":true,"inner":{"s":"y"},"list":["1"]})", ok_rec},
    {"any_order_and_white_space",
     " \t\r\n{\"list\":[\"1\"] , \"inner\" : {\"s\":\"y\"},\"b\":true,\"a\":\"x\"}\n ", ok_rec},
    {"positional", R"(["x",true,["y"],["1"]])", ok_rec},
    {"unknown_members_skipped",
     R"({"z":{"q":[1,-2.5e-3,true,null,{"k":"\u00e9\"\\"}]},"a":"x","b":true,"inner":{"s":"y","t":0},"list":["1"]})",
     ok_rec},
    {"escapes_decoded",
     R"({"a":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00","b":false,"inner":{"s":""},"list":[]})",
     "OK "
     "{\"a\":\"\\\"\\\\/"
     "\\b\\f\\n\\r\\tA\xC3\xA9\xF0\x9F\x98\x80\",\"b\":false,\"inner\":{\"s\":\"\"},\"list\":[]}"},
    // Structure
    {"missing_first_in_declared_order", R"({"list":[],"inner":{"s":""}})",
     R"(Error("missing field `a`", line: 1, column: 28))"},
    {"missing_reported_after_closing_brace", "{\"a\":\"x\",\"b\":true,\"list\":[]\n }",
     R"(Error("missing field `inner`", line: 2, column: 2))"},
    {"duplicate_after_key_and_white_space", R"({"a":"x","a" :"y"})",
     R"(Error("duplicate field `a`", line: 1, column: 13))"},
    {"duplicate_before_missing", R"({"b":true,"b":true})",
     R"(Error("duplicate field `b`", line: 1, column: 13))"},
    {"positional_too_few", R"(["x",true])",
     R"(Error("invalid length 2, expected struct Rec with 4 elements", line: 1, column: 10))"},
    {"positional_empty_nested", R"(["x",true,[],[]])",
     R"(Error("invalid length 0, expected struct Inner with 1 element", line: 1, column: 12))"},
    {"positional_too_many", R"(["x",true,["y"],["1"],5])",
     R"(Error("trailing characters", line: 1, column: 23))"},
    {"positional_trailing_comma", R"(["x",true,["y"],["1"],])",
     R"(Error("trailing comma", line: 1, column: 23))"},
    {"nested_positional_too_many", R"(["x",true,["y","z"],["1"]])",
     R"(Error("trailing characters", line: 1, column: 16))"},
    {"list_trailing_comma", R"({"list":["1",]})", R"(Error("trailing comma", line: 1, column: 14))"},
    {"object_trailing_comma", R"({"a":"x",})", R"(Error("trailing comma", line: 1, column: 10))"},
    {"key_not_string", R"({a:1})", R"(Error("key must be a string", line: 1, column: 2))"},
    {"missing_colon", R"({"a" "x"})", R"(Error("expected `:`", line: 1, column: 6))"},
    {"missing_object_comma", R"({"a":"x" "b":true})", R"(Error("expected `,` or `}`", line: 1, column: 10))"},
    {"missing_list_comma", R"({"list":["1" "2"]})", R"(Error("expected `,` or `]`", line: 1, column: 14))"},
    // Types
    {"null_for_string", R"({"a":null})",
     R"(Error("invalid type: null, expected a string", line: 1, column: 9))"},
    {"integer_for_string", R"({"a":17})",
     R"(Error("invalid type: integer `17`, expected a string", line: 1, column: 7))"},
    {"negative_for_string", R"({"a":-17})",
     R"(Error("invalid type: integer `-17`, expected a string", line: 1, column: 8))"},
    {"float_for_string", R"({"a":1.5})",
     R"(Error("invalid type: floating point `1.5`, expected a string", line: 1, column: 8))"},
    {"whole_float_shown_plain", R"({"a":1e3})",
     R"(Error("invalid type: floating point `1000`, expected a string", line: 1, column: 8))"},
    {"small_float_shown_plain", R"({"a":-25e-4})",
     R"(Error("invalid type: floating point `-0.0025`, expected a string", line: 1, column: 11))"},
    {"negative_zero_is_float", R"({"a":-0})",
     R"(Error("invalid type: floating point `-0`, expected a string", line: 1, column: 7))"},
    {"integer_beyond_64_bits_is_float", R"({"a":18446744073709551616})",
     R"(Error("invalid type: floating point `18446744073709552000`, expected a string", line: 1, column: 25))"},
    {"largest_u64_is_integer", R"({"a":18446744073709551615})",
     R"(Error("invalid type: integer `18446744073709551615`, expected a string", line: 1, column: 25))"},
    {"bool_for_string", R"({"a":true})",
     R"(Error("invalid type: boolean `true`, expected a string", line: 1, column: 9))"},
    {"string_for_bool", R"({"a":"x","b":"true"})",
     R"(Error("invalid type: string \"true\", expected a boolean", line: 1, column: 19))"},
    {"string_quoted_in_description", R"({"a":"x","b":"q\"\\\t\u0001"})",
     R"(Error("invalid type: string \"q\\\"\\\\\\t\\u{1}\", expected a boolean", line: 1, column: 28))"},
    {"array_for_record", R"({"a":"x","b":true,"inner":"s"})",
     R"(Error("invalid type: string \"s\", expected struct Inner", line: 1, column: 29))"},
    {"map_for_sequence", R"({"list":{}})",
     R"(Error("invalid type: map, expected a sequence", line: 1, column: 8))"},
    {"sequence_for_string", R"({"a":[]})",
     R"(Error("invalid type: sequence, expected a string", line: 1, column: 5))"},
    {"top_level_integer", "-1",
     R"(Error("invalid type: integer `-1`, expected struct Rec", line: 1, column: 2))"},
    // Syntax
    {"empty", "", R"(Error("EOF while parsing a value", line: 1, column: 0))"},
    {"white_space_only", " \n ", R"(Error("EOF while parsing a value", line: 2, column: 1))"},
    {"byte_order_mark", "\xEF\xBB\xBF{}", R"(Error("expected value", line: 1, column: 1))"},
    {"trailing_value", R"({"a":"x","b":true,"inner":{"s":"y"},"list":["1"]} {})",
     R"(Error("trailing characters", line: 1, column: 51))"},
    {"eof_in_object", R"({"a":"x")", R"(Error("EOF while parsing an object", line: 1, column: 8))"},
    {"eof_after_colon", R"({"a":)", R"(Error("EOF while parsing a value", line: 1, column: 5))"},
    {"eof_in_list", R"({"list":["1")", R"(Error("EOF while parsing a list", line: 1, column: 12))"},
    {"eof_in_string", R"({"a":"x)", R"(Error("EOF while parsing a string", line: 1, column: 7))"},
    {"bad_literal", R"({"a":"x","b":tru})", R"(Error("expected ident", line: 1, column: 17))"},
    {"eof_in_literal", R"({"a":"x","b":tr)", R"(Error("EOF while parsing a value", line: 1, column: 15))"},
    {"comment", "{/*c*/}", R"(Error("key must be a string", line: 1, column: 2))"},
    {"invalid_escape", R"({"a":"\x"})", R"(Error("invalid escape", line: 1, column: 8))"},
    {"invalid_hex_digit", R"({"a":"\u12G4"})", R"(Error("invalid escape", line: 1, column: 11))"},
    {"short_hex_escape", R"({"a":"\u12)", R"(Error("EOF while parsing a string", line: 1, column: 10))"},
    {"lone_trailing_surrogate", R"({"a":"\udc00"})",
     R"(Error("lone leading surrogate in hex escape", line: 1, column: 12))"},
    {"lead_surrogate_alone", R"({"a":"\ud800"})",
     R"(Error("unexpected end of hex escape", line: 1, column: 13))"},
    {"lead_surrogate_then_bmp", R"({"a":"\ud800\u0041"})",
     R"(Error("lone leading surrogate in hex escape", line: 1, column: 18))"},
    {"control_character", "{\"a\":\"x\ty\"}",
     R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 8))"},
    {"leading_zero", R"({"a":01})", R"(Error("invalid number", line: 1, column: 7))"},
    {"lone_minus", R"({"a":-})", R"(Error("invalid number", line: 1, column: 7))"},
    {"point_without_digits", R"({"a":1.})", R"(Error("invalid number", line: 1, column: 8))"},
    {"exponent_without_digits", R"({"a":1e})", R"(Error("invalid number", line: 1, column: 8))"},
    {"out_of_range", R"({"a":1e400})", R"(Error("number out of range", line: 1, column: 10))"},
    {"not_a_value", R"({"a":undefined})", R"(Error("expected value", line: 1, column: 6))"},
    {"line_and_column_count_bytes", "{\n  \"a\": \"\xC3\xA9\",\n  \"b\": 1}",
     R"(Error("invalid type: integer `1`, expected a boolean", line: 3, column: 8))"},
};

// Failures are reported in the order they are met. A duplicate is found as soon as its key is
// read, a missing member only at the closing brace: {"b":true,"b":true} lacks three members but
// reports the second b, at column 13.
class RecordReading : public testing::TestWithParam<Case> {};
// The kind of a number in a report follows from its spelling and size: 17 is an integer, 1e3 a
// floating point shown as 1000. 18446744073709551615, the largest unsigned 64-bit value, is still
// an integer; one more makes it a floating point, shown as its shortest digits filled up with
// zeros.
TEST_P(RecordReading, GivesExactOutcome) { EXPECT_EQ(outcome<Rec>(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Json, RecordReading, testing::ValuesIn(rec_cases), case_name);

// Unknown members are checked for well-formedness only, without recursion.
const Case skip_cases[] = {
    {"huge_numbers_accepted", R"({"z":[1e400,-1e999999999999,123456789012345678901234567890],"s":"x"})",
     R"(OK {"s":"x"})"},
    {"lone_surrogate_accepted", R"({"z":"\udc00\ud800","s":"x"})", R"(OK {"s":"x"})"},
    {"duplicate_unknown_accepted", R"({"z":1,"z":2,"s":"x"})", R"(OK {"s":"x"})"},
    {"trailing_comma_in_list", R"({"z":[1,],"s":"x"})", R"(Error("expected value", line: 1, column: 9))"},
    {"trailing_comma_in_object", R"({"z":{"k":1,},"s":"x"})",
     R"(Error("key must be a string", line: 1, column: 13))"},
    {"bad_escape", R"({"z":"\q"})", R"(Error("invalid escape", line: 1, column: 8))"},
    {"control_character", "{\"z\":\"\x01\"}",
     R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 6))"},
    {"point_without_digits", R"({"z":1.})", R"(Error("invalid number", line: 1, column: 8))"},
    {"lone_minus_at_end", R"({"z":-)", R"(Error("invalid number", line: 1, column: 6))"},
    {"unclosed_list", R"({"z":[[1])", R"(Error("EOF while parsing a list", line: 1, column: 9))"},
    {"unclosed_object", R"({"z":{"k":1)", R"(Error("EOF while parsing an object", line: 1, column: 11))"},
    {"wrong_closer", R"({"z":[1}])", R"(Error("expected `,` or `]`", line: 1, column: 8))"},
    {"missing_colon", R"({"z":{"k" 1}})", R"(Error("expected `:`", line: 1, column: 11))"},
};

// Inner knows only s, so z is skipped. Skipping checks less than reading: 1e400 and a lone
// surrogate pass here, while a known member refuses them. It also words some failures differently:
// [1,] gives "expected value" at the bracket, where a list that is read gives "trailing comma".
class Skipping : public testing::TestWithParam<Case> {};
TEST_P(Skipping, GivesExactOutcome) { EXPECT_EQ(outcome<Inner>(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Json, Skipping, testing::ValuesIn(skip_cases), case_name);

TEST(Skipping, NestingOfAnyDepthNeedsNoStack) {
  constexpr std::size_t depth = 100'000;
  // The s after the last bracket proves that the skip ended at the right place: one bracket too
  // few or too many would make s unreadable.
  std::string deep = "{\"z\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"s\":\"x\"}";
  EXPECT_EQ(outcome<Inner>(deep), R"(OK {"s":"x"})");
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "null" + std::string(depth, '}');
  EXPECT_EQ(outcome<Inner>("{\"z\":" + objects + ",\"s\":\"x\"}"), R"(OK {"s":"x"})");
  // The input ends inside the innermost list, so the column equals the length of the text: 5 bytes
  // before the brackets and 100,000 of them give 100005.
  std::string unclosed = "{\"z\":" + std::string(depth, '[');
  EXPECT_EQ(outcome<Inner>(unclosed),
            "Error(\"EOF while parsing a list\", line: 1, column: " + std::to_string(unclosed.size()) + ")");
}

// A fraction or exponent makes a number a floating point and so an invalid type, even when its
// value is whole, as in 1.0 and 1e2. An integer that does not fit is an invalid value: 2147483648
// is one above the largest i32. Every 18-digit integer fits an i64, but 19 digits can reach past
// its largest value, 9223372036854775807, so both lengths appear.
const Case number_cases[] = {
    {"limits", R"({"i32":-2147483648,"i64":9223372036854775807,"maybe":2147483647})",
     R"(OK {"i32":-2147483648,"i64":9223372036854775807,"maybe":2147483647})"},
    {"optional_null", R"({"i32":0,"i64":-9223372036854775808,"maybe":null})",
     R"(OK {"i32":0,"i64":-9223372036854775808,"maybe":null})"},
    {"optional_absent", R"({"i32":1,"i64":2})", R"(OK {"i32":1,"i64":2,"maybe":null})"},
    {"positional_needs_optional_too", R"([1,2])",
     R"(Error("invalid length 2, expected struct Numbers with 3 elements", line: 1, column: 5))"},
    {"i32_too_large", R"({"i32":2147483648})",
     R"(Error("invalid value: integer `2147483648`, expected i32", line: 1, column: 17))"},
    {"i32_too_small", R"({"i32":-2147483649})",
     R"(Error("invalid value: integer `-2147483649`, expected i32", line: 1, column: 18))"},
    {"i64_too_large", R"({"i32":0,"i64":9223372036854775808})",
     R"(Error("invalid value: integer `9223372036854775808`, expected i64", line: 1, column: 34))"},
    // -0 has neither fraction nor exponent: it is the integer 0 at an integer member.
    {"negative_zero_is_zero", R"({"i32":-0,"i64":-0 ,"maybe":-0})", R"(OK {"i32":0,"i64":0,"maybe":0})"},
    {"negative_zero_fraction_refused", R"({"i32":-0.0})",
     R"(Error("invalid type: floating point `-0`, expected i32", line: 1, column: 11))"},
    {"negative_zero_exponent_refused", R"({"i32":0,"i64":-0e0})",
     R"(Error("invalid type: floating point `-0`, expected i64", line: 1, column: 19))"},
    {"negative_zero_leading_zero", R"({"i32":-00})", R"(Error("invalid number", line: 1, column: 10))"},
    {"eighteen_and_nineteen_digits", R"({"i32":2147483647,"i64":999999999999999999,"maybe":1})",
     R"(OK {"i32":2147483647,"i64":999999999999999999,"maybe":1})"},
    {"nineteen_digits", R"({"i32":1,"i64":1000000000000000000})",
     R"(OK {"i32":1,"i64":1000000000000000000,"maybe":null})"},
    {"capital_exponent_refused", R"({"i32":12E1})",
     R"(Error("invalid type: floating point `120`, expected i32", line: 1, column: 11))"},
    {"fraction_after_digits_refused", R"({"i32":0,"i64":123456789012345678.5})",
     R"(Error("invalid type: floating point `123456789012345680`, expected i64", line: 1, column: 35))"},
    {"whole_fraction_refused", R"({"i32":1.0})",
     R"(Error("invalid type: floating point `1`, expected i32", line: 1, column: 10))"},
    {"exponent_refused", R"({"i32":1e2})",
     R"(Error("invalid type: floating point `100`, expected i32", line: 1, column: 10))"},
    {"string_refused", R"({"i32":"1"})",
     R"(Error("invalid type: string \"1\", expected i32", line: 1, column: 10))"},
    {"null_refused_where_required", R"({"i32":null})",
     R"(Error("invalid type: null, expected i32", line: 1, column: 11))"},
};

// A float in a report shows its shortest digits; of two shortest digit strings
// equally near the value, the upper one.
TEST(FloatInReport, ShowsShortestDigitsAndBreaksTiesUpward) {
  // From 2^50 = 1125899906842624 upwards, doubles are 0.25 apart. 1125899906842624.25 is one of
  // them, and with one decimal both .2 and .3 lie 0.05 from it and read back as it; the upper, .3,
  // is shown. For a negative value, upper means away from zero. The text ending in .4 is nearer to
  // .5 than to .25, so it reads as .5 and is shown so.
  const struct {
    const char* text;
    std::string shown;
  } cases[] = {
      // Ties: the value is exactly halfway between two shortest candidates.
      {"1125899906842624.25", "1125899906842624.3"},
      {"-1125899906842624.25", "-1125899906842624.3"},
      {"1125899906842625.25", "1125899906842625.3"},
      {"1125899906842624.75", "1125899906842624.8"},
      {"106910691005460.625", "106910691005460.63"},
      {"19531527663411.3125", "19531527663411.313"},
      {"23378352041.2421875", "23378352041.242188"},
      {"1125899906842624.2", "1125899906842624.3"},  // reads as ...624.25
      // No tie: one candidate is nearer, or the digits are exact.
      {"1125899906842624.5", "1125899906842624.5"},
      {"1125899906842624.4", "1125899906842624.5"},
      {"0.3", "0.3"},
      {"1e23", "100000000000000000000000"},
      {"9.5", "9.5"},
      {"5e-324", "0." + std::string(323, '0') + "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string(R"({"s":)") + c.text + "}";
    // The number ends just before the closing brace, so its last byte is at text.size() - 1: for
    // 0.3 the text has 9 bytes and the column is 8.
    EXPECT_EQ(outcome<Inner>(text),
              R"(Error("invalid type: floating point `)" + c.shown +
                  "`, expected a string\", line: 1, column: " + std::to_string(text.size() - 1) + ")");
  }
}

// Numbers has members of both widths and an optional one. Each case stops at the first bad member,
// so a required member absent from a failing text goes unreported.
class NumberReading : public testing::TestWithParam<Case> {};
TEST_P(NumberReading, GivesExactOutcome) {
  EXPECT_EQ(outcome<Numbers>(GetParam().text), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Json, NumberReading, testing::ValuesIn(number_cases), case_name);

// An enum is read from its name, or from an object with that name as its only key and null as its
// value; it is written as the plain name. Case matters, so Blue is unknown, reported at its
// closing quote, column 16. A number, null or list gives "expected value" at its first byte. A
// second member in the object is reported at the end of the first one: in the last case the null
// ends at column 21, and the comma is at 22.
const Case enum_cases[] = {
    {"names_and_object_form", R"({"colour":"blue","pair":{"right":null},"single":{ "only" : null }})",
     R"(OK {"colour":"blue","pair":"right","single":"only"})"},
    {"three_or_more_names", R"({"colour":"Blue"})",
     R"(Error("unknown variant `Blue`, expected one of `red`, `green`, `blue`", line: 1, column: 16))"},
    {"two_names", R"({"colour":"red","pair":"up"})",
     R"(Error("unknown variant `up`, expected `left` or `right`", line: 1, column: 27))"},
    {"one_name", R"({"colour":"red","pair":"left","single":{"other":null}})",
     R"(Error("unknown variant `other`, expected `only`", line: 1, column: 47))"},
    {"number", R"({"colour":3})", R"(Error("expected value", line: 1, column: 11))"},
    {"null", R"({"colour":null})", R"(Error("expected value", line: 1, column: 11))"},
    {"array", R"({"colour":["red"]})", R"(Error("expected value", line: 1, column: 11))"},
    {"empty_object", R"({"colour":{}})", R"(Error("expected value", line: 1, column: 12))"},
    {"object_value_not_null", R"({"colour":{"red":1}})",
     R"(Error("invalid type: integer `1`, expected unit", line: 1, column: 18))"},
    {"object_key_not_string", R"({"colour":{1:null}})",
     R"(Error("invalid type: integer `1`, expected variant identifier", line: 1, column: 12))"},
    {"object_two_members", R"({"colour":{"red":null,"blue":null}})",
     R"(Error("expected value", line: 1, column: 21))"},
};

class EnumReading : public testing::TestWithParam<Case> {};
TEST_P(EnumReading, GivesExactOutcome) { EXPECT_EQ(outcome<Enums>(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Json, EnumReading, testing::ValuesIn(enum_cases), case_name);

// Members added after the positional form: the array keeps its old length
// and length text, the object form reads them, and writing leaves them out
// while unset.
struct Grown {
  std::string a;
  bool b = false;
  // Unset and null mean the same here: both read as no value, and neither is written back.
  std::optional<std::string> added;
  std::optional<std::vector<std::string>> more;
  static constexpr std::string_view record_name = "Grown";
  // Only the members made with json::field count for the positional form; making one of the others
  // that way would raise its length and refuse the arrays of two elements.
  static constexpr auto fields = std::tuple{json::field("a", &Grown::a), json::field("b", &Grown::b),
                                            json::object_only_field("added", &Grown::added),
                                            json::object_only_field("more", &Grown::more)};
};
static_assert(json::positional_count<Grown> == 2 && json::field_count<Grown> == 4);

// A third array element is refused at its own first byte, column 11, though its type would suit
// added; an array of one element is refused at the closing bracket, column 5, with the length text
// naming 2 elements. In the object form the added members may stand anywhere and are checked for
// type and duplicates as the others are.
const Case grown_cases[] = {
    {"without_the_added_members", R"({"a":"x","b":true})", R"(OK {"a":"x","b":true})"},
    {"with_them", R"({"more":["m"],"a":"x","added":"y","b":false})",
     R"(OK {"a":"x","b":false,"added":"y","more":["m"]})"},
    {"null_is_unset", R"({"a":"x","b":true,"added":null})", R"(OK {"a":"x","b":true})"},
    {"wrong_type", R"({"a":"x","b":true,"added":5})",
     R"(Error("invalid type: integer `5`, expected a string", line: 1, column: 27))"},
    {"duplicate", R"({"a":"x","added":"1","b":true,"added":"2"})",
     R"(Error("duplicate field `added`", line: 1, column: 37))"},
    {"positional_keeps_its_length", R"(["x",true])", R"(OK {"a":"x","b":true})"},
    {"positional_too_short", R"(["x"])",
     R"(Error("invalid length 1, expected struct Grown with 2 elements", line: 1, column: 5))"},
    {"positional_takes_no_added_member", R"(["x",true,"y"])",
     R"(Error("trailing characters", line: 1, column: 11))"},
};

class GrownReading : public testing::TestWithParam<Case> {};
TEST_P(GrownReading, GivesExactOutcome) { EXPECT_EQ(outcome<Grown>(GetParam().text), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Json, GrownReading, testing::ValuesIn(grown_cases), case_name);

// Strings are scanned in blocks; a stop byte or a non-ASCII byte counts at any
// offset within a block and at its edges.
TEST(StringScanning, FindsEveryStopByteAtEveryOffset) {
  // Forty consecutive lengths put the byte after the run at each offset of a block of up to 32
  // bytes and carry it across the edge.
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string run(k, 'a');
    SCOPED_TRACE(k);
    EXPECT_EQ(outcome<Inner>("{\"s\":\"" + run + "\"}"), "OK {\"s\":\"" + run + "\"}");
    EXPECT_EQ(outcome<Inner>("{\"s\":\"" + run + "\\n\"}"), "OK {\"s\":\"" + run + "\\n\"}");
    EXPECT_EQ(outcome<Inner>("{\"s\":\"" + run + "\xC3\xA9\"}"), "OK {\"s\":\"" + run + "\xC3\xA9\"}");
    // Six bytes stand before the run, so the control character is byte 7 + k. The second run gives
    // the scan more bytes to pass over if it missed the stop.
    EXPECT_EQ(
        outcome<Inner>("{\"s\":\"" + run + "\x1F" + run + "\"}"),
        "Error(\"control character (\\\\u0000-\\\\u001F) found while parsing a string\", line: 1, column: " +
            std::to_string(7 + k) + ")");
    // Bytes that are not UTF-8 inside a string are refused after its closing quote.
    EXPECT_EQ(outcome<Inner>("{\"s\":\"" + run + "\xC3(" + run + "\"}"),
              "Error(\"invalid unicode code point\", line: 1, column: " + std::to_string(9 + 2 * k) + ")");
    // The key is unknown, yet it must be valid UTF-8, in which 0xFF never occurs. Two bytes
    // precede the run, and the closing quote after 0xFF is byte 4 + k.
    EXPECT_EQ(outcome<Inner>("{\"" + run + "\xFF\":1,\"s\":\"\"}"),
              "Error(\"invalid unicode code point\", line: 1, column: " + std::to_string(4 + k) + ")");
  }
}

// Skipped strings are scanned 64 bytes at a time with escapes handled inside
// a block: each one ends, or fails, at the same byte whatever its offset.
TEST(StringScanning, SkippedStringsEndOrFailAtTheSameByteAtEveryOffset) {
  const std::string value(80, 'b');  // keeps a full block after every defect
  // Closes the skipped string and adds a known member; a scan that ended at the wrong quote could
  // not read s correctly.
  const std::string rest = "\",\"s\":\"" + value + "\"}";
  const std::string ok = "OK {\"s\":\"" + value + "\"}";
  // The backslashes are doubled once more because the report escapes those of the message.
  const std::string control = "control character (\\\\u0000-\\\\u001F) found while parsing a string";
  struct Defect {
    std::string text;    // right after the run of `a`
    std::string error;   // empty: the string is well-formed
    std::size_t column;  // of the error, with no run before the defect
  };
  const Defect defects[] = {
      {"\\\"\\\\", "", 0},          // an escaped quote, then an escaped backslash before the closing quote
      {"\\\\\\\"\\\\\\\\", "", 0},  // odd and even runs of backslashes across a block edge
      {"\\u00e9\\/\\n\\t", "", 0},  {"\\ud83d\\ude00", "", 0},
      {"\\q", "invalid escape", 8}, {"\\u12x4", "invalid escape", 11},
      {"\x01", control, 6},
  };
  for (const Defect& d : defects) {
    // Lengths of 0 to 139 span more than two blocks of 64 bytes, so each defect starts at every
    // offset of a block.
    for (std::size_t k = 0; k < 140; ++k) {
      SCOPED_TRACE(d.text + " after " + std::to_string(k));
      const std::string text = "{\"z\":\"" + std::string(k, 'a') + d.text + rest;
      EXPECT_EQ(outcome<Inner>(text),
                d.error.empty()
                    ? ok
                    : "Error(\"" + d.error + "\", line: 1, column: " + std::to_string(d.column + k) + ")");
    }
  }
}

TEST(RecordName, ComesFromRecordNameWhenAMemberIsCalledName) {
  EXPECT_EQ(outcome<Named>(R"({"name":"n"})"), R"(OK {"name":"n"})");
  // The type name in the report is the constant record_name, not the string member name.
  EXPECT_EQ(outcome<Named>("true"),
            R"(Error("invalid type: boolean `true`, expected struct Named", line: 1, column: 4))");
  EXPECT_EQ(outcome<Named>("[]"),
            R"(Error("invalid length 0, expected struct Named with 1 element", line: 1, column: 2))");
}

TEST(ErrorReport, EscapesQuotesBackslashesAndControlCharacters) {
  // Quote, backslash and line feed have short escapes; 0x01 has none and is shown as its code
  // point in hex, without leading zeros.
  json::Error e{"a \"b\" \\ c\nd\x01", 3, 7};
  EXPECT_EQ(e.report(), R"(Error("a \"b\" \\ c\nd\u{1}", line: 3, column: 7))");
}

// Escapes go by code point: invisible ones (C1 controls, format characters)
// are escaped, the others of any length kept.
TEST(ErrorReport, EscapesInvisibleCodePointsAndKeepsTheOthers) {
  // U+0085 is a C1 control, U+200B and U+FEFF are format characters; all three are escaped in
  // lower-case hex. U+00E4 takes two bytes and U+1F600 four, and both stay as they are.
  json::Error e{"\u00e4\u0085\u200b\U0001F600\ufeffx", 1, 0};
  EXPECT_EQ(e.report(), "Error(\"\u00e4\\u{85}\\u{200b}\U0001F600\\u{feff}x\", line: 1, column: 0)");
}

TEST(ReadValue, ReadsOneValueFromAReaderLeavingTheRest) {
  // A Reader lets a caller take one value out of a longer text. json::read accepts only a whole
  // text and would report the comma as trailing characters.
  json::Reader r(R"( {"s":"x"} , 1)");
  Inner v;
  ASSERT_TRUE(json::read_value(r, v));
  EXPECT_EQ(v.s, "x");
  // skip_ws passes the space and gives the next byte, which shows that reading the value did not
  // go past the comma.
  EXPECT_EQ(r.skip_ws(), ',');
}

}  // namespace
