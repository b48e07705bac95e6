// The processors this process may run on.
#ifndef ZPWKW_PLATFORM_PROCESSORS_H
#define ZPWKW_PLATFORM_PROCESSORS_H

namespace zpwkw_platform {

// The processors of the process's affinity mask; at least 1.
int AvailableProcessors();

}  // namespace zpwkw_platform

#endif
