// The decoders and decode_body on the program's own cases.
#include "encoding/decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using encoding::Encoding;
using namespace encoding_test;

// A nullopt content_type means the response had no such header. Bodies that contain NUL are built
// with an explicit length, since a bare literal would end at the first NUL.
struct BodyCase {
  const char* what;
  std::optional<std::string_view> content_type;
  std::string body;
  std::string text;
};

// Both DecodeBody tests walk this table, so a row added here checks the borrowed and the given-up
// body alike.
std::vector<BodyCase> body_cases() {
  const std::string euro = "\xE2\x82\xAC";
  // The rows fix an order of precedence: a byte order mark decides first, then the charset label,
  // then UTF-8 as the fallback. A mark therefore wins even over a label that selects the
  // replacement decoder, and exactly one mark is dropped, so a second one stays in the text.
  return {
      {"ISO-8859-1 is windows-1252", "application/json; charset=ISO-8859-1", "\x80\x9F\xE9",
       euro + "\xC5\xB8\xC3\xA9"},
      {"no Content-Type is UTF-8", std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"no charset is UTF-8", "application/json", "caf\xE9", "caf" + R},
      {"unknown label is UTF-8", "application/json; charset=x-unknown", "caf\xE9", "caf" + R},
      {"unparsable Content-Type is UTF-8", "charset=windows-1252", "caf\xE9", "caf" + R},
      {"utf-16 is UTF-16LE", "text/plain; charset=utf-16", std::string("a\0\xAC\x20", 4), "a" + euro},
      {"UTF-8 BOM removed", std::nullopt, "\xEF\xBB\xBF{}", "{}"},
      {"UTF-8 BOM beats the label", "text/plain; charset=windows-1252", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {"UTF-16LE BOM beats the label", "application/json; charset=big5", std::string("\xFF\xFE{\0}\0", 6),
       "{}"},
      {"UTF-16LE BOM beats UTF-8", "application/json; charset=utf-8", std::string("\xFF\xFE\xAC\x20", 4),
       euro},
      {"UTF-16BE BOM beats the label", "application/json; charset=shift_jis",
       std::string("\xFE\xFF\0{\0}", 6), "{}"},
      {"only the first BOM is removed", std::nullopt, "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"a BOM alone", "text/plain; charset=utf-16be", "\xFF\xFE", ""},
      {"replacement label", "text/plain; charset=iso-2022-kr", "{\"a\":1}", R},
      {"replacement, empty body", "text/plain; charset=csiso2022kr", "", ""},
      {"BOM beats replacement", "text/plain; charset=hz-gb-2312", "\xEF\xBB\xBFok", "ok"},
      {"label with white space", "text/plain; charset=\" koi8-r \"", "\xC1", "\xD0\xB0"},
      {"label that is no token is UTF-8", "text/plain; charset=iso_8859-5:1988", "\xA1", R},
  };
}

TEST(DecodeBody, LabelsAndByteOrderMarks) {
  for (const auto& c : body_cases()) {
    // c.body is a const lvalue, so it cannot be consumed here. Comparing hex keeps control bytes
    // and invalid sequences readable when a row fails.
    EXPECT_EQ(hex(encoding::decode_body(c.body, c.content_type)), hex(c.text)) << c.what;
  }
}

// A body handed over by value decodes as the same text; only a valid UTF-8
// body without a BOM gives its buffer to the text.
TEST(DecodeBody, GivenUpBodyDecodesTheSameAndKeepsOnlyAValidUtf8Buffer) {
  for (const auto& c : body_cases()) {
    // The row is const, so a copy is made that can be moved from.
    std::string body = c.body;
    EXPECT_EQ(hex(encoding::decode_body(std::move(body), c.content_type)), hex(c.text)) << c.what;
  }
  // Long enough to live on the heap, with an error or a BOM past or at the start.
  const std::string valid = std::string(5000, 'a') + "caf\xC3\xA9";
  struct BufferCase {
    const char* what;
    std::optional<std::string_view> content_type;
    std::string body;
    // True when the returned text must own the very allocation the body had, rather than merely
    // equal contents.
    bool same_buffer;
  };
  const BufferCase cases[] = {
      {"valid UTF-8, no label", std::nullopt, valid, true},
      {"valid UTF-8, utf-8 label", "application/json; charset=UTF-8", valid, true},
      {"valid UTF-8, unknown label", "application/json; charset=x-unknown", valid, true},
      {"invalid UTF-8", std::nullopt, valid + "\xFF", false},
      {"UTF-8 BOM", std::nullopt, "\xEF\xBB\xBF" + valid, false},
      {"windows-1252 label", "text/plain; charset=windows-1252", valid, false},
  };
  for (const auto& c : cases) {
    // The view overload supplies the reference text and leaves c.body intact for the copy below.
    const std::string expected = encoding::decode_body(std::string_view(c.body), c.content_type);
    std::string body = c.body;
    // The address has to be taken before the move, because afterwards body no longer tells where
    // its characters were. With 5000 letters the string is beyond any small-string storage, where
    // even a plain move would change the address.
    const char* buffer = body.data();
    const std::string text = encoding::decode_body(std::move(body), c.content_type);
    EXPECT_EQ(hex(text), hex(expected)) << c.what;
    EXPECT_EQ(text.data() == buffer, c.same_buffer) << c.what;
  }
}

// Names the encoding directly, so these rows test a decoder without any Content-Type handling.
struct DecodeCase {
  const char* what;
  Encoding encoding;
  std::string bytes;
  std::string text;
};

// EXPECT_EQ does not stop at a failure, so one run reports each failing row, with its description,
// encoding and input bytes.
void check(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encoding::decode(c.bytes, c.encoding)), hex(c.text))
        << c.what << " (" << encoding::name(c.encoding) << " " << hex(c.bytes) << ")";
  }
}

