// feedposter-check: shows what feedposter would do in this working directory
// (its files, the login, the community ids, one cycle of feed checks) without
// posting or writing anything.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check/findings.h"
#include "check/render.h"
#include "check/service.h"
#include "driver/console.h"
#include "driver/settings.h"
#include "driver/version.h"
#include "http/environment.h"

namespace {

// Turns the command line into one run of check::collect and prints its findings as text or as
// JSON. Options are parsed first, then --service switches to the unit's surroundings, and only
// then are the environment and settings read. Reports go to stdout through write_out, while
// failures before the check go to stderr. The exit status carries the verdict: 2 for a wrong
// command line, 1 for an early failure or lost output, otherwise the findings' own status.
constexpr std::string_view usage = "usage: feedposter-check [--service] [--json] [--no-login]\n";

constexpr std::string_view description =
    "\n"
    "Run in the bot's working directory. Reads secrets.json, config.json and posts.json\n"
    "as feedposter does, logs in, loads the community directory and checks every feed\n"
    "once, then shows what the bot would do. Posts nothing and writes no file.\n"
    "\n"
    "  --service   run as the service runs the bot (needs root): as its user, in\n"
    "              its working directory, with its settings file as the environment\n"
    "  --json      print the findings as one JSON document\n"
    "  --no-login  skip the login and everything that needs its token\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "\n"
    "Exit status: 0 when the bot would start and every feed check would succeed,\n"
    "1 when something would stop the bot or a post would be refused, 2 for a wrong\n"
    "command line.\n";

// True only when the whole text left the process: stdout is buffered, so an error such as a full
// disk may show only at the flush.
bool write_out(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

int wrong_command_line(const std::string& what) {
  const std::string text = "feedposter-check: " + what + "\n" + std::string(usage);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_descriptors();
  // With the signal ignored, writing to a closed pipe fails with an error that write_out reports,
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  check::Options options;
  bool as_json = false;
  bool service = false;
  // Arguments act in order, and --help and --version return at once: "--help --bogus" prints the
  // help, "--bogus --help" returns 2.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h")
      return write_out(std::string(usage) + std::string(description)) ? 0 : 1;
    if (arg == "--version")
      return write_out("feedposter " + std::string(feedposter::package_version) + "\n") ? 0 : 1;
    if (arg == "--json")
      as_json = true;
    else if (arg == "--service")
      service = true;
    else if (arg == "--no-login")
      options.login = false;
    else if (arg.starts_with('-'))
      return wrong_command_line("unknown option '" + std::string(arg) + "'");
    else
      return wrong_command_line("unexpected argument '" + std::string(arg) + "'");
  }

  // Must stay ahead of the environment reads below, since the service's settings file serves as
  // the environment.
  if (service) {
    const check::ServiceUnit unit = check::installed_unit();
    auto notes = check::enter_service(unit);
    if (!notes) {
      const std::string text = "feedposter-check: " + notes.error() + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      return 1;
    }
    options.service = check::ServiceFinding{unit.user, unit.directory, unit.settings_file, std::move(*notes)};
  }
  options.unknown_settings = unknown_setting_warnings(environment_names(environ));

  // The bot's own settings: one it would stop on is reported as it would.
  const auto settings = read_settings(http::process_environment());
  // Even with --json, stdout stays empty here; a caller gets status 1 and the message on stderr.
  if (!settings) {
    const std::string text = settings.error() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  const check::Findings findings = check::collect(options, *settings);
  const bool colour = !as_json && ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  const std::string text = as_json ? check::render_json(findings) : check::render_text(findings, colour);
  // Lost output overrides the verdict, so a check with status 0 still exits with 1.
  if (!write_out(text)) return 1;
  return findings.exit_status;
}
