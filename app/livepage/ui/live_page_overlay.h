#pragma once

#include "core/json.h"
#include "core/outside_fetcher.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vorel {

class AppStores;

// What a LivePage opens with.
struct LivePageOverlayInputs {
    QString slug;
    QString name;
    QString htmlCode;
    Json data = Json::object();
    QString chatId;                       // empty: preview (the notebook rows of chat "0")
    std::optional<Json> chatEnvironment;  // {"role", "mask"} of the chat
    std::optional<Json> api;              // with its keys; none: the page's model calls answer an error
};

// What the page's overlay runs on.
struct LivePageOverlayServices {
    std::shared_ptr<AppStores> stores;  // the world's stores, held while the page is open
    // The theme colour handed to the page as primaryColor (none: left out).
    std::function<std::optional<QColor>()> themeColor;
    // Host names for the page's fetch (the system resolver when empty).
    OutsideFetcher::Resolver resolver;
};

// Opens a LivePage in its overlay over the dialog host of `context` and waits until it is closed.
// The overlay and its web view live in the web library (core/ui/web_module.h), loaded here the first
// time a page opens; when it cannot be loaded, nothing opens and the person is told so.
VOREL_EXPORT QCoro::Task<void> openLivePageOverlay(QWidget* context, LivePageOverlayInputs inputs,
                                                   LivePageOverlayServices services);

}  // namespace vorel
