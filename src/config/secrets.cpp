#include "config/secrets.h"

#include "config/load.h"

std::expected<Secrets, json::Error> parse_secrets(std::string_view text) { return json::read<Secrets>(text); }

Secrets Secrets::load() {
  const std::string file = "secrets.json";
  auto secrets = parse_secrets(read_or_stop(file));
  if (!secrets) stop_parse_failure(file, secrets.error());
  return *std::move(secrets);
}
