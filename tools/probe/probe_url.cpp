#include <cstdio>

#include "probe.h"

int probe_url(ProbeArgs) {
  std::fputs("not built yet\n", stderr);
  return 2;
}
