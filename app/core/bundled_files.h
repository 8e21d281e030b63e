#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// Files that come with the application rather than from the person: the user guide and the
// starter card catalogue. They lie in a `data` folder beside the executable (the build tree and a
// portable copy) or in `share/vorel` beside its `bin` folder (an installed copy); they are read,
// never written.
class VOREL_EXPORT BundledFiles {
public:
    BundledFiles() = delete;

    // The shipped file or folder at `relative` ("guide/en/index.html"), or an empty text when this
    // copy of the application has none there.
    [[nodiscard]] static QString path(const QString& relative);
    // Replaces the folders searched with one (tests); nullopt restores them.
    static void setRootOverride(std::optional<QString> root);
};

}  // namespace vorel
