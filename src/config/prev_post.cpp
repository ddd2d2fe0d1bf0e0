#include "config/prev_post.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/load.h"
#include "fatal.h"
#include "json/writer.h"

namespace {
const std::string posts_file = "posts.json";
}

std::expected<std::vector<PrevPost>, json::Error> parse_prev_posts(std::string_view text) {
  if (text.empty()) return std::vector<PrevPost>{};
  return json::read<std::vector<PrevPost>>(text);
}

std::string render_prev_posts(const std::vector<PrevPost>& posts) { return json::write_pretty(posts); }

std::expected<StoredPosts, std::string> read_prev_posts_file() {
  struct stat st {};
  if (::stat(posts_file.c_str(), &st) != 0) return StoredPosts{};
  auto posts = read_json_file(posts_file, parse_prev_posts);
  if (!posts) return std::unexpected(std::move(posts.error()));
  return StoredPosts{true, std::move(*posts)};
}

std::vector<PrevPost> PrevPost::load() {
  auto stored = read_prev_posts_file();
  if (!stored) fatal(stored.error());
  if (!stored->exists) {
    // First start here: create the file empty; a failure shows at the first save.
    int fd = ::open(posts_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
  return std::move(stored->posts);
}

void PrevPost::save(const std::vector<PrevPost>& posts) {
  auto written = replace_file(posts_file, render_prev_posts(posts));
  if (!written) fatal(write_failure_message(posts_file, written.error()));
}
