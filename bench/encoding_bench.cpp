// Decoding throughput on 10 MB bodies: the common UTF-8 case (which must stay
// on the SIMD path, and for a body handed over by value run at the validator's
// speed), single-byte, UTF-16 and legacy multi-byte bodies (Shift_JIS,
// gb18030, Big5, EUC-KR). The _Icu and _Iconv rows convert the very same
// bodies to UTF-8 with ICU and glibc iconv; the _Icu rows are skipped in a
// build that found no ICU (libicu-dev), which nothing else needs.
#include <benchmark/benchmark.h>
#include <iconv.h>
#if FEEDPOSTER_BENCH_ICU
#include <unicode/ucnv.h>
#endif

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "encoding/decode.h"
#include "encoding/utf8.h"

namespace {

using encoding::Encoding;

constexpr std::size_t kBodySize = 10 * 1000 * 1000;

// Text where `non_ascii` of the characters are not ASCII: Latin-1 letters,
// CJK and an occasional emoji, in runs like real prose.
std::u32string text(double non_ascii, std::size_t chars) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::u32string t;
  t.reserve(chars);
  while (t.size() < chars) {
    if (u(rng) < non_ascii) {
      const double kind = u(rng);
      if (kind < 0.5)
        t += static_cast<char32_t>(0xC0 + rng() % 0x40);  // é, ü, ...
      else if (kind < 0.95)
        t += static_cast<char32_t>(0x4E00 + rng() % 0x5000);  // CJK
      else
        t += static_cast<char32_t>(0x1F600 + rng() % 0x40);  // emoji
    } else {
      t += static_cast<char32_t>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26);
    }
  }
  return t;
}

const std::string& ascii_body() {
  static const std::string body = [] {
    std::string s;
    for (char32_t c : text(0.0, kBodySize)) encoding::append_utf8(s, c);
    return s;
  }();
  return body;
}

const std::string& utf8_body() {
  static const std::string body = [] {
    std::string s;
    for (char32_t c : text(0.3, kBodySize)) {
      encoding::append_utf8(s, c);
      if (s.size() >= kBodySize) break;
    }
    return s;
  }();
  return body;
}

// The UTF-8 body with one invalid byte every 4 KB (the chunked path).
const std::string& utf8_with_errors_body() {
  static const std::string body = [] {
    std::string s = utf8_body();
    for (std::size_t i = 2000; i < s.size(); i += 4096) s[i] = '\xFF';
    return s;
  }();
  return body;
}

// `percent` of the bytes above 0x7F, at random places.
std::string single_byte_text(unsigned percent) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(kBodySize);
  while (s.size() < kBodySize) {
    s += rng() % 100 < percent ? static_cast<char>(0x80 + rng() % 0x80)
                               : static_cast<char>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26);
  }
  return s;
}
const std::string& windows_1252_body() {
  static const std::string body = single_byte_text(30);
  return body;
}
// Western European prose: about one letter in twenty is accented.
const std::string& windows_1252_prose_body() {
  static const std::string body = single_byte_text(5);
  return body;
}

template <bool kBigEndian, int kPercentNonAscii = 30>
const std::string& utf16_body() {
  static const std::string body = [] {
    std::string s;
    for (char32_t c : text(kPercentNonAscii / 100.0, kBodySize / 2)) {
      auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        s += kBigEndian ? hi : lo;
        s += kBigEndian ? lo : hi;
      };
      if (c >= 0x10000) {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
      if (s.size() >= kBodySize) break;
    }
    return s;
  }();
  return body;
}

// Japanese-like text: 30 % of characters are two-byte kanji (level 1 rows),
// some half-width katakana, the rest ASCII.
const std::string& shift_jis_body() {
  static const std::string body = [] {
    std::mt19937 rng(9);
    std::string s;
    s.reserve(kBodySize);
    while (s.size() < kBodySize) {
      const auto r = static_cast<unsigned>(rng() % 100);
      if (r < 30) {
        s += static_cast<char>(0x89 + rng() % 15);
        const auto t = static_cast<unsigned>(rng() % 188);
        s += static_cast<char>(t < 0x3F ? 0x40 + t : 0x41 + t);
      } else if (r < 33) {
        s += static_cast<char>(0xA1 + rng() % 0x3F);
      } else {
        s += static_cast<char>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26);
      }
    }
    return s;
  }();
  return body;
}