// One U+FFFD per maximal subpart of an ill-formed sequence.
TEST(Utf8Decoder, MaximalSubparts) {
  const auto u = Encoding::utf_8;
  // A sequence ends at the first byte that cannot continue it, and that byte is read again. E0
  // accepts only A0 to BF next, so E0 80 80 gives three errors, while E2 82 followed by "a" is a
  // valid prefix and gives one. Literals are split before letters such as "a" because a hex escape
  // would take them in as further digits.
  check({
      {"valid mix", u, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation bytes", u, "\x80\xBF", R + R},
      {"C0 and C1 never lead", u, "\xC0\x80\xC1\xBF", R + R + R + R},
      {"F5 and above never lead", u, "\xF5\x80\xFF", R + R + R},
      {"overlong three-byte form", u, "\xE0\x80\x80", R + R + R},
      {"overlong four-byte form", u, "\xF0\x80\x80\x80", R + R + R + R},
      {"surrogate", u, "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", u, "\xF4\x90\x80\x80", R + R + R + R},
      {"five-byte form", u, "\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"truncated three-byte then ASCII", u,
       "\xE2\x82"
       "a",
       R + "a"},
      {"truncated four-byte then valid", u, "\xF0\x9F\x98\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"two truncated sequences", u, "\xE2\x82\xE2\x82", R + R},
      {"truncated at the end", u, "ab\xF0\x9F\x98", "ab" + R},
      {"lead byte at the end", u, "ab\xC3", "ab" + R},
      {"highest scalar value", u, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"last before surrogates", u, "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"NUL passes", u, std::string("a\0b", 3), std::string("a\0b", 3)},
  });
}

// Long bodies go through the chunked fast path; errors at and around chunk
// edges must give what the byte-by-byte decoder gives.
TEST(Utf8Decoder, ErrorsAroundChunkEdgesOfALongBody) {
  // Three-byte characters so that sequences straddle every chunk edge.
  std::string valid;
  while (valid.size() < 20000) valid += "ab\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80";
  // The offsets cover both ends of the body and the bytes around multiples of 4096. The text
  // repeats every 11 bytes, so they hit different parts of a sequence: 4095 is the middle byte of
  // E2 82 AC, 4096 its last byte and 4097 the lead byte C3.
  for (const std::size_t at : {std::size_t{0}, std::size_t{4093}, std::size_t{4095}, std::size_t{4096},
                               std::size_t{4097}, std::size_t{8191}, std::size_t{12000}, valid.size() - 1}) {
    // Cut the sequence that covers `at` short by replacing its byte with 0xFF.
    std::string body = valid;
    // 0xFF can neither lead nor continue a sequence, so the damage stays within the one character
    // that covers this offset.
    body[at] = '\xFF';
    // Expected: the characters before, U+FFFD for the cut sequence's prefix
    // (if any) and one for 0xFF, then the continuation bytes of the cut
    // sequence each as U+FFFD, then the rest.
    std::size_t start = at;
    while (start > 0 && (static_cast<unsigned char>(valid[start]) & 0xC0) == 0x80) --start;
    // start is now the lead byte and end becomes the first byte after the character. For ASCII
    // both scans stop at once and the range is one byte long.
    std::size_t end = start + 1;
    while (end < valid.size() && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) ++end;
    std::string expected = valid.substr(0, start);
    // However many bytes precede the cut, they form one valid prefix and give one U+FFFD. At 4095
    // the total is three: one for E2, one for 0xFF and one for the orphaned AC.
    if (start < at) expected += R;                             // the prefix before 0xFF
    expected += R;                                             // 0xFF itself
    for (std::size_t k = at + 1; k < end; ++k) expected += R;  // orphaned continuation bytes
    expected += valid.substr(end);
    EXPECT_EQ(encoding::decode(body, Encoding::utf_8), expected) << "0xFF at " << at;
  }
  // The undamaged text must come back unchanged, which shows that chunk edges inside a character
  // cause no errors by themselves.
  EXPECT_EQ(encoding::decode(valid, Encoding::utf_8), valid);
}

// The byte-by-byte UTF-8 decoder, written plainly, for comparison with the
// range-splitting fast path on bodies with scattered errors.
std::string reference_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t needed = 0;
    // These bounds narrow only the byte right after the lead. That is enough to refuse overlong
    // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b < 0x80) {
      out += in[i++];
      continue;
    }
    // C0 and C1 are left out because they could only start overlong two-byte forms; they fall
    // through to the error branch, as do stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF)
      needed = 1;
    else if (b >= 0xE0 && b <= 0xEF)
      needed = 2, lower = b == 0xE0 ? 0xA0 : 0x80, upper = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
      needed = 3, lower = b == 0xF0 ? 0x90 : 0x80, upper = b == 0xF4 ? 0x8F : 0xBF;
    else {
      out += R;
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, the lead included, so a complete sequence leaves the
    // loop with k equal to needed + 1.
    std::size_t k = 1;
    for (; k <= needed && i + k < in.size(); ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      // Leaves the offending byte uncounted, so the next round looks at it afresh.
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
    }
    // Running out of input or breaking early both leave k too small and give a single U+FFFD for
    // the k bytes accepted. F0 9F 98 before E2 stops with k at 3, gives one U+FFFD and resumes at
    // E2.
    if (k == needed + 1)
      out += in.substr(i, k);
    else
      out += R;
    i += k;
  }
  return out;
}

TEST(Utf8Decoder, ScatteredErrorsMatchTheByteByByteDecoder) {
  std::string valid;
  while (valid.size() < 50000) valid += "JSON {\"t\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"} ";
  // Covers an impossible byte, prefixes cut after one, two and three bytes, a surrogate, stray
  // continuation bytes and a value above U+10FFFF.
  const char* bad[] = {"\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80", "\x80\x80", "\xF4\x90"};
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same bodies on every run,
  // so a failure can be repeated.
  std::uint32_t seed = 12345;
  // Short gaps make errors dense, while 4100 leaves long valid stretches between them.
  for (const std::size_t gap : {std::size_t{7}, std::size_t{63}, std::size_t{500}, std::size_t{4100}}) {
    std::string body;
    for (std::size_t at = 0; at < valid.size(); at += gap) {
      // The cut ignores character boundaries, so a piece may end inside a sequence and the bad
      // bytes may merge with it. The expected text therefore comes from the reference decoder over
      // the whole body, not from adding up pieces.
      body += valid.substr(at, gap);
      seed = seed * 1103515245 + 12345;
      // Uses the upper bits because the low bits of such a generator repeat after very short
      // periods.
      body += bad[(seed >> 16) % std::size(bad)];
    }
    EXPECT_EQ(hex(encoding::decode(body, Encoding::utf_8)), hex(reference_utf8(body)))
        << "an error every " << gap << " bytes";
  }
}

