/*
 * Formats and parses record time stamps and hands out increasing millisecond numbers that serve as
 * ids. Text is written in local time without an offset and is read back as local time.
 */
#include "storage/record_clock.h"

#include <atomic>

namespace vorel {

QString RecordClock::toIso(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString RecordClock::nowIso() { return toIso(QDateTime::currentDateTime()); }

QDateTime RecordClock::parseIso(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        // Six fractional digits (microseconds) are written by other producers of the same format.
        static const QRegularExpression micro(QStringLiteral("^(.*\\.\\d{3})\\d{3}(.*)$"));
        const auto m = micro.match(text);
        if (m.hasMatch()) t = QDateTime::fromString(m.captured(1) + m.captured(2), Qt::ISODateWithMs);
    }
    return t;
}

qint64 RecordClock::uniqueMillis() {
    static std::atomic<qint64> last{0};
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 prev = last.load();
    for (;;) {
        // With the last answer 1000, a clock at 1000 or set back to 990 gives 1001, and a clock at
        // 1005 gives 1005. When another thread got in first, the failed exchange reloads `prev`
        // and the loop computes again.
        const qint64 next = now > prev ? now : prev + 1;
        if (last.compare_exchange_weak(prev, next)) return next;
    }
}

QString RecordClock::uniqueMillisId(const std::function<bool(const QString&)>& taken) {
    qint64 ms = uniqueMillis();
    QString id = QString::number(ms);
    while (taken && taken(id)) {
        ms = uniqueMillis();
        id = QString::number(ms);
    }
    return id;
}

}  // namespace vorel
