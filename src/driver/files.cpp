#include "driver/files.h"

#include "driver/fatal.h"

Secrets load_secrets() {
  auto secrets = read_secrets_file();
  if (!secrets) fatal(secrets.error());
  return *std::move(secrets);
}

Config load_config() {
  auto config = read_config_file();
  if (!config) fatal(config.error());
  return *std::move(config);
}

std::vector<PrevPost> load_post_history() {
  auto file = read_post_history_file();
  if (!file) fatal(file.error());
  // A failed creation shows at the first save.
  if (!file->exists) (void)create_post_history_file();
  return std::move(file->post_history);
}

void save_post_history(const std::vector<PrevPost>& post_history) {
  if (auto written = write_post_history_file(post_history); !written) fatal(written.error());
}
