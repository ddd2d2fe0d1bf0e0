// feedposter: posts the newest entries of JSON Feed documents to a Lemmy
// instance. Runs in its working directory until killed or stopped by a failure.
#include <csignal>

#include "driver/bot.h"
#include "driver/console.h"

int main() {
  // Before anything opens a file or a socket: a closed standard descriptor
  // would hand its number to it, and the console lines would go there.
  open_standard_descriptors();
  // A dropped socket must not end the process; a failed write to standard
  // output is reported and stops it (print).
  std::signal(SIGPIPE, SIG_IGN);
  run();
}
