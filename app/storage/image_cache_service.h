#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Copies of the pictures attached to messages, kept in the documents folder's "image_cache" so a
// stored message still shows its picture after the picked file moved or went away.
class VOREL_EXPORT ImageCacheService final {
public:
    ImageCacheService() = delete;

    // The absolute path of the cached copy of `sourcePath`: the existing copy when the same picture
    // is cached already, a new copy otherwise. nullopt when the source file does not exist or
    // anything fails (logged). The copy is named after a digest of the picture's bytes and keeps
    // the source's suffix.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> cacheImage(QString sourcePath);

    // documents folder + "/image_cache".
    [[nodiscard]] static QString cacheFolder();
};

}  // namespace vorel
