/*
 * Reads config.json into a Config, allowing only community names from the caller's list. The list
 * travels in the reader's variant_names, because the traits that read a Community are given
 * nothing but the reader and the output.
 */
#include "config/config.h"

#include "config/load.h"
#include "json/reader.h"
#include "json/writer.h"

const std::vector<std::string>& default_community_names() {
  static const std::vector<std::string> names{"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga",
                                              "qivanime"};
  return names;
}

bool json::ValueTraits<Community>::read(json::Reader& r, Community& out) {
  std::size_t index = 0;
  // The index is used only after success; on failure `out` stays untouched.
  if (!json::detail::read_variant(r, r.variant_names, index)) return false;
  out.name = r.variant_names[index];
  return true;
}

void json::ValueTraits<Community>::write(json::Writer& w, const Community& community) {
  w.string(community.name);
}

std::expected<Config, json::Error> parse_config(std::string_view text,
                                                const std::vector<std::string>& community_names) {
  // These views point into `community_names`, which must last as long as the reader. Each
  // Community copies its name, so the Config may outlive the list.
  const std::vector<std::string_view> names(community_names.begin(), community_names.end());
  json::Reader r(text);
  r.variant_names = names;
  Config config;
  if (!json::read_document(r, config)) return std::unexpected(r.error());
  return config;
}

std::expected<Config, std::string> read_config_file(const std::vector<std::string>& community_names) {
  auto text = read_file_text("config.json");
  if (!text) return std::unexpected(std::move(text.error()));
  auto config = parse_config(*text, community_names);
  if (!config) return std::unexpected(parse_failure_message("config.json", config.error()));
  return std::move(*config);
}
