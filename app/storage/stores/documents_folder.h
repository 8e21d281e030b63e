#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <memory>

namespace vorel {

class PathProvider;

// The documents folder the file stores keep their records under: the given path provider's, or
// without one the registered provider's at each use.
class VOREL_EXPORT DocumentsFolder final {
public:
    explicit DocumentsFolder(std::shared_ptr<PathProvider> paths = nullptr);

    // Throws StorageError when no documents folder is available.
    [[nodiscard]] QString path() const;
    // `database/vorel_chat.db` under the folder.
    [[nodiscard]] QString databasePath() const;

private:
    std::shared_ptr<PathProvider> m_paths;
};

}  // namespace vorel