TEST(Utf16Decoder, SurrogatesAndOddBytes) {
  const auto le = Encoding::utf_16le;
  const auto be = Encoding::utf_16be;
  // Explicit lengths keep the NUL bytes that nearly all UTF-16 text contains. In the first row
  // D83D and DE00 join as 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. A leading surrogate
  // without its partner costs one U+FFFD and the next unit is still decoded, but a surrogate
  // pending together with an odd last byte counts as one error.
  check({
      {"pair", le, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"pair BE", be, std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {"leading surrogate then BMP unit", le,
       std::string("\x3D\xD8"
                   "A\0",
                   4),
       R + "A"},
      {"two leading surrogates then trailing", le, std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6),
       R + "\xF0\x9F\x98\x80"},
      {"lone trailing surrogate", be, std::string("\xDC\x00\0a", 4), R + "a"},
      {"leading surrogate at the end", le, std::string("a\0\x3D\xD8", 4), "a" + R},
      {"odd final byte", le, std::string("a\0b", 3), "a" + R},
      {"odd final byte BE", be, std::string("\0a\0", 3), "a" + R},
      {"leading surrogate and odd byte: one error", be, std::string("\xD8\x3D\x00", 3), R},
      {"NUL units", le, std::string("\0\0", 2), std::string("\0", 1)},
      {"U+FFFF", be, "\xFF\xFF", "\xEF\xBF\xBF"},
      // 8-unit ASCII runs take the vector path; a non-ASCII unit in the run must not.
      {"ASCII run then non-ASCII", le, std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0\xE9\0", 20),
       "abcdefghi\xC3\xA9"},
      // One eight-unit block of the boundaries between UTF-8 lengths.
      {"length boundaries in one block", le,
       std::string("\x7F\x00\x80\x00\xFF\x07\x00\x08\xFF\xD7\x00\xE0\xFD\xFF\xFF\xFF", 16),
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF"},
      {"ASCII run with a high byte", be, std::string("\0a\0b\0c\x01\x00\0e\0f\0g\0h", 16),
       "abc\xC4\x80"
       "efgh"},
  });
}

// Long mixed bodies go through the eight-unit paths (ASCII, no surrogates,
// fallback); they must give what a plain unit-by-unit decoder gives.
TEST(Utf16Decoder, MixedBodiesMatchTheUnitByUnitDecoder) {
  std::uint32_t seed = 99;
  // Yields 16 bits, enough for the widest range drawn below, 0xD000 values.
  auto next = [&] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) & 0xFFFF;
  };
  std::vector<char16_t> units;
  for (int k = 0; k < 20000; ++k) {
    // Of 100 draws about 50 give ASCII letters, 15 two-byte characters, 20 three-byte characters
    // below the surrogates, 7 above them, 5 pairs and 3 single surrogates. That mix produces
    // blocks of eight units of each kind the fast paths tell apart.
    const auto r = next() % 100;
    if (r < 50)
      units.push_back(static_cast<char16_t>('a' + next() % 26));
    else if (r < 65)
      units.push_back(static_cast<char16_t>(0x80 + next() % 0x780));
    else if (r < 85)
      units.push_back(static_cast<char16_t>(0x800 + next() % 0xD000));
    else if (r < 92)
      units.push_back(static_cast<char16_t>(0xE000 + next() % 0x2000));
    else if (r < 97) {  // a pair
      units.push_back(static_cast<char16_t>(0xD800 + next() % 0x400));
      units.push_back(static_cast<char16_t>(0xDC00 + next() % 0x400));
    } else {  // a lone surrogate of either kind
      // Two such draws in a row, or one next to a pair, can happen to form a valid pair. This is
      // why the expected text is worked out from the finished units and not while they are
      // generated.
      units.push_back(static_cast<char16_t>(0xD800 + next() % 0x800));
    }
  }
  // The plain decoder: pairs joined, any other surrogate U+FFFD.
  std::string expected;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const char32_t u = units[k];
    // The bounds test must come before units[k + 1] is read, since the last unit may be a leading
    // surrogate.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      expected += utf8(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      // The trailing surrogate is already used up; without this step it would also be counted as a
      // lone one.
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      expected += R;
    } else {
      expected += utf8(u);
    }
  }
  std::string le;
  std::string be;
  // The same units are written in both byte orders, so one expected text serves both decoders.
  for (const char16_t u : units) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  EXPECT_EQ(encoding::decode(le, Encoding::utf_16le), expected);
  EXPECT_EQ(encoding::decode(be, Encoding::utf_16be), expected);
}

