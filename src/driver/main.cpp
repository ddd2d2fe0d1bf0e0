// feedposter: posts the new entries of JSON Feed documents to a Lemmy
// instance. Runs in its working directory until a stop signal ends it or a
// failure stops it.
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "driver/bot.h"
#include "driver/console.h"
#include "driver/settings.h"
#include "driver/stop_signal.h"
#include "driver/version.h"
#include "http/environment.h"

namespace {

constexpr std::string_view usage = "usage: feedposter [--help | --version]\n";

constexpr std::string_view description =
    "\n"
    "Posts the new entries of the JSON Feed documents listed in config.json as link\n"
    "posts to a Lemmy instance, in cycles of at least 60 s, until SIGTERM or SIGINT\n"
    "ends it (status 0) or a failure stops it (status 101, the report on standard\n"
    "error). Runs in its working directory: secrets.json, config.json, posts.json.\n"
    "The settings come from the environment (FEEDPOSTER_INSTANCE_URL, ...); see\n"
    "feedposter(1).\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version and the settings this build defaults to\n";

std::string version_text() {
  std::string text = std::string("feedposter ") + feedposter::package_version + "\n";
  for (const auto& [name, value] : describe(build_defaults())) text += std::string(name) + "=" + value + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file or a socket: a closed standard descriptor
  // would hand its number to it, and the console lines would go there.
  open_standard_descriptors();
  // A dropped socket must not end the process; a failed write to standard
  // output is reported and stops it (print).
  std::signal(SIGPIPE, SIG_IGN);

  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      print(std::string(usage) + std::string(description));
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      print(version_text());
      return 0;
    }
    const bool alone = arg == "--help" || arg == "-h" || arg == "--version";
    const std::string_view wrong = alone ? argv[2] : arg;  // an option with company, or an unknown one
    report("feedposter: unexpected argument '" + visible(wrong) + "'");
    report(std::string(usage.substr(0, usage.size() - 1)));
    return 2;
  }

  for (const std::string& line : unknown_setting_warnings(environment_names(environ)))
    report(line, Severity::warning);
  auto settings = read_settings(http::process_environment());
  if (!settings) fatal(settings.error());
  install_stop_handlers();
  run(*settings);
}
