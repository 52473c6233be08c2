#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace zandivo::platform {

void raiseDescriptorLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max)
        return;
    files.rlim_cur = files.rlim_max;
    // Failing leaves the old limit, which still works.
    setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace zandivo::platform
