#pragma once

// The system's handle of an open file, for the few declarations that pass one on
// (a child's output). Only its type differs between platforms; what it may hold and
// how it is closed is the platform side's business.

namespace corvane::os {

#if defined(_WIN32)
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

}  // namespace corvane::os
