#pragma once

// The navigator routes of the moments screens. A route names one page; whoever opens the page and
// whoever registers it use the same constant.
namespace vorel::routes {

// A role's feed: this prefix, "/" and the role's key.
inline constexpr const char* kMomentsFeed = "/moments";
// The feed settings of one role; arguments: MomentsSettingsPage::argumentsToVariant.
inline constexpr const char* kMomentsSettings = "/moments/settings";
// The pictures of one moment; arguments: MomentsGalleryPage::argumentsToVariant.
inline constexpr const char* kMomentsGallery = "/moments/gallery";
// The picture chooser (typed address or picture search); pushed with its inputs by the feed.
inline constexpr const char* kMomentsImageSelector = "/moments/image_selector";
inline constexpr const char* kMomentsThinkingLog = "/moments/thinking_log";
inline constexpr const char* kMomentsAutoLog = "/moments/auto_log";

}  // namespace vorel::routes
