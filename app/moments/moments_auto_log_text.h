#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The background poster writes its log in one language (Chinese), so that the file reads the
// same whichever language the person chose later; the log page shows each line in the interface
// language. A line of the English interface has its known phrases put into English; what the
// poster quoted (role names, times, error texts) stays as it is.
class VOREL_EXPORT MomentsAutoLogText {
public:
    MomentsAutoLogText() = delete;

    // The line as the person reads it, without the name of the part that wrote it; otherwise
    // unchanged in the Chinese interface.
    [[nodiscard]] static QString shown(const QString& line);
    // The line in English, whatever the interface language.
    [[nodiscard]] static QString inEnglish(const QString& line);
};

}  // namespace vorel
