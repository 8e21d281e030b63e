#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// The user guide: a web page the settings hub opens in the desktop's browser. Its address is a
// deployment value (the build's VOREL_USER_GUIDE_URL, like the catalogue addresses); a build that
// names none, or names something other than a web page, has no guide to open.
class VOREL_EXPORT UserGuide {
public:
    UserGuide() = delete;

    // The guide's http(s) address, or an empty URL when the build has none.
    [[nodiscard]] static QUrl address();
    // Replaces the build's address (tests); nullopt restores it.
    static void setAddress(std::optional<QString> address);

    // Opens the guide in the browser when the platform can open it. Nothing is shown to the person
    // when it cannot: the console gets "Error launching URL: " and the reason. Answers whether it
    // opened.
    [[nodiscard]] static QCoro::Task<bool> open();
};

}  // namespace vorel
