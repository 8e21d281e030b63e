#pragma once

#include "platform/vorel_export.h"

#include <QDateTime>
#include <QString>

namespace vorel {

// Relative-time phrases ("5 minutes ago", "约 3 小时 前") in the application's language.
class VOREL_EXPORT TimeAgoUtils {
public:
    static void initialize();
    // "zh_CN" when the chosen (or, with none chosen, the system) language is Chinese, else "en".
    [[nodiscard]] static QString getCurrentLocale();
    [[nodiscard]] static QString format(const QDateTime& time);
    // The same against a given "now" (the clock as a parameter).
    [[nodiscard]] static QString format(const QDateTime& time, const QDateTime& now);
    // The phrase in a given phrase set ("en" or "zh_CN").
    [[nodiscard]] static QString format(const QDateTime& time, const QDateTime& now, const QString& locale);

    TimeAgoUtils() = delete;
};

}  // namespace vorel
