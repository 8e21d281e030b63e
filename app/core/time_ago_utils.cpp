/*
 * Turns the time between two instants into a rounded phrase. The shorter format() overloads fill
 * in the clock, then the language; the last one works out the elapsed time in five units, passes
 * it to the phrase function of that language and adds the suffix itself. The only state is a
 * set-up flag and a per-thread cache of the language answer.
 */
#include "core/time_ago_utils.h"

#include "core/locale_service.h"

#include <cmath>

namespace vorel {

namespace {
bool& registered() {
    static bool flag = false;
    return flag;
}
QString n(double v) { return QString::number(qint64(std::round(v))); }  // halves away from zero

// The limits are tested in rising order, so each line needs only its upper bound. The units arrive
// unrounded: 90 seconds is m = 1.5 and gives "2 minutes", while 364 days is 364 / 30 = 12.13 and
// gives "12 months".
QString english(double e, double m, double h, double d, double y) {
    if (e < 45) return QStringLiteral("a moment");
    if (e < 90) return QStringLiteral("a minute");
    if (m < 45) return n(m) + QStringLiteral(" minutes");
    if (m < 90) return QStringLiteral("about an hour");
    if (h < 24) return n(h) + QStringLiteral(" hours");
    if (h < 48) return QStringLiteral("a day");
    if (d < 30) return n(d) + QStringLiteral(" days");
    if (d < 60) return QStringLiteral("about a month");
    if (d < 365) return n(d / 30) + QStringLiteral(" months");
    if (y < 2) return QStringLiteral("about a year");
    return n(y) + QStringLiteral(" years");
}

QString chinese(double e, double m, double h, double d, double y) {
    if (e < 45) return QStringLiteral("少于一分钟");
    if (e < 90) return QStringLiteral("约1分钟");
    if (m < 45) return n(m) + QStringLiteral(" 分");
    if (m < 90) return QStringLiteral("约1小时");
    if (h < 24) return QStringLiteral("约 ") + n(h) + QStringLiteral(" 小时");
    if (h < 48) return QStringLiteral("约1天");
    if (d < 30) return QStringLiteral("约 ") + n(d) + QStringLiteral(" 日");
    if (d < 60) return QStringLiteral("约1个月");
    if (d < 365) return QStringLiteral("约 ") + n(d / 30) + QStringLiteral(" 月");
    if (y < 2) return QStringLiteral("约1年");
    return QStringLiteral("约 ") + n(y) + QStringLiteral(" 年");
}
}  // namespace

void TimeAgoUtils::initialize() {
    // Both phrase sets are built in; the flag records that the set-up ran once.
    registered() = true;
}

QString TimeAgoUtils::getCurrentLocale() {
    const QString name = LocaleService::instance().currentLocale().value_or(LocaleService::systemLocaleName());
    // Taking the language code apart builds a regular expression; a list formats thousands of
    // times in one language, so the answer for the last locale name is kept.
    thread_local QString lastName;
    thread_local QString lastAnswer;
    // An empty answer marks the first call on this thread. Comparing names alone would let an
    // empty locale name match the initial lastName and return an empty answer.
    if (lastAnswer.isEmpty() || name != lastName) {
        lastAnswer =
            LocaleService::languageCode(name) == QLatin1String("zh") ? QStringLiteral("zh_CN") : QStringLiteral("en");
        lastName = name;
    }
    return lastAnswer;
}

QString TimeAgoUtils::format(const QDateTime& time) { return format(time, QDateTime::currentDateTime()); }

QString TimeAgoUtils::format(const QDateTime& time, const QDateTime& now) {
    return format(time, now, getCurrentLocale());
}

QString TimeAgoUtils::format(const QDateTime& time, const QDateTime& now, const QString& locale) {
    initialize();
    // A time later than now counts as 0 seconds, so it reads as "a moment ago".
    const double e = std::max(0.0, double(now.toMSecsSinceEpoch() - time.toMSecsSinceEpoch()) / 1000.0);
    const double m = e / 60, h = m / 60, d = h / 24, y = d / 365;
    // Locale strings other than "zh_CN" get the English phrases.
    if (locale == QLatin1String("zh_CN")) return chinese(e, m, h, d, y) + QStringLiteral(" 前");
    return english(e, m, h, d, y) + QStringLiteral(" ago");
}

}  // namespace vorel
