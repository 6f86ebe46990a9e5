#pragma once

// The host of the system the program is built for.
#ifdef _WIN32
#include "host/windows_host.h"
namespace quilldex {
using NativeHost = WindowsHost;
}
#else
#include "host/posix_host.h"
namespace quilldex {
using NativeHost = PosixHost;
}
#endif