// Bodies decode in blocks of sixteen bytes; a block must give what its bytes
// give one at a time, in every single-byte encoding and x-user-defined.
TEST(SingleByteDecoders, BlocksMatchByteByByte) {
  std::string body;
  for (int round = 0; round < 3; ++round) {
    // 37 is odd, so each round visits all 256 byte values once. The offset of 101 moves a value to
    // another place within its sixteen-byte block: 101 itself stands at index 65 in the first
    // round and at index 0 in the second.
    for (int b = 0; b < 256; ++b) body += static_cast<char>((b * 37 + round * 101) & 0xFF);
  }
  // Brings the length to 772, four bytes more than a multiple of sixteen, so the remainder after
  // the last full block is tested too.
  body += "tail";
  // Relies on the enumerators from ibm866 to x_mac_cyrillic being consecutive and all single-byte.
  // An encoding added outside that range is not tested here.
  for (int e = static_cast<int>(Encoding::ibm866); e <= static_cast<int>(Encoding::x_mac_cyrillic); ++e) {
    const auto enc = static_cast<Encoding>(e);
    std::string expected;
    // A one-byte input cannot fill a block, so it yields the plain per-byte result. Joining the
    // results is valid because a single-byte encoding carries no state from one byte to the next.
    for (const char c : body) expected += encoding::decode(std::string(1, c), enc);
    EXPECT_EQ(hex(encoding::decode(body, enc)), hex(expected)) << encoding::name(enc);
  }
  std::string expected;
  for (const char c : body) expected += encoding::decode(std::string(1, c), Encoding::x_user_defined);
  EXPECT_EQ(hex(encoding::decode(body, Encoding::x_user_defined)), hex(expected));
}

