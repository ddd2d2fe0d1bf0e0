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

std::vector<PrevPost> PrevPost::load() {
  struct stat st {};
  if (::stat(posts_file.c_str(), &st) != 0) {
    // First start here: create the file empty; a failure shows at the first save.
    int fd = ::open(posts_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    return {};
  }
  auto posts = parse_prev_posts(read_or_stop(posts_file));
  if (!posts) stop_parse_failure(posts_file, posts.error());
  return *std::move(posts);
}

void PrevPost::save(const std::vector<PrevPost>& posts) {
  auto written = replace_file(posts_file, render_prev_posts(posts));
  if (!written) fatal(write_failure_message(posts_file, written.error()));
}
