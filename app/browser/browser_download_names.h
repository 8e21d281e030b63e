#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <optional>

namespace vorel {

// How the browser names what it saves: the name a server gives in Content-Disposition, else one
// made from the address and type; then reduced to one plain file name and made unique in the
// folder it goes to, so a download never lands outside it or replaces a file there.
class VOREL_EXPORT BrowserDownloadNames {
public:
    BrowserDownloadNames() = delete;

    // Longest name written, in UTF-8 bytes (file systems allow 255; room is left for " (n)").
    static constexpr int kMaxNameBytes = 200;

    // The name in a Content-Disposition value: of `filename*=UTF-8'<lang>'<name>` and
    // `filename="<name>"`, whichever begins first. The extended name is percent-decoded when the
    // result is valid UTF-8 and kept as found otherwise. nullopt without a value or for "".
    [[nodiscard]] static std::optional<QString> extractFilename(const std::optional<QString>& disposition);
    // The address's last path segment ("download" when there is none), given ".json" or ".png"
    // when the type says so and the name lacks it.
    [[nodiscard]] static QString suggestFilenameFromUrl(const QString& url, const QString& type);
    // One plain file name: the last part after "/" or "\", control characters and outer blanks
    // dropped, leading dots replaced by "download." (".json" → "download.json"), cut to
    // kMaxNameBytes (keeping the extension); "download" when nothing is left.
    [[nodiscard]] static QString plainFileName(const QString& name);
    // `folder`/`name`, or the first of "stem (1).ext", "stem (2).ext", … that does not exist.
    [[nodiscard]] static QString uniquePath(const QString& folder, const QString& name);
};

}  // namespace vorel
