#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// True when the active localization is the Chinese one (the view tree and code without a view
// context always agree on it).
VOREL_EXPORT bool isChineseLocale();

// The convention for every user-visible text: its Chinese and English forms side by side.
inline QString pickText(const QString& zh, const QString& en) { return isChineseLocale() ? zh : en; }
inline QString pickText(const char* zh, const char* en) {
    return isChineseLocale() ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

// How many lines a log holds, as the log pages' headers say it ("3条日志", "1 log line", "3 log lines").
VOREL_EXPORT QString logLineCount(qsizetype count);

}  // namespace vorel
