/*
 * Checks how a certificate file and a certificate directory are chosen from SSL_CERT_FILE,
 * SSL_CERT_DIR and a list of well-known system paths. Each case describes a machine as a map of
 * variables and a set of existing paths. The test wraps these in two callbacks and hands them to
 * locate_certificates(), so the answers come from the case and not from the host.
 */
#include "http/internal/cert_locations.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace http {
namespace {

// A name absent from env is an unset variable. existing holds files and directories alike, and
// expected gives the file first and then the directory, with nullopt where none is found.
struct CertCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::set<std::string> existing;
  TrustLocations expected;
};

void PrintTo(const CertCase& c, std::ostream* out) { *out << c.name; }

class LocateCertificates : public testing::TestWithParam<CertCase> {};

TEST_P(LocateCertificates, VariableFirstThenTheList) {
  const auto& c = GetParam();
  // An unset variable gives nullopt and a set but empty one gives "", so the EmptyIsUnset case
  // really tests the empty string.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = c.env.find(std::string(name));
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  // Paths match exactly, and a file does not imply its directory: in FirstInListOrderWins the
  // bundle under /etc/pki/tls/certs exists but the expected directory is still nullopt.
  auto exists = [&](const std::string& path) { return c.existing.contains(path); };
  EXPECT_EQ(locate_certificates(env, exists), c.expected);
}

// The file and the directory are settled separately: in EachVariableOnItsOwn the file comes from
// its variable and the directory from the list. A variable that names a missing path falls back to
// the list.
INSTANTIATE_TEST_SUITE_P(
    Systems, LocateCertificates,
    testing::ValuesIn(std::vector<CertCase>{
        {"Debian",
         {},
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
        {"Fedora",
         {},
         {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs"},
         {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs"}},
        {"Rhel7",
         {},
         {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
         {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", std::nullopt}},
        {"OpenSuse",
         {},
         {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"},
         {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"}},
        {"Alpine", {}, {"/etc/ssl/cert.pem", "/etc/ssl/certs"}, {"/etc/ssl/cert.pem", "/etc/ssl/certs"}},
        {"FirstInListOrderWins",
         {},
         {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
         {"/etc/pki/tls/certs/ca-bundle.crt", std::nullopt}},
        {"NothingFound", {}, {}, {std::nullopt, std::nullopt}},
        {"SetAndExistingWins",
         {{"SSL_CERT_FILE", "/mine.pem"}, {"SSL_CERT_DIR", "/mydir"}},
         {"/mine.pem", "/mydir", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
         {"/mine.pem", "/mydir"}},
        {"SetButMissingIsReplaced",
         {{"SSL_CERT_FILE", "/gone.pem"}, {"SSL_CERT_DIR", "/gone"}},
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
        {"EachVariableOnItsOwn",
         {{"SSL_CERT_FILE", "/mine.pem"}},
         {"/mine.pem", "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs"},
         {"/mine.pem", "/etc/pki/tls/certs"}},
        {"EmptyIsUnset", {{"SSL_CERT_FILE", ""}}, {"/etc/ssl/cert.pem"}, {"/etc/ssl/cert.pem", std::nullopt}},
        {"MissingAndNothingFoundIsDefault",
         {{"SSL_CERT_FILE", "/gone.pem"}},
         {},
         {std::nullopt, std::nullopt}},
    }),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace http
