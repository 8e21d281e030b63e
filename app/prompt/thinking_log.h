#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// The user's view of what the application did while preparing and post-processing a model request
// (templates, memories, knowledge, events, side answers). In memory only, one list per process,
// emptied only by clear(). Writers never put a credential in a line: they name the configuration.
class VOREL_EXPORT ThinkingLog final {
public:
    ThinkingLog() = delete;

    // Appends one line (it may span several lines); an empty text is ignored.
    static void log(const QString& text);
    static void clear();
    // A snapshot: later writes do not change it.
    [[nodiscard]] static QStringList logs();
    // All lines joined by "\n".
    [[nodiscard]] static QString getLogsAsString();
};

}  // namespace vorel
