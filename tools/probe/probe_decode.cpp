#include <cstdio>

#include "probe.h"

int probe_decode(ProbeArgs) {
  std::fputs("not built yet\n", stderr);
  return 2;
}
