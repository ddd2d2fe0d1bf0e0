/*
 * Reads, creates and saves the post history, turning read and save failures into finished reports.
 * The `exists` flag of the read result tells a missing file from an empty history, and each save
 * replaces the whole list.
 */
#include "config/prev_post.h"

#include <fcntl.h>
#include <unistd.h>

#include "config/load.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {
const std::string posts_file = "posts.json";
}

std::expected<std::vector<PrevPost>, json::Error> parse_prev_posts(std::string_view text) {
  // create_post_history_file leaves zero bytes, which are not valid JSON; a restart before the
  // first save finds them.
  if (text.empty()) return std::vector<PrevPost>{};
  return json::read<std::vector<PrevPost>>(text);
}

std::string render_prev_posts(const std::vector<PrevPost>& posts) { return json::write_pretty(posts); }

std::expected<PostHistoryFile, std::string> read_post_history_file() {
  const auto exists = file_exists(posts_file);
  if (!exists) return std::unexpected(read_failure_message(posts_file, exists.error()));
  if (!*exists) return PostHistoryFile{};
  auto posts = read_json_file(posts_file, parse_prev_posts);
  if (!posts) return std::unexpected(std::move(posts.error()));
  return PostHistoryFile{true, std::move(*posts)};
}

bool create_post_history_file() {
  // O_EXCL: never truncate a file that appeared since it was found missing.
  const int fd = ::open(posts_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // A file that already exists also ends here, so false does not mean that there is none.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::expected<void, std::string> write_post_history_file(const std::vector<PrevPost>& post_history) {
  auto written = replace_file(posts_file, render_prev_posts(post_history));
  if (!written) return std::unexpected(write_failure_message(posts_file, written.error()));
  return {};
}
