#include "driver/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "config/text_file.h"
#include "driver/console.h"
#include "driver/file_access.h"

namespace {

// The stop on a file that could not be used, after the line naming its owner
// and mode when those are why.
[[noreturn]] void stop_on_file(const std::string& file, FileUse use, const std::string& report_text) {
  if (auto line = access_problem(file, use)) report(*line);
  fatal(report_text);
}

}  // namespace

Secrets load_secrets() {
  auto secrets = read_secrets_file();
  if (!secrets) stop_on_file("secrets.json", FileUse::read, secrets.error());
  return *std::move(secrets);
}

Config load_config(const std::vector<std::string>& community_names) {
  auto config = read_config_file(community_names);
  if (!config) stop_on_file("config.json", FileUse::read, config.error());
  return *std::move(config);
}

std::vector<PrevPost> load_post_history() {
  auto file = read_post_history_file();
  if (!file) stop_on_file("posts.json", FileUse::read, file.error());
  // A failed creation shows at the first save.
  if (!file->exists) (void)create_post_history_file();
  return std::move(file->post_history);
}

void save_post_history(const std::vector<PrevPost>& post_history) {
  if (auto written = write_post_history_file(post_history); !written)
    stop_on_file("posts.json", FileUse::write, written.error());
}

void hold_directory_lock() {
  // The descriptor stays open for the life of the process: the lock goes
  // with it, also when the process is killed.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EWOULDBLOCK) fatal("another feedposter is running in this directory");
    fatal("ERROR: the working directory could not be locked: " +
          ReadError{ReadError::Kind::os, code}.one_line());
  }
}
