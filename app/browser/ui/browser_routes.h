#pragma once

// The navigator route of the in-app browser; the card discovery page pushes it.
namespace vorel::routes {

inline constexpr const char* kBrowser = "/browser";

}  // namespace vorel::routes
