// The block kernels that skip strings, against a byte-at-a-time reading of
// the same bytes and against each other: seeded random strings dense with
// backslashes, quotes, \u escapes and control characters, placed so that
// escapes straddle the 64-byte blocks.
#include "json/string_scan.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace {

using json::internal::SkipStringBlocks;

// Where a string starting at `i` ends well-formed (the offset past its quote),
// or nullopt when it has a fault or runs to the end of the text.
std::optional<std::size_t> string_end(const std::string& text, std::size_t i) {
  auto hex = [](char c) { return json::internal::hex_digit[static_cast<unsigned char>(c)] >= 0; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    if (e == 'u') {
      if (i + 6 > text.size()) return std::nullopt;
      for (std::size_t k = i + 2; k < i + 6; ++k)
        if (!hex(text[k])) return std::nullopt;
      i += 6;
    } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether reading on from `at` is the same as reading on from `start`: no
// fault and no closing quote before it, and `at` not the byte after a
// backslash (it may be among the hex digits of a \u, which read as plain).
bool clean_boundary(const std::string& text, std::size_t start, std::size_t at) {
  std::size_t i = start;
  while (i < at) {
    const char c = text[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (text[i + 1] == 'u' && at >= i + 2 && at < i + 6) return true;
    i += text[i + 1] == 'u' ? 6 : 2;
  }
  return i == at;
}

// Pieces of strings: well-formed ones (escapes, runs of backslashes, UTF-8,
// plain runs) and, now and then, faults (bad escapes, control characters).
std::string random_text(std::mt19937& rng, std::size_t length) {
  static const char* const good[] = {"\\u00e9",  "\\uD83D", "\\uABCd", "\\n",      "\\\\",  "\\\"", "\\/",
                                     "\\\\\\\\", "u",       "0a",      "\xc3\xa9", "plain", "z",    " "};
  static const char* const bad[] = {"\\", "\\u12", "\\ug000", "\\x", "\x01", "\x1f"};
  const std::size_t fault_rate = 1 + rng() % 200;  // one piece in so many
  std::string s;
  while (s.size() < length)
    s += rng() % fault_rate == 0 ? bad[rng() % std::size(bad)] : good[rng() % std::size(good)];
  // A closing quote somewhere in most texts.
  if (rng() % 4 != 0) s[rng() % s.size()] = '"';
  return s;
}

void check_kernel(SkipStringBlocks kernel, const char* name) {
  std::mt19937 rng(20261226);
  int ended = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng, 60 + rng() % 200);
    const std::size_t start = rng() % 8;
    std::size_t i = start;
    const bool done = kernel(text.data(), text.size(), i);
    const auto expected = string_end(text, start);
    if (done) {
      ++ended;
      ASSERT_EQ(std::optional<std::size_t>(i), expected) << name << ": " << testing::PrintToString(text);
    } else if (i != start) {
      // Stopped for want of a whole block: a clean place to go on from.
      ASSERT_TRUE(clean_boundary(text, start, i))
          << name << " stopped at " << i << ": " << testing::PrintToString(text);
      ASSERT_GT(i + 64 + 6, text.size()) << name;
    }
  }
  EXPECT_GT(ended, 1000) << name;  // the random strings end within blocks often enough
}

TEST(SkipStringBlocks, PortableKernelAgreesWithByteReading) {
  check_kernel(json::internal::skip_string_blocks_portable, "portable");
}

#if defined(FEEDPOSTER_JSON_X86_KERNELS)
// A kernel for a later instruction set against byte reading and against the
// portable kernel.
void check_against_portable(SkipStringBlocks kernel, const char* name) {
  check_kernel(kernel, name);
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng, 70 + rng() % 300);
    std::size_t a = rng() % 8, b = a;
    const bool done_a = json::internal::skip_string_blocks_portable(text.data(), text.size(), a);
    const bool done_b = kernel(text.data(), text.size(), b);
    ASSERT_EQ(done_a, done_b) << name << ": " << testing::PrintToString(text);
    ASSERT_EQ(a, b) << name << ": " << testing::PrintToString(text);
  }
}

TEST(SkipStringBlocks, Avx512KernelAgreesWithThePortableOne) {
  if (!json::internal::has_avx512bw()) GTEST_SKIP() << "this machine has no AVX-512BW";
  check_against_portable(json::internal::skip_string_blocks_avx512, "avx512");
}

TEST(SkipStringBlocks, Avx2KernelAgreesWithThePortableOne) {
  if (!json::internal::has_avx2()) GTEST_SKIP() << "this machine has no AVX2";
  check_against_portable(json::internal::skip_string_blocks_avx2, "avx2");
}
#endif

// The first stop of a plain run, and whether a byte before it is non-ASCII.
void check_scan(std::size_t (*scan)(const char*, std::size_t, std::size_t, bool&), const char* name) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 300, 'a');
    for (int k = static_cast<int>(rng() % 3); k > 0 && !text.empty(); --k)
      text[rng() % text.size()] = "\"\\\x1f\x01\xc3\x80\x7f"[rng() % 7];
    const std::size_t start = text.empty() ? 0 : rng() % text.size();
    bool high = false;
    const std::size_t stop = scan(text.data(), start, text.size(), high);
    std::size_t expected = start;
    bool expected_high = false;
    while (expected < text.size() && !json::internal::string_stop[static_cast<unsigned char>(text[expected])])
      expected_high |= static_cast<unsigned char>(text[expected++]) >= 0x80;
    ASSERT_EQ(stop, expected) << name << ": " << testing::PrintToString(text) << " from " << start;
    // `high` may be set without need, never missed.
    ASSERT_TRUE(high || !expected_high) << name << ": " << testing::PrintToString(text);
  }
}

TEST(ScanPlain, FindsTheFirstStop) {
  check_scan(json::internal::scan_plain_portable, "portable");
#if defined(FEEDPOSTER_JSON_X86_KERNELS)
  if (json::internal::has_avx2()) check_scan(json::internal::scan_plain_avx2, "avx2");
  if (json::internal::has_avx512bw()) check_scan(json::internal::scan_plain_avx512, "avx512");
#endif
}

// FEEDPOSTER_JSON_KERNEL only ever takes a lesser kernel than the machine's
// best; anything else leaves the best.
TEST(Kernel, EnvironmentChoosesNoBetterKernelThanTheMachines) {
  using json::internal::Kernel;
  using json::internal::kernel_for;
  struct Case {
    Kernel best;
    const char* requested;
    Kernel chosen;
  };
  const Case cases[] = {
      {Kernel::avx512, nullptr, Kernel::avx512},
      {Kernel::avx512, "portable", Kernel::portable},
      {Kernel::avx512, "avx2", Kernel::avx2},
      {Kernel::avx2, "avx512", Kernel::avx2},
      {Kernel::portable, "avx2", Kernel::portable},
      {Kernel::avx512, "AVX2", Kernel::avx512},
      {Kernel::avx2, "", Kernel::avx2},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(kernel_for(tc.best, tc.requested), tc.chosen) << (tc.requested ? tc.requested : "(unset)");
}

}  // namespace
