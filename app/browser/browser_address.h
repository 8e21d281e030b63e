#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The in-app browser's address rules and the identities it browses under.
class VOREL_EXPORT BrowserAddress {
public:
    BrowserAddress() = delete;

    // What the browser opens for a typed text, taken exactly as typed: "" for "", the text itself
    // when it holds a "." and no blank and starts with "http://" or "https://", "https://" before
    // it when it holds a "." and no blank otherwise, and a web search for the whole text else.
    [[nodiscard]] static QString formatUrl(const QString& input);
    // The web search for `text`.
    [[nodiscard]] static QString searchUrl(const QString& text);

    [[nodiscard]] static QString desktopUserAgent();
    // A phone's browser, ending in the product token of the social site's app, whose pages then
    // keep to their web form.
    [[nodiscard]] static QString mobileUserAgent();
    [[nodiscard]] static QString userAgent(bool desktop) { return desktop ? desktopUserAgent() : mobileUserAgent(); }

    // The social site whose pages, refused as an app redirect, are opened at its mobile address.
    [[nodiscard]] static QString socialSiteHost();
    [[nodiscard]] static QString socialSiteMobileUrl();

    // The visit time of the home page's recent list: "3/5 9:07" (local time).
    [[nodiscard]] static QString shortVisitTime(qint64 epochMs);
};

}  // namespace vorel
