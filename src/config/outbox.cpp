/*
 * Loads and saves the outbox as JSON, and converts the post history between the form the bot works
 * with, where waiting posts are already recorded, and the form posts.json keeps until they are
 * settled. history_to_save makes the second from the first, and history_from_saved reverses it at
 * start. Both rely on the order of the entries and on record indexes that count in the full
 * history.
 */
#include "config/outbox.h"

#include <map>
#include <utility>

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

std::vector<PrevPost> history_to_save(std::vector<PrevPost> history, std::span<const OutboxEntry> entries) {
  const std::size_t records = history.size();
  // Per record, the first entry that holds it back decides.
  std::vector<bool> decided(records, false), left_out(records, false);
  for (const OutboxEntry& entry : entries) {
    if (!entry.after || entry.record < 0 || static_cast<std::size_t>(entry.record) >= records) continue;
    const auto r = static_cast<std::size_t>(entry.record);
    // A later entry's `before` already contains the earlier waiting post. With A to B and then B
    // to C waiting on one record, A must be saved, not B.
    if (decided[r]) continue;
    decided[r] = true;
    if (entry.before)
      history[r] = *entry.before;
    else
      left_out[r] = true;
  }
  std::vector<PrevPost> saved;
  saved.reserve(records);
  // Leaving a record out moves the later ones down: without record 1, record 2 is saved at
  // position 1, while entries still call it 2.
  for (std::size_t r = 0; r < records; ++r)
    if (!left_out[r]) saved.push_back(std::move(history[r]));
  return saved;
}

std::expected<std::vector<PrevPost>, std::string> history_from_saved(std::vector<PrevPost> saved,
                                                                     std::span<const OutboxEntry> entries) {
  // Per record held back: its first entry (whose `before` tells whether
  // posts.json has the record) and its last (which writes it).
  std::map<std::int64_t, std::pair<const OutboxEntry*, const OutboxEntry*>> held;
  std::size_t appended = 0;
  for (const OutboxEntry& entry : entries) {
    if (!entry.after) continue;
    auto [it, first] = held.try_emplace(entry.record, &entry, &entry);
    if (first)
      appended += !entry.before;
    else
      it->second.second = &entry;
  }
  const std::size_t records = saved.size() + appended;
  // With every held record in range, the loop below skips `next_saved` exactly `appended` times,
  // so it never runs past the end of `saved`.
  for (const auto& [record, ends] : held)
    if (record < 0 || static_cast<std::size_t>(record) >= records)
      return std::unexpected("ERROR: outbox.json does not fit posts.json: a waiting post names record " +
                             std::to_string(record) + " of " + std::to_string(records));
  std::vector<PrevPost> history;
  history.reserve(records);
  auto next_saved = saved.begin();
  for (std::size_t r = 0; r < records; ++r) {
    const auto it = held.find(static_cast<std::int64_t>(r));
    // Saved A, C with record 1 appended becomes A, the new record, C.
    if (it != held.end() && !it->second.first->before)
      history.push_back(*it->second.second->after);
    else
      history.push_back(std::move(*next_saved++));
  }
  for (const auto& [record, ends] : held) history[static_cast<std::size_t>(record)] = *ends.second->after;
  return history;
}

std::expected<OutboxFile, std::string> read_outbox_file() {
  const auto exists = file_exists(outbox_file);
  if (!exists) return std::unexpected(read_failure_message(outbox_file, exists.error()));
  if (!*exists) return OutboxFile{};
  // A file removed since the check gives a read failure here, not an empty outbox.
  auto outbox = read_json_file(outbox_file, parse_outbox);
  if (!outbox) return std::unexpected(std::move(outbox.error()));
  return OutboxFile{true, std::move(*outbox)};
}

std::expected<void, std::string> write_outbox_file(const Outbox& outbox) {
  auto written = replace_file(outbox_file, render_outbox(outbox));
  if (!written) return std::unexpected(write_failure_message(outbox_file, written.error()));
  return {};
}