// ASCII runs are copied eight bytes at a time and pairs written as whole
// words: a long body of ASCII runs of every length between self-contained
// pieces (pairs, errors, restored bytes) must give what the pieces give alone.
TEST(MultiByteDecoders, LongBodiesMatchTheirPiecesDecodedAlone) {
  // A piece has to settle its own errors and leave nothing pending. A gb18030 lead byte is
  // therefore listed with the space that refutes it; alone it would combine with whatever follows
  // in the long body, and the two results would differ.
  struct PieceCase {
    Encoding encoding;
    std::vector<std::string> pieces;
  };
  const PieceCase cases[] = {
      {Encoding::gb18030,
       {"\xB0\xA1", "\xA6\xD9", "\x81\x30\x81\x30", "\x90\x30\x81\x30", "\x80", "\xFF", "\x81 ", "\x81\x30 ",
        "\xA1\x7F"}},
      {Encoding::big5, {"\xA4\x40", "\x88\x62", "\x87\x45", "\x81\x41", "\x80", "\xA4\x80"}},
      {Encoding::euc_jp,
       {"\xA4\xA2", "\x8E\xA1", "\x8F\xB0\xA1",
        "\xA4"
        "a",
        "\x8E\xE0", "\xFF", "\xAD\xA1"}},
      {Encoding::shift_jis,
       {"\x88\x9F", "\xF0\x40", "\xA1", "\x80", "\x82 ", "\xA0", "\x85\x40", "\xFC\xFC"}},
      {Encoding::euc_kr, {"\xB0\xA1", "\x81\x41", "\xB0 ", "\x80", "\xC9\xA1"}},
  };
  const std::string letters = "abcdefghijklmnopq";
  for (const auto& c : cases) {
    std::string body;
    std::string expected;
    for (std::size_t k = 0; k < 40 * c.pieces.size(); ++k) {
      // 7 and 18 share no factor, so 18 successive steps use each length from 0 to 17 once,
      // starting 0, 7, 14, 3. That goes past two eight-byte copies, and length 0 puts two pieces
      // side by side.
      const std::string run = letters.substr(0, (k * 7) % 18);
      const std::string& piece = c.pieces[k % c.pieces.size()];
      body += run + piece;
      // The letters stand for themselves in these encodings, so only the piece is decoded.
      expected += run + encoding::decode(piece, c.encoding);
    }
    EXPECT_EQ(hex(encoding::decode(body, c.encoding)), hex(expected)) << encoding::name(c.encoding);
  }
}

