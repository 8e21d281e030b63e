#pragma once

// The navigator routes of the settings pages. A route names one page; whoever opens the page and
// whoever registers it use the same constant.
namespace vorel::routes {

// The settings hub as a page of its own (the floating panel pushes it).
inline constexpr const char* kSettingsHub = "/creator/settings";
inline constexpr const char* kRecycleBin = "/recycle_bin";
inline constexpr const char* kCloudService = "/settings/cloud";
inline constexpr const char* kBackup = "/settings/backup";
inline constexpr const char* kLab = "/settings/lab";
inline constexpr const char* kCacheSettings = "/settings/cache";
inline constexpr const char* kCreatorMode = "/settings/creator";
inline constexpr const char* kPrivacy = "/settings/privacy";
inline constexpr const char* kAbout = "/settings/about";
// The shipped user guide read inside the application, where no browser opens it.
inline constexpr const char* kUserGuide = "/settings/user_guide";

}  // namespace vorel::routes
