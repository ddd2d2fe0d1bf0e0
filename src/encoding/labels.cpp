// Encoding names and labels, and the charset parameter of a Content-Type value.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "encoding/decode.h"
#include "text/ascii.h"

namespace encoding {
namespace {

using E = Encoding;

// Names, in the order of the Encoding enumeration.
constexpr std::array<std::string_view, 40> kNames = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",     "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",   "ISO-8859-10",    "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",         "KOI8-U",         "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252",   "windows-1253",   "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258",   "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",    "Shift_JIS",      "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};
// This pins the length 40 to the last enumerator, so an encoding added before x_user_defined fails
// to compile until the table grows with it. Only the length is compared: name() uses the
// enumerator's value as the index, so the order of the names has to be kept by hand.
static_assert(kNames.size() == static_cast<std::size_t>(E::x_user_defined) + 1);

// One row of the label table. Many rows may share an encoding (windows_1252 has "ascii", "l1",
// "latin1" and more), so a row leads from label to encoding but not back; the way back to a single
// name is kNames. The view points at a string literal and stays valid for the whole run.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// Every label of the encodings table, sorted by label (all lower case).
constexpr std::array kLabels = {
    Label{"866", E::ibm866},
    Label{"ansi_x3.4-1968", E::windows_1252},
    Label{"arabic", E::iso_8859_6},
    Label{"ascii", E::windows_1252},
    Label{"asmo-708", E::iso_8859_6},
    Label{"big5", E::big5},
    Label{"big5-hkscs", E::big5},
    Label{"chinese", E::gbk},
    Label{"cn-big5", E::big5},
    Label{"cp1250", E::windows_1250},
    Label{"cp1251", E::windows_1251},
    Label{"cp1252", E::windows_1252},
    Label{"cp1253", E::windows_1253},
    Label{"cp1254", E::windows_1254},
    Label{"cp1255", E::windows_1255},
    Label{"cp1256", E::windows_1256},
    Label{"cp1257", E::windows_1257},
    Label{"cp1258", E::windows_1258},
    Label{"cp819", E::windows_1252},
    Label{"cp866", E::ibm866},
    Label{"csbig5", E::big5},
    Label{"cseuckr", E::euc_kr},
    Label{"cseucpkdfmtjapanese", E::euc_jp},
    Label{"csgb2312", E::gbk},
    Label{"csibm866", E::ibm866},
    Label{"csiso2022jp", E::iso_2022_jp},
    Label{"csiso2022kr", E::replacement},
    Label{"csiso58gb231280", E::gbk},
    Label{"csiso88596e", E::iso_8859_6},
    Label{"csiso88596i", E::iso_8859_6},
    Label{"csiso88598e", E::iso_8859_8},
    Label{"csiso88598i", E::iso_8859_8_i},
    Label{"csisolatin1", E::windows_1252},
    Label{"csisolatin2", E::iso_8859_2},
    Label{"csisolatin3", E::iso_8859_3},
    Label{"csisolatin4", E::iso_8859_4},
    Label{"csisolatin5", E::windows_1254},
    Label{"csisolatin6", E::iso_8859_10},
    Label{"csisolatin9", E::iso_8859_15},
    Label{"csisolatinarabic", E::iso_8859_6},
    Label{"csisolatincyrillic", E::iso_8859_5},
    Label{"csisolatingreek", E::iso_8859_7},
    Label{"csisolatinhebrew", E::iso_8859_8},
    Label{"cskoi8r", E::koi8_r},
    Label{"csksc56011987", E::euc_kr},
    Label{"csmacintosh", E::macintosh},
    Label{"csshiftjis", E::shift_jis},
    Label{"csunicode", E::utf_16le},
    Label{"cyrillic", E::iso_8859_5},
    Label{"dos-874", E::windows_874},
    Label{"ecma-114", E::iso_8859_6},
    Label{"ecma-118", E::iso_8859_7},
    Label{"elot_928", E::iso_8859_7},
    Label{"euc-jp", E::euc_jp},
    Label{"euc-kr", E::euc_kr},
    Label{"gb18030", E::gb18030},
    Label{"gb2312", E::gbk},
    Label{"gb_2312", E::gbk},
    Label{"gb_2312-80", E::gbk},
    Label{"gbk", E::gbk},
    Label{"greek", E::iso_8859_7},
    Label{"greek8", E::iso_8859_7},
    Label{"hebrew", E::iso_8859_8},
    Label{"hz-gb-2312", E::replacement},
    Label{"ibm819", E::windows_1252},
    Label{"ibm866", E::ibm866},
    Label{"iso-10646-ucs-2", E::utf_16le},
    Label{"iso-2022-cn", E::replacement},
    Label{"iso-2022-cn-ext", E::replacement},
    Label{"iso-2022-jp", E::iso_2022_jp},
    Label{"iso-2022-kr", E::replacement},
    Label{"iso-8859-1", E::windows_1252},
    Label{"iso-8859-10", E::iso_8859_10},
    Label{"iso-8859-11", E::windows_874},
    Label{"iso-8859-13", E::iso_8859_13},
    Label{"iso-8859-14", E::iso_8859_14},
    Label{"iso-8859-15", E::iso_8859_15},
    Label{"iso-8859-16", E::iso_8859_16},
    Label{"iso-8859-2", E::iso_8859_2},
    Label{"iso-8859-3", E::iso_8859_3},
    Label{"iso-8859-4", E::iso_8859_4},
    Label{"iso-8859-5", E::iso_8859_5},
    Label{"iso-8859-6", E::iso_8859_6},
    Label{"iso-8859-6-e", E::iso_8859_6},
    Label{"iso-8859-6-i", E::iso_8859_6},
    Label{"iso-8859-7", E::iso_8859_7},
    Label{"iso-8859-8", E::iso_8859_8},
    Label{"iso-8859-8-e", E::iso_8859_8},
    Label{"iso-8859-8-i", E::iso_8859_8_i},
    Label{"iso-8859-9", E::windows_1254},
    Label{"iso-ir-100", E::windows_1252},
    Label{"iso-ir-101", E::iso_8859_2},
    Label{"iso-ir-109", E::iso_8859_3},
    Label{"iso-ir-110", E::iso_8859_4},
    Label{"iso-ir-126", E::iso_8859_7},
    Label{"iso-ir-127", E::iso_8859_6},
    Label{"iso-ir-138", E::iso_8859_8},
    Label{"iso-ir-144", E::iso_8859_5},
    Label{"iso-ir-148", E::windows_1254},
    Label{"iso-ir-149", E::euc_kr},
    Label{"iso-ir-157", E::iso_8859_10},
    Label{"iso-ir-58", E::gbk},
    Label{"iso8859-1", E::windows_1252},
    Label{"iso8859-10", E::iso_8859_10},
    Label{"iso8859-11", E::windows_874},
    Label{"iso8859-13", E::iso_8859_13},
    Label{"iso8859-14", E::iso_8859_14},
    Label{"iso8859-15", E::iso_8859_15},
    Label{"iso8859-2", E::iso_8859_2},
    Label{"iso8859-3", E::iso_8859_3},
    Label{"iso8859-4", E::iso_8859_4},
    Label{"iso8859-5", E::iso_8859_5},
    Label{"iso8859-6", E::iso_8859_6},
    Label{"iso8859-7", E::iso_8859_7},
    Label{"iso8859-8", E::iso_8859_8},
    Label{"iso8859-9", E::windows_1254},
    Label{"iso88591", E::windows_1252},
    Label{"iso885910", E::iso_8859_10},
    Label{"iso885911", E::windows_874},
    Label{"iso885913", E::iso_8859_13},
    Label{"iso885914", E::iso_8859_14},
    Label{"iso885915", E::iso_8859_15},
    Label{"iso88592", E::iso_8859_2},
    Label{"iso88593", E::iso_8859_3},
    Label{"iso88594", E::iso_8859_4},
    Label{"iso88595", E::iso_8859_5},
    Label{"iso88596", E::iso_8859_6},
    Label{"iso88597", E::iso_8859_7},
    Label{"iso88598", E::iso_8859_8},
    Label{"iso88599", E::windows_1254},
    Label{"iso_8859-1", E::windows_1252},
    Label{"iso_8859-15", E::iso_8859_15},
    Label{"iso_8859-1:1987", E::windows_1252},
    Label{"iso_8859-2", E::iso_8859_2},
    Label{"iso_8859-2:1987", E::iso_8859_2},
    Label{"iso_8859-3", E::iso_8859_3},
    Label{"iso_8859-3:1988", E::iso_8859_3},
    Label{"iso_8859-4", E::iso_8859_4},
    Label{"iso_8859-4:1988", E::iso_8859_4},
    Label{"iso_8859-5", E::iso_8859_5},
    Label{"iso_8859-5:1988", E::iso_8859_5},
    Label{"iso_8859-6", E::iso_8859_6},
    Label{"iso_8859-6:1987", E::iso_8859_6},
    Label{"iso_8859-7", E::iso_8859_7},
    Label{"iso_8859-7:1987", E::iso_8859_7},
    Label{"iso_8859-8", E::iso_8859_8},
    Label{"iso_8859-8:1988", E::iso_8859_8},
    Label{"iso_8859-9", E::windows_1254},
    Label{"iso_8859-9:1989", E::windows_1254},
    Label{"koi", E::koi8_r},
    Label{"koi8", E::koi8_r},
    Label{"koi8-r", E::koi8_r},
    Label{"koi8-ru", E::koi8_u},
    Label{"koi8-u", E::koi8_u},
    Label{"koi8_r", E::koi8_r},
    Label{"korean", E::euc_kr},
    Label{"ks_c_5601-1987", E::euc_kr},
    Label{"ks_c_5601-1989", E::euc_kr},
    Label{"ksc5601", E::euc_kr},
    Label{"ksc_5601", E::euc_kr},
    Label{"l1", E::windows_1252},
    Label{"l2", E::iso_8859_2},
    Label{"l3", E::iso_8859_3},
    Label{"l4", E::iso_8859_4},
    Label{"l5", E::windows_1254},
    Label{"l6", E::iso_8859_10},
    Label{"l9", E::iso_8859_15},
    Label{"latin1", E::windows_1252},
    Label{"latin2", E::iso_8859_2},
    Label{"latin3", E::iso_8859_3},
    Label{"latin4", E::iso_8859_4},
    Label{"latin5", E::windows_1254},
    Label{"latin6", E::iso_8859_10},
    Label{"logical", E::iso_8859_8_i},
    Label{"mac", E::macintosh},
    Label{"macintosh", E::macintosh},
    Label{"ms932", E::shift_jis},
    Label{"ms_kanji", E::shift_jis},
    Label{"replacement", E::replacement},
    Label{"shift-jis", E::shift_jis},
    Label{"shift_jis", E::shift_jis},
    Label{"sjis", E::shift_jis},
    Label{"sun_eu_greek", E::iso_8859_7},
    Label{"tis-620", E::windows_874},
    Label{"ucs-2", E::utf_16le},
    Label{"unicode", E::utf_16le},
    Label{"unicode-1-1-utf-8", E::utf_8},
    Label{"unicode11utf8", E::utf_8},
    Label{"unicode20utf8", E::utf_8},
    Label{"unicodefeff", E::utf_16le},
    Label{"unicodefffe", E::utf_16be},
    Label{"us-ascii", E::windows_1252},
    Label{"utf-16", E::utf_16le},
    Label{"utf-16be", E::utf_16be},
    Label{"utf-16le", E::utf_16le},
    Label{"utf-8", E::utf_8},
    Label{"utf8", E::utf_8},
    Label{"visual", E::iso_8859_8},
    Label{"windows-1250", E::windows_1250},
    Label{"windows-1251", E::windows_1251},
    Label{"windows-1252", E::windows_1252},
    Label{"windows-1253", E::windows_1253},
    Label{"windows-1254", E::windows_1254},
    Label{"windows-1255", E::windows_1255},
    Label{"windows-1256", E::windows_1256},
    Label{"windows-1257", E::windows_1257},
    Label{"windows-1258", E::windows_1258},
    Label{"windows-31j", E::shift_jis},
    Label{"windows-874", E::windows_874},
    Label{"windows-949", E::euc_kr},
    Label{"x-cp1250", E::windows_1250},
    Label{"x-cp1251", E::windows_1251},
    Label{"x-cp1252", E::windows_1252},
    Label{"x-cp1253", E::windows_1253},
    Label{"x-cp1254", E::windows_1254},
    Label{"x-cp1255", E::windows_1255},
    Label{"x-cp1256", E::windows_1256},
    Label{"x-cp1257", E::windows_1257},
    Label{"x-cp1258", E::windows_1258},
    Label{"x-euc-jp", E::euc_jp},
    Label{"x-gbk", E::gbk},
    Label{"x-mac-cyrillic", E::x_mac_cyrillic},
    Label{"x-mac-roman", E::macintosh},
    Label{"x-mac-ukrainian", E::x_mac_cyrillic},
    Label{"x-sjis", E::shift_jis},
    Label{"x-unicode20utf8", E::utf_8},
    Label{"x-user-defined", E::x_user_defined},
    Label{"x-x-big5", E::big5},
};
// The array takes its size from the rows listed, so a row lost or added by accident changes the
// count and stops the build. A deliberate change to the table needs this number changed as well.
static_assert(kLabels.size() == 228);

// Runs at compile time and compares each row with the one before it, by byte value. Punctuation
// therefore decides some places: "iso_8859-15" comes before "iso_8859-1:1987" because '5' (0x35)
// is below ':' (0x3A), and "koi8-u" before "koi8_r" because '-' (0x2D) is below '_' (0x5F).
constexpr bool labels_sorted() {
  for (std::size_t i = 1; i < kLabels.size(); ++i) {
    // Negating "less than" rejects equal neighbours too, so a label listed twice fails the build
    // just as a misplaced one does.
    if (!(kLabels[i - 1].label < kLabels[i].label)) return false;
  }
  return true;
}
// Two more rules for new rows are not part of this check: a label must be in lower case and have
// at most 32 characters, because get_encoding searches only for keys of that form.
static_assert(labels_sorted(), "the label table must be strictly sorted for lower_bound");

// Uses the same set that charset_parameter trims from both ends, so white space inside the value
// and around it is judged alike.
constexpr bool is_http_whitespace(char c) { return ascii::http_whitespace.find(c) != std::string_view::npos; }

// The delimiters of a media type ('/', ';', '=', '"' and the space) are not token characters. The
// scanning loops in charset_parameter rely on that to stop right at them.
constexpr bool is_http_token(char c) {
  // Plain range tests do not depend on the locale, and they are well defined for negative char
  // values, which std::isalnum is not.
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header text that a client hands over as a string: tab and visible ASCII with space.
bool is_valid_header_text(std::string_view s) {
  // One bad character anywhere rejects the whole text, even far behind a good charset. Empty text
  // passes here and fails later in charset_parameter, where a type is required.
  return std::all_of(s.begin(), s.end(), [](char c) {
    // As an unsigned value a byte such as 0xE9 is 233, above 0x7E, and is refused whether char is
    // signed on the platform or not.
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
  });
}

// A quoted string starting at the opening quote `in[pos]`: its value with the
// quoted pairs unescaped, or nullopt when it is not closed.
std::optional<std::string> quoted_string(std::string_view in, std::size_t& pos) {
  // `pos` is both input and output. On success it ends one past the closing quote, where the
  // caller goes on parsing; on failure it has reached the end of the input. For the six characters
  // "a\"b" starting at 0, the value is a"b and `pos` becomes 6.
  std::string value;
  ++pos;  // the opening '"'
  while (pos < in.size()) {
    const char c = in[pos++];
    if (c == '"') return value;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, and the string cannot be closed
      // any more.
      if (pos >= in.size()) return std::nullopt;
      // The escaped character is taken as it is without being looked at, so an escaped quote does
      // not end the string and an escaped backslash does not start another pair.
      value += in[pos++];
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

}  // namespace

// The index is not checked, so `e` must be one of the enumerators. The view returned refers to
// static text and can be kept.
std::string_view name(Encoding e) { return kNames[static_cast<std::size_t>(e)]; }

// Get an encoding: https://encoding.spec.whatwg.org/#concept-encoding-get
std::optional<Encoding> get_encoding(std::string_view label) {
  // 1. Remove leading and trailing ASCII whitespace.
  label = ascii::trim(label, ascii::ascii_whitespace);
  // OPTIMIZATION: the longest label has 19 characters; anything longer (or
  // empty) matches none.
  if (label.empty() || label.size() > 32) return std::nullopt;
  // 2. An ASCII case-insensitive match in the table: the label in lower case
  //    looked up in the sorted table of lower-case labels.
  std::array<char, 32> buf{};
  // The length test above keeps `i` inside the 32 bytes of `buf`.
  for (std::size_t i = 0; i < label.size(); ++i) buf[i] = ascii::to_lower(label[i]);
  // The key takes its length from the label and does not look for a terminating zero. It is a view
  // into `buf`, so it is good only within this call.
  const std::string_view key(buf.data(), label.size());
  // Finds the first row whose label is not less than the key, in about eight comparisons for 228
  // rows.
  const auto it = std::lower_bound(kLabels.begin(), kLabels.end(), key,
                                   [](const Label& l, std::string_view k) { return l.label < k; });
  // The row found may merely be the next one in order: "latin7" lands on "logical", and a key
  // behind the last row gives end(). Hence the test for end() first, then the one for equality.
  if (it == kLabels.end() || it->label != key) return std::nullopt;
  return it->encoding;
}

// Parse the value as a media type: type "/" subtype, then ";"-separated
// parameters whose names are tokens (compared in lower case) and whose values
// are tokens or quoted strings. The charset is the first "charset" parameter's
// value, and only when the whole value parses.
std::optional<std::string> charset_parameter(std::optional<std::string_view> content_type) {
  // The text is checked before trimming, so a CR or LF at either end fails the value instead of
  // being trimmed away.
  if (!content_type || !is_valid_header_text(*content_type)) return std::nullopt;
  // Leading and trailing HTTP whitespace is not part of the value.
  const std::string_view in = ascii::trim(*content_type, ascii::http_whitespace);
  // The one cursor for the whole parse. It only moves forward, and each read of in[pos] comes
  // after a test against in.size().
  std::size_t pos = 0;
  // type: HTTP token code points up to "/".
  while (pos < in.size() && is_http_token(in[pos])) ++pos;
  // Refuses an empty type ("/html"), a value that ends without a slash ("text") and a type
  // followed by something else ("text html").
  if (pos == 0 || pos >= in.size() || in[pos] != '/') return std::nullopt;
  ++pos;
  // subtype: HTTP token code points, then optional whitespace.
  const std::size_t subtype_start = pos;
  while (pos < in.size() && is_http_token(in[pos])) ++pos;
  if (pos == subtype_start) return std::nullopt;
  while (pos < in.size() && is_http_whitespace(in[pos])) ++pos;
  // Held back until the loop has ended, since a later error still discards it:
  // "text/html;charset=gbk;x" gives nullopt because "x" has no "=".
  std::optional<std::string> charset;
  while (pos < in.size()) {
    // Whatever the previous step left unread must be a ";". This catches "text/html charset=gbk"
    // as well as stray characters behind a value. Each round consumes at least this one character,
    // so the loop ends.
    if (in[pos] != ';') return std::nullopt;
    ++pos;
    while (pos < in.size() && is_http_whitespace(in[pos])) ++pos;
    // Empty parameters (";;", a final ";") are allowed.
    if (pos >= in.size() || in[pos] == ';') continue;
    std::string name_lower;
    while (pos < in.size() && is_http_token(in[pos])) name_lower += ascii::to_lower(in[pos++]);
    // White space before the "=" is an error: in "charset =gbk" the name stops at the space, which
    // is not "=".
    if (name_lower.empty() || pos >= in.size() || in[pos] != '=') return std::nullopt;
    ++pos;  // the "="
    std::string value;
    // With nothing after the "=", the token branch is taken and fails there on the empty value.
    if (pos < in.size() && in[pos] == '"') {
      auto quoted = quoted_string(in, pos);
      if (!quoted) return std::nullopt;
      // A quoted value may be empty, unlike a token. charset="" gives an empty string, which
      // counts as the first charset and shuts out later ones.
      value = std::move(*quoted);
    } else {
      const std::size_t value_start = pos;
      while (pos < in.size() && is_http_token(in[pos])) ++pos;
      // Also refuses white space after the "=", as in "charset= gbk", where the token would start
      // at the space.
      if (pos == value_start) return std::nullopt;
      // The value is copied with its case unchanged; get_encoding does its own lower-casing.
      value = in.substr(value_start, pos - value_start);
    }
    while (pos < in.size() && is_http_whitespace(in[pos])) ++pos;
    // The first occurrence of a parameter name wins.
    if (name_lower == "charset" && !charset) charset = std::move(value);
  }
  // Still nullopt when the value parsed well but had no charset parameter.
  return charset;
}

// The label is not looked up here, so an unknown one is returned as written. The default replaces
// only nullopt: an empty quoted charset comes back as an empty string, for which get_encoding
// gives nullopt.
std::string charset_label(std::optional<std::string_view> content_type) {
  return charset_parameter(content_type).value_or("utf-8");
}

}  // namespace encoding
