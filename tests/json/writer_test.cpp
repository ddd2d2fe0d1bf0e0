// Compact and pretty writing, query pairs, and a member kind added from
// outside through ValueTraits.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/query.h"
#include "json/reader.h"

namespace {

// The numeric value of each enumerator is its index into the `EnumNames` array below, so the two
// lists must keep the same order: `new_` is 1 and is written as "New".
enum class Sort : std::uint8_t { hot, new_ };

// An outside kind: a point written as "x,y".
struct Point {
  int x = 0, y = 0;
};

}  // namespace

template <>
struct json::EnumNames<Sort> {
  static constexpr std::array<std::string_view, 2> names{"Hot", "New"};
};

template <>
struct json::ValueTraits<Point> {
  // A value that is not a string fails inside `read_string`, which uses "a point" as the expected
  // kind in its message. A string without a comma is refused only after it has been read, so that
  // error is placed at the string's closing quote. For a good value such as "3,4" the text on each
  // side of the comma becomes x and y.
  static bool read(json::Reader& r, Point& out) {
    std::string text;
    if (!r.read_string(text, "a point")) return false;
    auto comma = text.find(',');
    if (comma == std::string::npos) return r.fail("invalid point `" + text + "`");
    out = {std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
    return true;
  }
  // The JSON form is the query text put in quotes, so both outputs share one format: {1, 2} gives
  // "1,2" here and a bare 1,2 in a query pair.
  static void write(json::Writer& w, const Point& p) { w.string(query_text(p)); }
  static std::string query_text(const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

namespace {

struct Body {
  std::string name;
  std::int32_t id = 0;
  std::optional<std::string> url;
  std::optional<bool> flag;
  std::optional<std::int64_t> count;
  std::optional<Point> at;
  Point origin;
  static constexpr std::string_view record_name = "Body";
  // Members are written in the order of this tuple, while the brace initialisers in the tests
  // follow the order of declaration; keep the two alike.
  static constexpr auto fields = std::tuple{
      json::field("name", &Body::name),    json::field("id", &Body::id),       json::field("url", &Body::url),
      json::field("flag", &Body::flag),    json::field("count", &Body::count), json::field("at", &Body::at),
      json::field("origin", &Body::origin)};
};

TEST(Compact, WritesEveryMemberInOrderWithNullForUnset) {
  // `flag` is set to false, which must come out as false and not as the null of an unset optional.
  Body b{"n", -37, std::nullopt, false, std::nullopt, std::nullopt, {1, 2}};
  EXPECT_EQ(json::write_compact(b),
            R"({"name":"n","id":-37,"url":null,"flag":false,"count":null,"at":null,"origin":"1,2"})");
}

// Members a peer must not see while they are unset, first, between and last.
struct Sparse {
  std::optional<std::string> lead;
  std::string name;
  std::optional<std::int32_t> mid;
  std::optional<bool> tail;
  static constexpr std::string_view record_name = "Sparse";
  // The one plain member sits between omitted ones, so a comma written for a skipped neighbour
  // would show at either side of it.
  static constexpr auto fields =
      std::tuple{json::field_omitted_when_unset("lead", &Sparse::lead), json::field("name", &Sparse::name),
                 json::field_omitted_when_unset("mid", &Sparse::mid),
                 json::field_omitted_when_unset("tail", &Sparse::tail)};
};

TEST(Compact, LeavesOutUnsetMembersMarkedSoAndReadsThemAsOptional) {
  EXPECT_EQ(json::write_compact(Sparse{std::nullopt, "n", std::nullopt, std::nullopt}), R"({"name":"n"})");
  // Zero and false are set values and must still be written; only an empty optional is left out.
  EXPECT_EQ(json::write_compact(Sparse{"a", "n", 0, false}),
            R"({"lead":"a","name":"n","mid":0,"tail":false})");
  EXPECT_EQ(json::write_compact(Sparse{std::nullopt, "n", 7, std::nullopt}), R"({"name":"n","mid":7})");
  auto read = json::read<Sparse>(R"({"name":"n","tail":true})");
  ASSERT_TRUE(read) << read.error().report();
  EXPECT_FALSE(read->lead);
  EXPECT_EQ(read->tail, true);
}

// A member added to a record whose array form is in use: the array keeps
// the other members' values and lengths, the object form names it.
struct Grown {
  std::string user;
  std::optional<std::string> extra;
  std::string pass;
  static constexpr std::string_view record_name = "Grown";
  // `extra` stands between the other two on purpose: in the array form `pass` must still take the
  // second place.
  static constexpr auto fields =
      std::tuple{json::field("user", &Grown::user), json::field_named_only("extra", &Grown::extra),
                 json::field("pass", &Grown::pass)};
};

// In ["u","x","p"] the first two elements fill `user` and `pass`, so the third is reported as
// trailing, at column 10 where it starts. The length error likewise counts 2 elements, not 3. An
// explicit null for `extra` reads as unset and is then left out on writing.
TEST(Compact, NamedOnlyMembersHaveNoPlaceInTheArrayForm) {
  const struct {
    const char* text;
    std::string outcome;  // the report, or the record written back
  } cases[] = {
      {R"(["u","p"])", R"({"user":"u","pass":"p"})"},
      {R"({"user":"u","pass":"p"})", R"({"user":"u","pass":"p"})"},
      {R"({"pass":"p","extra":"x","user":"u"})", R"({"user":"u","extra":"x","pass":"p"})"},
      {R"({"user":"u","extra":null,"pass":"p"})", R"({"user":"u","pass":"p"})"},
      {R"(["u"])", R"(Error("invalid length 1, expected struct Grown with 2 elements", line: 1, column: 5))"},
      {R"(["u","x","p"])", R"(Error("trailing characters", line: 1, column: 10))"},
      {R"({"user":"u","extra":1,"pass":"p"})",
       R"(Error("invalid type: integer `1`, expected a string", line: 1, column: 21))"},
  };
  for (const auto& c : cases) {
    auto read = json::read<Grown>(c.text);
    EXPECT_EQ(read ? json::write_compact(*read) : read.error().report(), c.outcome) << c.text;
  }
}

TEST(Compact, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string all;
  // The control characters are appended one by one because a string literal holding a zero byte
  // would be cut off there by `+=`.
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  // None of these but the quote and the backslash may change: the slash, 0x7f and the UTF-8
  // sequences of two and four bytes pass through as they are.
  all += "\"\\/\x7f\xC3\xA9\xF0\x9F\x98\x80";
  std::string out;
  json::Writer w(out);
  w.string(all);
  EXPECT_EQ(
      out,
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
      "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
      "\\u001e\\u001f\\\"\\\\/\x7f\xC3\xA9\xF0\x9F\x98\x80\"");
}

TEST(Compact, RoundTripsThroughTheReader) {
  // The numbers are the limits of their types. The lowest 64-bit value is built by subtraction
  // because 9223372036854775808 without its sign does not fit a signed 64-bit literal.
  Body b{"q\"\\\t\xC3\xA9", 2147483647, "u", true, -9223372036854775807 - 1, Point{3, 4}, {5, 6}};
  auto back = json::read<Body>(json::write_compact(b));
  ASSERT_TRUE(back) << back.error().report();
  // `Body` has no equality operator, so the two records are compared through their written text.
  EXPECT_EQ(json::write_compact(*back), json::write_compact(b));
}

TEST(ValueTraits, OutsideKindReportsItsOwnErrorsRightAfterTheValue) {
  EXPECT_EQ(json::read<Body>(R"({"name":"n","id":1,"origin":"12"})").error().report(),
            R"(Error("invalid point `12`", line: 1, column: 32))");
  EXPECT_EQ(json::read<Body>(R"({"name":"n","id":1,"origin":7})").error().report(),
            R"(Error("invalid type: integer `7`, expected a point", line: 1, column: 29))");
  // A null leaves an optional member unset without an error, although the reader of `Point` itself
  // accepts only strings.
  EXPECT_EQ(json::read<Body>(R"({"name":"n","id":1,"at":null,"origin":"1,2"})").value().at, std::nullopt);
}

struct Nest {
  std::string t;
  std::vector<std::string> empty;
  static constexpr std::string_view record_name = "Nest";
  static constexpr auto fields = std::tuple{json::field("t", &Nest::t), json::field("empty", &Nest::empty)};
};

TEST(Pretty, IndentsTwoSpacesPerLevelWithoutFinalLineBreak) {
  std::vector<Nest> list{{"a\n", {}}, {"b", {}}};
  // The line feed inside `t` stays an escape and adds no line, and an empty array stays on its
  // member's line as [].
  EXPECT_EQ(json::write_pretty(list),
            "[\n"
            "  {\n"
            "    \"t\": \"a\\n\",\n"
            "    \"empty\": []\n"
            "  },\n"
            "  {\n"
            "    \"t\": \"b\",\n"
            "    \"empty\": []\n"
            "  }\n"
            "]");
  EXPECT_EQ(json::write_pretty(std::vector<Nest>{}), "[]");
}

struct Query {
  std::optional<Sort> sort;
  std::optional<std::int64_t> page;
  std::optional<std::string> auth;
  std::int32_t id = 0;
  std::optional<Point> at;
  static constexpr std::string_view record_name = "Query";
  static constexpr auto fields = std::tuple{
      json::field("sort", &Query::sort), json::field("page", &Query::page), json::field("auth", &Query::auth),
      json::field("id", &Query::id), json::field("at", &Query::at)};
};

TEST(QueryPairs, GiveSetMembersInOrderAsText) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Values are raw text, without quotes or percent-encoding: the space and slash stay. Unset
  // optionals give no pair.
  EXPECT_EQ(json::query_pairs(Query{std::nullopt, std::nullopt, "a b/c", -4, std::nullopt}),
            (Pairs{{"auth", "a b/c"}, {"id", "-4"}}));
  // `id` is not optional, so its zero still gives a pair.
  EXPECT_EQ(json::query_pairs(Query{Sort::new_, 12, std::nullopt, 0, Point{1, 2}}),
            (Pairs{{"sort", "New"}, {"page", "12"}, {"id", "0"}, {"at", "1,2"}}));
}

}  // namespace
