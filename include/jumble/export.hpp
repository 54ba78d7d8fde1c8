#pragma once

// Marks what the library offers; a shared build keeps everything else to
// itself.
#if defined(_WIN32) && defined(JUMBLE_SHARED)
#if defined(JUMBLE_BUILDING)
#define JUMBLE_API __declspec(dllexport)
#else
#define JUMBLE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define JUMBLE_API __attribute__((visibility("default")))
#else
#define JUMBLE_API
#endif
