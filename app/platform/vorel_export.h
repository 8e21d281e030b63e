#pragma once

// Symbols of the App library that the runner or the tests call from outside.
#if defined(VOREL_APP_LIBRARY)
#define VOREL_EXPORT __attribute__((visibility("default")))
#else
#define VOREL_EXPORT __attribute__((visibility("default")))
#endif
