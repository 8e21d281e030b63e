#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Exports a story as a 2-space indented JSON file: written to the private temporary folder,
// revealed in the file browser, handed to the share sheet, reported through toasts and removed
// again a little after the share sheet returned. Pictures travel inside the file: a cast entry
// whose `base64` holds raw Base64 image data, or names a local picture ("rel://", "file://") of at
// most kMaxEmbeddedAvatarBytes, is exported with `avatar` set to a data URL of the picture's real
// type (and without `base64`), so the file shows its cast on any machine.
class VOREL_EXPORT StoryExporter final {
public:
    StoryExporter() = delete;

    static constexpr int kRemoveAfterMs = 5000;
    // A local picture larger than this keeps its path: the export file stays a size to share.
    static constexpr qint64 kMaxEmbeddedAvatarBytes = 4LL * 1024 * 1024;

    // meta `name`, else meta `title`, else "未命名故事" / "Unnamed Story".
    [[nodiscard]] static QString storyName(const Json& data);
    // The story name with < > : " / \ | ? * and control characters replaced by "_" (and cut to a
    // length every file system takes), "_", the milliseconds and ".json".
    [[nodiscard]] static QString exportFileName(const Json& data, qint64 epochMs);

    // A "data:image/…;base64,…" URL for text that is raw Base64 of a picture the image codecs
    // decode; nullopt for anything else (paths, web addresses, data URLs, non-pictures).
    [[nodiscard]] static std::optional<QString> avatarDataUrl(const QString& text);
    // A data URL of the local picture a "rel://" or "file://" reference names; nullopt for other
    // references, a missing file, one outside the application's documents and cache folders, one
    // above kMaxEmbeddedAvatarBytes or one that is no picture.
    [[nodiscard]] static std::optional<QString> localAvatarDataUrl(const QString& reference);
    // A deep copy of the story with the cast's raw Base64 and local pictures turned into data URLs.
    // Blocking file work: the export runs it on a worker thread.
    [[nodiscard]] static Json processStoryData(const Json& data);

    // The story with the id it is stored under, where it names none of its own (`meta.id`, else a
    // top-level `id`), so that importing the exported file again finds it and asks.
    [[nodiscard]] static Json withStoryId(Json data, const QString& storyId);

    // Writes the processed story to the temporary folder; answers the file's path. Throws.
    [[nodiscard]] static QCoro::Task<QString> writeExportFile(Json data);
    // The whole export with its toasts; never throws. The file goes `removeAfterMs` after the
    // share sheet returned.
    [[nodiscard]] static QCoro::Task<void> exportStoryJson(Json data, int removeAfterMs = kRemoveAfterMs);
};

}  // namespace vorel
