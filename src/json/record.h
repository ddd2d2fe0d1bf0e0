#pragma once
// The field tables that drive reading, writing and query strings.
//
// A record is a plain aggregate with a name and a table of its members in
// declared order, beside the struct:
//
//   struct RedditConfig {
//     std::string user_agent;
//     std::string subreddit;
//     static constexpr std::string_view record_name = "RedditConfig";
//     static constexpr auto fields = std::tuple{
//         json::field("user_agent", &RedditConfig::user_agent),
//         json::field("subreddit", &RedditConfig::subreddit)};
//   };
//
// An enumeration names its values in ordinal order:
//
//   template <> struct json::EnumNames<Colour> {
//     static constexpr std::array<std::string_view, 2> names{"red", "green"};
//   };
//
// Member kinds known here: std::string, bool, std::int32_t, std::int64_t,
// std::optional<T>, std::vector<T>, records and named enumerations. Other
// kinds come in through json::ValueTraits (see reader.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

// One row of a field table: the JSON member name and the struct member.
// An optional member marked `omit_unset` is left out of written JSON while
// it has no value, instead of being written as null. A member that is not
// `positional` is read only in the object form (see object_only_field).
template <class C, class M, bool OmitUnset = false, bool Positional = true>
struct Field {
  using Member = M;
  static constexpr bool omit_unset = OmitUnset;
  static constexpr bool positional = Positional;
  std::string_view name;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}

// Specialize with `static constexpr std::array<std::string_view, N> names`.
template <class E>
struct EnumNames {};

// Specialize to add a member kind; see reader.h and writer.h. A header that
// only declares such a specialization needs neither: Reader and Writer are
// declared here.
template <class T>
struct ValueTraits;
class Reader;
class Writer;

// A record: its name (`static constexpr std::string_view record_name`, the
// name in "struct <name>") and its field table.
template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(T::fields)>>::value;
};

// The name in "struct <name>".
template <Record T>
constexpr std::string_view record_name() {
  return T::record_name;
}

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  EnumNames<E>::names.size();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A row for an optional member that written JSON leaves out while it is
// unset: for members a peer takes differently when null, or that an older
// peer must not see at all, so a request without them keeps its bytes.
template <class C, class M>
requires is_optional<M>::value constexpr Field<C, M, true> field_omitted_when_unset(std::string_view name,
                                                                                    M C::*member) {
  return {name, member};
}

// A row for an optional member added to a record after its positional form
// was fixed: read only in the object form (the array form and its length
// text, "struct FeedSetting with 3 elements", keep to the other members) and
// left out of written JSON while unset, so that a record without it reads,
// writes and reports as before. These rows come after all the others.
template <class C, class M>
requires is_optional<M>::value constexpr Field<C, M, true, false> object_only_field(std::string_view name,
                                                                                    M C::*member) {
  return {name, member};
}

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <Record T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(T::fields)>>;

// The members of the positional form: the rows before the first object-only one.
template <Record T>
inline constexpr std::size_t positional_count = []<std::size_t... I>(std::index_sequence<I...>) {
  constexpr bool positional[] = {true, std::remove_cvref_t<decltype(std::get<I>(T::fields))>::positional...};
  std::size_t n = 0;
  while (n < sizeof...(I) && positional[n + 1]) ++n;
  for (std::size_t i = n; i < sizeof...(I); ++i)
    if (positional[i + 1]) throw "object-only rows come after the positional ones";
  return n;
}
(std::make_index_sequence<field_count<T>>{});

// Calls f(std::integral_constant<std::size_t, I>{}, field) for every field in
// declared order while f returns true; returns false when f stopped it.
template <Record T, class F>
constexpr bool for_each_field(F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}, std::get<I>(T::fields)) && ...);
  }
  (std::make_index_sequence<field_count<T>>{});
}

// The name of an enumeration value; "" for a value outside the table.
template <Enumeration E>
constexpr std::string_view enum_name(E value) {
  constexpr auto& names = EnumNames<E>::names;
  auto i = static_cast<std::size_t>(value);
  return i < names.size() ? names[i] : std::string_view{};
}

}  // namespace json
