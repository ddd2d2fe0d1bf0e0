#include "config/config.h"

#include "config/load.h"

std::string_view to_string(LemmyCommunities community) { return json::enum_name(community); }

std::expected<Config, json::Error> parse_config(std::string_view text) { return json::read<Config>(text); }

std::expected<Config, std::string> read_config_file() { return read_json_file("config.json", parse_config); }