// Chinese-like text: 30 % of characters are two-byte GB 2312 hanzi, one in a
// hundred a four-byte sequence, the rest ASCII.
const std::string& gb18030_body() {
  static const std::string body = [] {
    std::mt19937 rng(11);
    std::string s;
    s.reserve(kBodySize);
    while (s.size() < kBodySize) {
      const auto r = static_cast<unsigned>(rng() % 100);
      if (r < 29) {
        s += static_cast<char>(0xB0 + rng() % 0x48);
        s += static_cast<char>(0xA1 + rng() % 0x5E);
      } else if (r < 30) {
        s += static_cast<char>(0x81 + rng() % 4);
        s += static_cast<char>(0x30 + rng() % 10);
        s += static_cast<char>(0x81 + rng() % 126);
        s += static_cast<char>(0x30 + rng() % 10);
      } else {
        s += static_cast<char>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26);
      }
    }
    return s;
  }();
  return body;
}

// Text where 30 % of the characters are the two-byte sequence `pair` appends,
// the rest ASCII.
template <typename Pair>
std::string two_byte_text(std::mt19937::result_type seed, Pair pair) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(kBodySize);
  while (s.size() < kBodySize) {
    if (rng() % 100 < 30) {
      pair(rng, s);
    } else {
      s += static_cast<char>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26);
    }
  }
  return s;
}

// Traditional Chinese text: Big5 hanzi from the frequent block (leads 0xA4-0xC6).
const std::string& big5_body() {
  static const std::string body = two_byte_text(13, [](std::mt19937& rng, std::string& s) {
    s += static_cast<char>(0xA4 + rng() % 0x23);
    const auto t = static_cast<unsigned>(rng() % 157);
    s += static_cast<char>(t < 0x3F ? 0x40 + t : 0x62 + t);
  });
  return body;
}

// Korean text: KS X 1001 hangul syllables (leads 0xB0-0xC8).
const std::string& euc_kr_body() {
  static const std::string body = two_byte_text(17, [](std::mt19937& rng, std::string& s) {
    s += static_cast<char>(0xB0 + rng() % 0x19);
    s += static_cast<char>(0xA1 + rng() % 0x5E);
  });
  return body;
}

void run(benchmark::State& state, const std::string& body, Encoding e) {
  for (auto _ : state) {
    std::string out = encoding::decode(body, e);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}

// ICU: the whole body to UTF-8 in one call into a buffer sized for the worst
// case (three output bytes per input byte, four for a GB18030 four-byte one).
void run_icu(benchmark::State& state, const std::string& body, const char* charset) {
#if !FEEDPOSTER_BENCH_ICU
  (void)body;
  (void)charset;
  state.SkipWithError("built without ICU (libicu-dev)");
#else
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(charset, &err);
  if (U_FAILURE(err)) {
    state.SkipWithError(u_errorName(err));
    return;
  }
  const std::size_t capacity = 3 * body.size() + 16;
  for (auto _ : state) {
    std::string out;
    err = U_ZERO_ERROR;
    out.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
      ucnv_reset(cnv);
      const int32_t written = ucnv_toAlgorithmic(UCNV_UTF8, cnv, p, static_cast<int32_t>(n), body.data(),
                                                 static_cast<int32_t>(body.size()), &err);
      return U_FAILURE(err) ? std::size_t{0} : static_cast<std::size_t>(written);
    });
    if (U_FAILURE(err)) {
      state.SkipWithError(u_errorName(err));
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  ucnv_close(cnv);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
#endif
}

// glibc iconv stops at a byte sequence it cannot map; like the replacement
// error mode, write U+FFFD for that byte and go on. `invalid` counts them.
void run_iconv(benchmark::State& state, const std::string& body, const char* charset) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::size_t invalid = 0;
  for (auto _ : state) {
    invalid = 0;
    std::string out;
    out.resize_and_overwrite(3 * body.size() + 16, [&](char* p, std::size_t n) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char* in = const_cast<char*>(body.data());
      std::size_t in_left = body.size();
      char* dst = p;
      std::size_t out_left = n;
      while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1)) break;
        if ((errno != EILSEQ && errno != EINVAL) || out_left < 3) break;
        ++invalid;
        dst[0] = '\xEF';
        dst[1] = '\xBF';
        dst[2] = '\xBD';
        dst += 3;
        out_left -= 3;
        ++in;
        --in_left;
      }
      return static_cast<std::size_t>(dst - p);
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.counters["invalid"] = static_cast<double>(invalid);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}

