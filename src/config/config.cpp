#include "config/config.h"

#include "config/load.h"

std::string_view to_string(LemmyCommunities community) { return json::enum_name(community); }

std::expected<Config, json::Error> parse_config(std::string_view text) { return json::read<Config>(text); }

Config Config::load() {
  const std::string file = "config.json";
  auto config = parse_config(read_or_stop(file));
  if (!config) stop_parse_failure(file, config.error());
  return *std::move(config);
}
