#include "config/secrets.h"

#include "config/load.h"
#include "json/reader.h"

std::expected<Secrets, json::Error> parse_secrets(std::string_view text) { return json::read<Secrets>(text); }

std::expected<Secrets, std::string> read_secrets_file() {
  return read_json_file("secrets.json", parse_secrets);
}
