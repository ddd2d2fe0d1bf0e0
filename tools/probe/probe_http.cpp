#include <cstdio>

#include "probe.h"

int probe_get(ProbeArgs) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

int probe_post(ProbeArgs) {
  std::fputs("not built yet\n", stderr);
  return 2;
}
