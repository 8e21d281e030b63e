#pragma once

// The navigator routes of the role and card pages. A route names one page; whoever opens the page
// and whoever registers it use the same constant.
namespace vorel::routes {

inline constexpr const char* kDiscoverySettings = "/settings/discovery";

}  // namespace vorel::routes
