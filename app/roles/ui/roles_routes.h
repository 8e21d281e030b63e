#pragma once

// The navigator routes of the role and card pages. A route names one page; whoever opens the page
// and whoever registers it use the same constant.
namespace vorel::routes {

inline constexpr const char* kDiscoverySettings = "/settings/discovery";
// The AI role update: arguments the role's card fields (a Json object in a QVariant); the result
// the accepted fields, or nothing.
inline constexpr const char* kRoleUpdateAI = "/role_update_ai";
// One picture to a new role: arguments a QVariantMap with "importedImage" (a local file) or
// "imageUrl", and optionally "referer" and "imageContext".
inline constexpr const char* kImageToCard = "/image_to_card";

}  // namespace vorel::routes
