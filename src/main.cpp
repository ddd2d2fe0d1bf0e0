// feedposter: posts the newest entries of JSON Feed documents to a Lemmy
// instance. Runs in its working directory until killed or stopped by a failure.
#include <csignal>

#include "bot.h"

int main() {
  // A closed standard output or a dropped socket must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  run();
}