TEST(MultiByteDecoders, TruncatedFinalSequence) {
  // Input that ends inside a sequence gives one U+FFFD for all pending bytes, not one for each. An
  // unfinished ISO-2022-JP escape differs: only ESC is replaced, and a "$" already read returns as
  // text.
  check({
      {"gb18030 lead", Encoding::gb18030, "a\x81", "a" + R},
      {"gb18030 two of four", Encoding::gb18030, "a\x81\x30", "a" + R},
      {"gb18030 three of four", Encoding::gbk, "a\x81\x30\x81", "a" + R},
      {"Big5 lead", Encoding::big5, "a\xA4", "a" + R},
      {"EUC-JP lead", Encoding::euc_jp, "a\xA4", "a" + R},
      {"EUC-JP 0x8E", Encoding::euc_jp, "a\x8E", "a" + R},
      {"EUC-JP 0x8F and one", Encoding::euc_jp, "a\x8F\xA2", "a" + R},
      {"Shift_JIS lead", Encoding::shift_jis, "a\x82", "a" + R},
      {"EUC-KR lead", Encoding::euc_kr, "a\xB0", "a" + R},
      {"ISO-2022-JP leading byte", Encoding::iso_2022_jp, "\x1B$B\x30", R},
      {"ISO-2022-JP escape start", Encoding::iso_2022_jp, "a\x1B", "a" + R},
      {"ISO-2022-JP escape: the byte comes back", Encoding::iso_2022_jp, "a\x1B$", "a" + R + "$"},
  });
}

