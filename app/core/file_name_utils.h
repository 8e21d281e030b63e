#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Turns a user-chosen name into a safe file name: ASCII letters and digits, "_", "." and CJK
// ideographs stay; everything else becomes "_"; "_" runs collapse and edges are trimmed. A name
// that would still point at a folder ("." or "..", or dots only) becomes "unnamed_file".
// The result is bounded as boundedFileName() bounds it.
class VOREL_EXPORT FileNameUtils {
public:
    // A file name takes at most 255 bytes on Linux. Names stay well below that, with room for the
    // " (12)" a copy beside another adds and for the ".XXXXXX" of the file a safe save writes first.
    static constexpr int kMaxNameBytes = 200;

    [[nodiscard]] static QString sanitizeFileName(const QString& name);
    // `name` cut to at most `maxBytes` bytes of UTF-8 at a character's edge (a letter with its
    // accents, an emoji, a CJK ideograph stay whole). The extension (".json", ".png") and a
    // trailing "_<digits>" (the time that keeps exports apart) stay; the part before them is cut.
    [[nodiscard]] static QString boundedFileName(const QString& name, int maxBytes = kMaxNameBytes);
    // `folder`/`name`, or the first of "stem (1).ext", "stem (2).ext", … that does not exist, so a
    // copy never replaces a file already there.
    [[nodiscard]] static QString uniquePath(const QString& folder, const QString& name);
    FileNameUtils() = delete;
};

}  // namespace vorel
