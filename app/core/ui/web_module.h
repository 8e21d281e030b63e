#pragma once

#include "platform/vorel_export.h"

namespace vorel::web_module {

// The screens that show web content (the in-app browser, the LivePage overlay) live in a library of
// their own, libAppWeb.so beside App, together with the web engine they are built on: loading the
// engine's libraries and relocating them was a good part of every start, and most starts open no
// web view. The first call loads that library (which registers the browser's URL scheme as it
// loads, before anything can make a web profile) and resolves the entry `name` in it. Null, with a
// line in the log and an error shown to the person, when the library or the entry is missing.
VOREL_EXPORT void* entry(const char* name);

template <typename Fn>
Fn resolve(const char* name) {
    return reinterpret_cast<Fn>(entry(name));
}

}  // namespace vorel::web_module
