#include "livepage/web/web_rtc_switch.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace vorel {

void WebRtcSwitch::turnOffUdp() {
    // The switches the person or the environment gave stay; ours comes last, so it is the one the
    // engine keeps when the same switch was given with another value.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QList<QByteArray> given = flags.split(' ');
    if (!given.isEmpty() && given.last() == kUdpOff) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += kUdpOff;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace vorel
