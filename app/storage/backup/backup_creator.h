#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace vorel {

class AppStores;

// Writes the backup archive of a world: `index.json` (every text, boolean, integer and real
// preference with its type, the list of gathered files, the memory files), a snapshot of the
// database taken through its own connection, the chat, story, knowledge-book, memory and
// event-book files, the pictures of roles and masks, and the pictures that messages name. API
// keys and the image-search key travel only in a password-protected archive; the cloud
// credentials never do.
class VOREL_EXPORT BackupCreator final {
public:
    // Fraction done, 0 to 1, reported on the thread that started the backup.
    using Progress = std::function<void(double)>;

    explicit BackupCreator(std::shared_ptr<AppStores> stores);

    // The operations copy what they need of this object before their first wait: a caller may
    // drop it (a temporary) while they run.
    // The path of the new archive "vorel_backup_<milliseconds>.zip" in the private working folder;
    // the caller moves or deletes it. Throws StorageError (a BackupError for archive failures);
    // working folders are removed however it ends.
    [[nodiscard]] QCoro::Task<QString> createBackup(QString password, Progress progress = {});

    // The "shared_preferences" member of the index (keys filled in when `withSecrets`).
    [[nodiscard]] static QCoro::Task<Json> preferencesData(std::shared_ptr<AppStores> stores, bool withSecrets);

private:
    std::shared_ptr<AppStores> m_stores;
};

}  // namespace vorel
