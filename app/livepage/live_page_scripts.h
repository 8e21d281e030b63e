#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QString>
#include <optional>

namespace vorel {

// One script error a LivePage reported (its error hooks, an error-level console line, a failed load).
struct LivePageJsError {
    QString type;  // "error", "promise", "console", "load", or the page's own word ("js" when none)
    QString message;
    QString source;
    std::optional<int> line;
    std::optional<int> column;

    // "[type] message @ source (line:column)"; the source and position only when known.
    [[nodiscard]] QString text() const;
};

// The page side of a LivePage: the scripts put into its HTML before it is shown, and the values
// they carry.
class VOREL_EXPORT LivePageScripts final {
public:
    LivePageScripts() = delete;

    // window.vorelLivePageData = data. Every "<" of the JSON is escaped, so no value can end the
    // script element.
    [[nodiscard]] static QString dataScript(const Json& data);
    // window.vorel.env = environment ({} when empty).
    [[nodiscard]] static QString environmentScript(const Json& environment);
    // The page API (window.vorel.kv, ai, fetch, livepage) and the error hooks. It calls the host
    // through window.__vorelHost.callHandler, which hostShim() defines.
    [[nodiscard]] static const QString& bridgeScript();
    // Runs at document creation before any page script: the web channel client and a
    // callHandler(name, ...args) whose Promise resolves with the host's answer, calls made before
    // the channel is up waiting for it. `webChannelSource` is the text of qwebchannel.js.
    [[nodiscard]] static QString hostShim(const QString& webChannelSource);
    // Runs at document creation in every frame before any page script: the window loses every
    // WebRTC interface (RTCPeerConnection and the rest), and so does the window of each frame the
    // page reaches through an element. WebRTC opens its own sockets, which no request
    // interceptor sees: a page must not reach the network that way.
    [[nodiscard]] static const QString& webRtcOff();

    // The three scripts before the first "</head>", else after the first "<body>", else in front.
    [[nodiscard]] static QString injectDataToHtml(const QString& html, const Json& data, const Json& environment);
    // Texts that read as integers (sign, digits, or hex after "0x") or reals become numbers;
    // everything else stays.
    [[nodiscard]] static Json parseNumericValues(const Json& values);
    // "#RRGGBB" in upper case, alpha left out.
    [[nodiscard]] static QString colorHex(const QColor& color);
};

}  // namespace vorel
