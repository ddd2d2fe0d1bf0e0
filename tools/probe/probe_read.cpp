#include <cstdio>

#include "probe.h"

int probe_read(ProbeArgs) {
  std::fputs("not built yet\n", stderr);
  return 2;
}
