#pragma once

#include "platform/plugin.h"

namespace vorel {

// The platform's sign-in service; there is none on this desktop, so it reports itself unavailable.
class SignInWithApple : public Plugin {
public:
    static constexpr const char* kPluginKey = "Sign in with Apple";
};

}  // namespace vorel
