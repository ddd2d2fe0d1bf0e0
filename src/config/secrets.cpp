/*
 * Reads the credentials and decodes the base32 TOTP secret during parsing, so a malformed one
 * fails the whole file at once.
 */
#include "config/secrets.h"

#include "config/load.h"
#include "encoding/base32.h"
#include "json/reader.h"
#include "json/writer.h"

bool json::ValueTraits<TotpSecret>::read(json::Reader& r, TotpSecret& out) {
  if (!r.read_string(out.text)) return false;
  encoding::Base32Error error;
  auto key = encoding::decode_base32(out.text, error);
  if (!key)
    return r.fail("invalid value: totp_secret is not base32: " + error.description() +
                  "; expected the secret= of the otpauth URL that Lemmy showed");
  out.key = std::move(*key);
  return true;
}

// Writes the text as it was read; the decoded key is derived from it and stays out of the file.
void json::ValueTraits<TotpSecret>::write(json::Writer& w, const TotpSecret& value) { w.string(value.text); }

std::expected<Secrets, json::Error> parse_secrets(std::string_view text) { return json::read<Secrets>(text); }

std::expected<Secrets, std::string> read_secrets_file() {
  return read_json_file("secrets.json", parse_secrets);
}
