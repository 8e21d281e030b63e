/*
 * Turns system clock readings into text or numeric time stamps and makes random identifiers, with
 * no shared state.
 */
#include "storage/db/db_util.h"

#include <QDateTime>
#include <QUuid>
#include <chrono>

namespace vorel {

QString dbNowText() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // QDateTime holds only milliseconds, so leftover microseconds are appended as text, padded to
    // three digits: 5 after .123 gives .123005, where unpadded it would read .1235.
    if (const int rest = int(micros % 1000); rest != 0) text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text;
}

qint64 dbNowMillis() { return QDateTime::currentMSecsSinceEpoch(); }

QString newUuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

}  // namespace vorel
