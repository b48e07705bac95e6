// The processors this process may run on (Processors.h).
#include "platform/Processors.h"

#include <sched.h>

namespace zpwkw_platform {

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace zpwkw_platform
