#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

class QUrl;
class QWebEngineProfile;

namespace vorel {

// The web profile every LivePage runs in: nothing a page does stays (no cookies or cache on disk),
// and nothing loads but the page itself and what it makes in memory.
//
// WebRTC opens sockets of its own, past every request check a profile has. Over UDP the engine
// sends nothing at all (WebRtcSwitch); over TCP (a TURN server reached over TCP or TLS, a peer's TCP
// candidate) it connects through the profile's proxy, and this profile's proxy, for loopback too,
// is a loopback port nothing listens on: the connection is refused before a byte of the page goes
// out. The engine takes a profile's own proxy only from the preferences stored in the
// profile's folder, read once as the profile is made, so they are written there first; the in-app
// browser's profile keeps the system's proxy settings.
class VOREL_EXPORT LivePageProfile final {
public:
    LivePageProfile() = delete;

    static constexpr const char* kStorageName = "vorel-livepage";
    // Port 1 is a privileged port no service uses: no program of the person's can listen on it.
    static constexpr const char* kRefusingProxy = "127.0.0.1:1";

    // Made on the first call, with the process as its owner.
    [[nodiscard]] static QWebEngineProfile* shared();
    // False when the proxy could not be put in place (the profile's folder is not writable, or the
    // engine would not take it): the page then runs without scripts, so it opens no peer connection.
    [[nodiscard]] static bool webRtcClosed();
    // Whether the engine takes a profile's own proxy: not when its command line (the application's
    // arguments and QTWEBENGINE_CHROMIUM_FLAGS) names a proxy, which comes first, nor when Qt hands
    // it the application's proxy instead of the system's settings.
    [[nodiscard]] static bool ownProxyHolds(const QStringList& engineArguments, bool systemProxies);
    [[nodiscard]] static bool allowedScheme(const QUrl& url);
};

}  // namespace vorel