TEST(MultiByteDecoders, ErrorsPutBytesBack) {
  // An ASCII byte that breaks a sequence is kept, so a bad lead byte cannot swallow a quote or a
  // bracket. For 81 30 81 20 in gb18030 the first byte becomes U+FFFD and the other three are read
  // again: "0", then 81 fails on the space, then the space itself. The four-byte pointer weighs
  // its bytes by 12600, 1260, 10 and 1, so 81 35 F4 37 is 6300 + 1150 + 7, or 7457.
  check({
      {"gb18030 ASCII after lead is read again", Encoding::gb18030, "\x81 ", R + " "},
      {"gb18030 0x80 and 0xFF", Encoding::gb18030, "\x80\xFF", "\xE2\x82\xAC" + R},
      {"gb18030 bad third byte: second and third come back", Encoding::gb18030, "\x81\x30 ", R + "0 "},
      {"gb18030 bad fourth byte: three come back", Encoding::gb18030, "\x81\x30\x81 ", R + "0" + R + " "},
      {"gb18030 four bytes", Encoding::gb18030, "\x81\x30\x81\x30", "\xC2\x80"},
      {"gb18030 pointer 7457", Encoding::gb18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
      {"gb18030 last BMP pointer", Encoding::gb18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
      {"gb18030 first null pointer", Encoding::gb18030, "\x84\x31\xA5\x30", R},
      {"gb18030 U+10000", Encoding::gb18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
      {"gb18030 U+10FFFF", Encoding::gb18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
      {"gb18030 past U+10FFFF", Encoding::gb18030, "\xE3\x32\x9A\x36", R},
      {"gb18030 2022 mapping", Encoding::gb18030, "\xA6\xD9", "\xEF\xB8\x90"},
      {"Big5 two code points", Encoding::big5, "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C"},
      {"Big5 ASCII after lead", Encoding::big5, "\x81\x41", R + "A"},
      {"Big5 0x80 and 0xFF", Encoding::big5, "\x80\xFF", R + R},
      {"Big5 HKSCS", Encoding::big5, "\x87\x40", "\xE4\x8F\xB0"},
      {"Big5 supplementary", Encoding::big5, "\x87\x45", "\xF0\xA7\x89\xA7"},
      {"EUC-JP kana and kanji", Encoding::euc_jp, "\x8E\xA1\xA4\xA2", "\xEF\xBD\xA1\xE3\x81\x82"},
      {"EUC-JP JIS X 0212", Encoding::euc_jp, "\x8F\xB0\xA1", "\xE4\xB8\x82"},
      {"EUC-JP ASCII after lead", Encoding::euc_jp,
       "\xA4"
       "a",
       R + "a"},
      {"EUC-JP 0x8E then a non-kana", Encoding::euc_jp, "\x8E\xE0", R},
      {"Shift_JIS single bytes", Encoding::shift_jis, "\x80\xA1\xDF\xA0",
       "\xC2\x80\xEF\xBD\xA1\xEF\xBE\x9F" + R},
      {"Shift_JIS EUDC", Encoding::shift_jis, "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},
      {"Shift_JIS ASCII after lead", Encoding::shift_jis, "\x82 ", R + " "},
      {"Shift_JIS kanji", Encoding::shift_jis, "\x88\x9F", "\xE4\xBA\x9C"},
      {"EUC-KR hangul and ASCII after lead", Encoding::euc_kr, "\xB0\xA1\x81 ", "\xEA\xB0\x80" + R + " "},
      {"x-user-defined", Encoding::x_user_defined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"windows-1252 0x81 is U+0081", Encoding::windows_1252, "\x81", "\xC2\x81"},
      {"windows-874 unmapped byte", Encoding::windows_874, "\xDB", R},
      {"replacement on any input", Encoding::replacement, "abc", R},
  });
}

TEST(Iso2022JpDecoder, EscapeSequences) {
  const auto j = Encoding::iso_2022_jp;
  // The pointer comes from the pair 30 21 as (0x30 - 0x21) * 94 + (0x21 - 0x21), or 15 * 94.
  const std::string a = "\xE4\xBA\x9C";  // U+4E9C, jis0208 pointer 1410
  // An escape switches the state for all bytes after it, and a second escape with no output
  // between them is an error. After an unknown escape its two bytes are read again in the current
  // state: in ASCII "(X" is text, in JIS X 0208 it is the pair 28 58, which is unmapped and gives
  // the second U+FFFD. An ESC that interrupts a pair still works as an escape, while a control
  // byte there is consumed with the lead as one error.
  check({
      {"JIS X 0208 then back to ASCII", j, "\x1B$B\x30\x21\x1B(Ba", a + "a"},
      {"ESC $ @ selects JIS X 0208 too", j, "\x1B$@\x30\x21", a},
      {"Roman: yen sign and overline", j, "\x1B(J\\~a",
       "\xC2\xA5\xE2\x80\xBE"
       "a"},
      {"katakana", j, "\x1B(I\x21\x5F", "\xEF\xBD\xA1\xEF\xBE\x9F"},
      {"katakana out of range", j, "\x1B(I\x60", R},
      {"two escapes in a row", j, "\x1B(J\x1B(Ba", R + "a"},
      {"escape, output, escape", j, "\x1B(Jb\x1B(Ba",
       "b"
       "a"},
      {"escape at the start, then nothing", j, "\x1B(B", ""},
      {"unknown escape: both bytes come back", j, "\x1B(Xa", R + "(Xa"},
      {"unknown escape in JIS X 0208 state: its bytes come back as a pair", j, "\x1B$B\x1B(X\x30\x21",
       R + R + a},
      {"ESC not followed by $ or (", j,
       "\x1B"
       "a",
       R + "a"},
      {"ESC inside a pair", j, "\x1B$B\x30\x1B(Ba", R + "a"},
      {"pair with a control byte", j, "\x1B$B\x30\x0A", R},
      {"SO and SI are errors", j, "\x0E\x0F", R + R},
      {"bytes above 0x7F", j, "\x80\xFF", R + R},
      {"unmapped pointer", j, "\x1B$B\x22\x2F", R},
      {"Roman keeps other ASCII", j, "\x1B(Jab", "ab"},
      {"newline in JIS X 0208 state is an error", j, "\x1B$B\n", R},
  });
}

}  // namespace
