// The one place that talks to ICU's UTS #46 implementation.
#include "url/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

namespace url::idna {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaCloser>;

// CheckBidi, CheckJoiners and nontransitional processing; UseSTD3ASCIIRules
// stays off.
constexpr std::uint32_t icu_options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// CheckHyphens and VerifyDnsLength have no ICU switch: ICU always records
// those errors, and with both parameters false they do not count.
constexpr std::uint32_t counted_errors =
    ~std::uint32_t{UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                   UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG};

// The one UIDNA, opened on first use (thread-safe static initialization);
// ICU's UTS #46 object may be shared between threads once opened. nullptr
// when ICU cannot open it.
const UIDNA* instance() {
  static const UidnaPtr uts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr p(uidna_openUTS46(icu_options, &status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return uts46.get();
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain_name) {
  const UIDNA* uts46 = instance();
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
    if ((info.errors & counted_errors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace url::idna
