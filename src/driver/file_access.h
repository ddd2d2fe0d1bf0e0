#pragma once
// Why the bot may not use one of its files: the owner, the mode and the user
// the bot runs as, in one line, so that a file left behind by a run as
// another user (root, say) is plain at once.
#include <optional>
#include <string>

// What the bot does with a file.
enum class FileUse { read, write };

// One line when the bot's effective user may not `use` `path` by its owner
// and mode (a file is written by a rename in the working directory, so for
// `write` the directory is judged); nullopt when it may, or when the reason
// is another one. For example
//   posts.json: owner root, group root, mode 0600; feedposter runs as feedposter (uid 999),
//   which may not read it
[[nodiscard]] std::optional<std::string> access_problem(const std::string& path, FileUse use);

// "feedposter (uid 999)", or "uid 1234" for a user without a name.
[[nodiscard]] std::string user_text(unsigned uid);
