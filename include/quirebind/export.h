#pragma once

// What the shared library exports: everything else in it is hidden (-fvisibility=hidden), so
// that only these headers are its interface.
#if defined(_WIN32)
#define QUIREBIND_API
#else
#define QUIREBIND_API __attribute__((visibility("default")))
#endif
