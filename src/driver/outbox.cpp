/*
 * Keeps outbox.json and posts.json in step across a kill, and builds the entries that outbox.json
 * holds. A save of both goes through an outbox that briefly carries the history too; loading looks
 * for that history first and finishes the save before it merges the held-back records. From then
 * on the history in memory is complete, and the saves that take an outbox leave the held-back
 * records out of posts.json.
 */
#include "driver/outbox.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/console.h"
#include "driver/files.h"
#include "text/ascii.h"

Outbox load_outbox(std::vector<PrevPost>& post_history, bool hold_records) {
  auto file = read_outbox_file();
  if (!file) fatal(file.error());
  Outbox outbox = std::move(file->outbox);
  if (outbox.post_history) {
    post_history = std::move(*outbox.post_history);
    outbox.post_history.reset();
    save_post_history(post_history);
    // Comes after posts.json is written: dropping the history from outbox.json first would lose it
    // to a kill in between. Left there, it would replace a newer posts.json at the next start.
    save_outbox(outbox);
  }
  auto held = history_from_saved(std::move(post_history), outbox.entries);
  if (!held) fatal(held.error());
  post_history = std::move(*held);
  const auto holds = [](const OutboxEntry& entry) { return entry.after.has_value(); };
  if (!hold_records && std::any_of(outbox.entries.begin(), outbox.entries.end(), holds)) {
    // Released before the save, because history_to_save goes by these entries.
    for (OutboxEntry& entry : outbox.entries) entry.after.reset();
    save_post_history_with_outbox(post_history, outbox);
  }
  return outbox;
}

void save_outbox(const Outbox& outbox) {
  if (auto written = write_outbox_file(outbox); !written) fatal(written.error());
}

void save_post_history_beside(const std::vector<PrevPost>& post_history, const Outbox& outbox) {
  save_post_history(history_to_save(post_history, outbox.entries));
}

void save_post_history_with_outbox(const std::vector<PrevPost>& post_history, const Outbox& outbox) {
  Outbox with_history{outbox.entries, history_to_save(post_history, outbox.entries), outbox.last_sent};
  save_outbox(with_history);
  save_post_history(*with_history.post_history);
  with_history.post_history.reset();
  save_outbox(with_history);
}

std::string new_idempotency_key() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    have += static_cast<std::size_t>(n);
  }
  // A kernel without getrandom(2): the same source through its device.
  if (have < sizeof bytes) {
    // Fills the array from its first byte again, over whatever getrandom delivered.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    have =
        fd >= 0 && ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) ? sizeof bytes : 0;
    // Taken before close, which may set errno itself.
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (have < sizeof bytes)
      fatal("ERROR: no random bytes for an idempotency key: " + std::string(std::strerror(code)));
  }
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (const unsigned char b : bytes) {
    key += ascii::hex_digit_lower(b >> 4U);
    key += ascii::hex_digit_lower(b);
  }
  return key;
}

OutboxEntry outbox_entry(lemmy::CreatePost post, std::size_t record, std::optional<PrevPost> before,
                         std::optional<PrevPost> after) {
  // Cleared before the entry exists, so that the token is not written to disk with outbox.json.
  post.auth.reset();
  return OutboxEntry{std::move(post),       static_cast<std::int64_t>(record),
                     std::move(before),     OutboxState::unsent,
                     new_idempotency_key(), std::move(after)};
}
