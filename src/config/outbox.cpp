#include "config/outbox.h"

#include "config/load.h"
#include "config/text_file.h"
#include "json/writer.h"

namespace {
const std::string outbox_file = "outbox.json";
}

std::expected<Outbox, json::Error> parse_outbox(std::string_view text) {
  if (text.empty()) return Outbox{};
  return json::read<Outbox>(text);
}

std::string render_outbox(const Outbox& outbox) { return json::write_pretty(outbox); }

std::expected<OutboxFile, std::string> read_outbox_file() {
  const auto exists = file_exists(outbox_file);
  if (!exists) return std::unexpected(read_failure_message(outbox_file, exists.error()));
  if (!*exists) return OutboxFile{};
  auto outbox = read_json_file(outbox_file, parse_outbox);
  if (!outbox) return std::unexpected(std::move(outbox.error()));
  return OutboxFile{true, std::move(*outbox)};
}

std::expected<void, std::string> write_outbox_file(const Outbox& outbox) {
  auto written = replace_file(outbox_file, render_outbox(outbox));
  if (!written) return std::unexpected(write_failure_message(outbox_file, written.error()));
  return {};
}
