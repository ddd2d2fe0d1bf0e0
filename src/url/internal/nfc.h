#pragma once
// Unicode Normalization Form C (UAX #15) of Unicode 17.0.0, from the generated
// table in url/internal/nfc_table.h (tools/idna/gen_nfc_table.py), for IDNA.
#include <string>
#include <string_view>

namespace url::nfc {

// The answer of the quick check: the text is in NFC, is not, or may be.
enum class QuickCheck { yes, no, maybe };

// https://www.unicode.org/reports/tr15/#Detecting_Normalization_Forms
// The quick check of `s` for NFC, by NFC_Quick_Check and the canonical order.
[[nodiscard]] QuickCheck quick_check(std::u32string_view s);

// https://www.unicode.org/reports/tr15/#Norm_Forms
// NFC of `s` by the full steps (decomposition, canonical ordering,
// composition), without the quick check. `s` holds Unicode scalar values.
[[nodiscard]] std::u32string normalize(std::u32string_view s);

// `s` in NFC: left as it is where the quick check says yes, normalized otherwise.
void to_nfc(std::u32string& s);

// Whether `s` is in NFC.
[[nodiscard]] bool is_nfc(std::u32string_view s);

}  // namespace url::nfc
