#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// The user guide the settings hub opens in the desktop's browser: the guide shipped with the
// application (one page per interface language, among the bundled files), or the web page a build
// names instead (VOREL_USER_GUIDE_URL, a deployment value like the catalogue addresses). A build
// value that is not an http(s) address is ignored.
class VOREL_EXPORT UserGuide {
public:
    UserGuide() = delete;

    // The build's web page, else the shipped guide of the active language as a file address, or an
    // empty URL when this copy has neither.
    [[nodiscard]] static QUrl address();
    // Replaces the build's address (tests); nullopt restores it.
    static void setAddress(std::optional<QString> address);

    // What a guide that cannot be opened is met with besides the console's "Error launching URL: "
    // and the reason: a toast that says where the guide is (with a button that copies its
    // address), or nothing, for a caller that shows the guide itself.
    enum class WhenNotOpened { tell, leaveToCaller };
    // Opens the guide in the browser. Answers whether it opened.
    [[nodiscard]] static QCoro::Task<bool> open(WhenNotOpened notice = WhenNotOpened::tell);
};

}  // namespace vorel
