#pragma once
// The three files of the working directory at the driver's edge: a file that
// cannot be used stops the process with the report of its layer.
#include <vector>

#include "config/config.h"
#include "config/prev_post.h"
#include "config/secrets.h"

// secrets.json.
[[nodiscard]] Secrets load_secrets();
// config.json, at start and at every reload, with the community names the
// settings allow.
[[nodiscard]] Config load_config(const std::vector<std::string>& community_names);
// posts.json; a missing one is created empty and gives an empty history.
[[nodiscard]] std::vector<PrevPost> load_post_history();
// Rewrites posts.json with `post_history`.
void save_post_history(const std::vector<PrevPost>& post_history);

// Holds an exclusive lock on the working directory until the process ends, so
// that a second bot started there (by hand beside the service, say) stops at
// once instead of posting every entry a second time.
void hold_directory_lock();
