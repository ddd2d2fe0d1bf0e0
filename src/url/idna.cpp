// The one place that talks to ICU's UTS #46 implementation.
#include "url/idna.h"

#include <unicode/uidna.h>

#include <array>
#include <memory>
#include <mutex>

namespace url::idna {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaCloser>;

unsigned option_bits(const Uts46Options& o) {
  return (o.check_hyphens ? 1u : 0u) | (o.check_bidi ? 2u : 0u) | (o.check_joiners ? 4u : 0u) |
         (o.use_std3_ascii_rules ? 8u : 0u) | (o.transitional_processing ? 16u : 0u) |
         (o.verify_dns_length ? 32u : 0u);
}

// ICU options for the parameters. CheckHyphens and VerifyDnsLength have no ICU
// switch: ICU always records those errors and we drop them below.
uint32_t icu_options(const Uts46Options& o) {
  uint32_t bits = UIDNA_DEFAULT;
  if (o.check_bidi) bits |= UIDNA_CHECK_BIDI;
  if (o.check_joiners) bits |= UIDNA_CHECK_CONTEXTJ;
  if (o.use_std3_ascii_rules) bits |= UIDNA_USE_STD3_RULES;
  if (!o.transitional_processing) bits |= UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  return bits;
}

// The errors that count for the given parameters.
uint32_t counted_errors(const Uts46Options& o) {
  uint32_t ignored = 0;
  if (!o.check_hyphens)
    ignored |= UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!o.verify_dns_length)
    ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  return ~ignored;
}

// One immutable UIDNA per parameter combination, opened on first use; ICU's
// UTS #46 object may be shared between threads once opened.
const UIDNA* instance(const Uts46Options& o) {
  static std::array<UidnaPtr, 64> cache;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  UidnaPtr& slot = cache[option_bits(o)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(uidna_openUTS46(icu_options(o), &status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain_name, const Uts46Options& options) {
  const UIDNA* uts46 = instance(options);
  if (uts46 == nullptr) return std::nullopt;
  if (domain_name.size() > 0x7fffffff / 4) return std::nullopt;
  std::string out(domain_name.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(uts46, domain_name.data(), static_cast<int32_t>(domain_name.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & counted_errors(options)) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace url::idna
