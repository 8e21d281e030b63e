#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// The one check for file names and ids that come from outside (records, imports, the cloud,
// backups) before they become part of a path.
class VOREL_EXPORT SafePath {
public:
    // A single path component: not empty, no "/" or "\", no NUL, not "." or "..".
    [[nodiscard]] static bool isSafeComponent(const QString& name);

    // Letters, digits, "-" and "_" only, at least one: a name that is the same file on every
    // system and needs no escaping (ids that name record files).
    [[nodiscard]] static bool isPlainName(const QString& name);

    // Whether `path` is `folder` itself or lies beneath it. Both are cleaned first; the folder must
    // be followed by a separator, so "/x/Documents2" is not inside "/x/Documents". Where the path
    // (or its nearest existing ancestor) exists, links are resolved and the real location must
    // stay inside the real folder too.
    [[nodiscard]] static bool isInside(const QString& folder, const QString& path);

    // `folder` + "/" + `name` + `suffix` when `name` is a safe component and the result stays
    // inside `folder`; nullopt (with one log line naming `what`) otherwise.
    [[nodiscard]] static std::optional<QString> child(const QString& folder, const QString& name,
                                                      const QString& suffix = {}, const char* what = "file");
};

}  // namespace vorel