void BM_Ascii(benchmark::State& s) { run(s, ascii_body(), Encoding::utf_8); }
void BM_Utf8_30PercentNonAscii(benchmark::State& s) { run(s, utf8_body(), Encoding::utf_8); }
void BM_Utf8_ErrorEvery4KB(benchmark::State& s) { run(s, utf8_with_errors_body(), Encoding::utf_8); }
void BM_Windows1252_30PercentHigh(benchmark::State& s) {
  run(s, windows_1252_body(), Encoding::windows_1252);
}
void BM_Windows1252_Prose(benchmark::State& s) { run(s, windows_1252_prose_body(), Encoding::windows_1252); }
void BM_Utf16Le_30PercentNonAscii(benchmark::State& s) { run(s, utf16_body<false>(), Encoding::utf_16le); }
void BM_Utf16Be_30PercentNonAscii(benchmark::State& s) { run(s, utf16_body<true>(), Encoding::utf_16be); }
void BM_Utf16Le_5PercentNonAscii(benchmark::State& s) { run(s, utf16_body<false, 5>(), Encoding::utf_16le); }
void BM_ShiftJis(benchmark::State& s) { run(s, shift_jis_body(), Encoding::shift_jis); }
void BM_Gb18030(benchmark::State& s) { run(s, gb18030_body(), Encoding::gb18030); }
void BM_Big5(benchmark::State& s) { run(s, big5_body(), Encoding::big5); }
void BM_EucKr(benchmark::State& s) { run(s, euc_kr_body(), Encoding::euc_kr); }

void BM_Utf8_30PercentNonAscii_Icu(benchmark::State& s) { run_icu(s, utf8_body(), "UTF-8"); }
void BM_Utf8_30PercentNonAscii_Iconv(benchmark::State& s) { run_iconv(s, utf8_body(), "UTF-8"); }
void BM_Windows1252_30PercentHigh_Icu(benchmark::State& s) {
  run_icu(s, windows_1252_body(), "windows-1252");
}
void BM_Windows1252_30PercentHigh_Iconv(benchmark::State& s) {
  run_iconv(s, windows_1252_body(), "WINDOWS-1252");
}
void BM_Utf16Le_30PercentNonAscii_Icu(benchmark::State& s) { run_icu(s, utf16_body<false>(), "UTF-16LE"); }
void BM_Utf16Le_30PercentNonAscii_Iconv(benchmark::State& s) {
  run_iconv(s, utf16_body<false>(), "UTF-16LE");
}
void BM_ShiftJis_Icu(benchmark::State& s) { run_icu(s, shift_jis_body(), "Shift_JIS"); }
void BM_ShiftJis_Iconv(benchmark::State& s) { run_iconv(s, shift_jis_body(), "SHIFT_JIS"); }
void BM_Gb18030_Icu(benchmark::State& s) { run_icu(s, gb18030_body(), "GB18030"); }
void BM_Gb18030_Iconv(benchmark::State& s) { run_iconv(s, gb18030_body(), "GB18030"); }

// decode_body as the HTTP client calls it: charset parse, BOM sniff, decode.
void BM_DecodeBody_Utf8(benchmark::State& state) {
  const std::string& body = utf8_body();
  for (auto _ : state) {
    std::string out = encoding::decode_body(body, "application/feed+json; charset=utf-8");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}

// The validator alone, the floor for a body that is already UTF-8.
void BM_ValidateUtf8(benchmark::State& state) {
  const std::string& body = utf8_body();
  for (auto _ : state) benchmark::DoNotOptimize(encoding::is_valid_utf8(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}

// decode_body on a body the caller gives up: valid UTF-8 moves through, so
// the result is fed back in as the next body.
void BM_DecodeBody_Utf8_Moved(benchmark::State& state) {
  std::string body = utf8_body();
  const std::size_t size = body.size();
  for (auto _ : state) {
    body = encoding::decode_body(std::move(body), "application/feed+json; charset=utf-8");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

}  // namespace

BENCHMARK(BM_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8_30PercentNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8_30PercentNonAscii_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8_30PercentNonAscii_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8_ErrorEvery4KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Windows1252_30PercentHigh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Windows1252_30PercentHigh_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Windows1252_30PercentHigh_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Windows1252_Prose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Le_30PercentNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Le_30PercentNonAscii_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Le_30PercentNonAscii_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Be_30PercentNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Le_5PercentNonAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJis_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftJis_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EucKr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Utf8_Moved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateUtf8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
