#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/backup/zip_extractor.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;

// Describes a backup archive category by category (`BackupPreview`), without changing anything
// of the live state. Only the index, the database and the record files it describes are
// unpacked, into a private working folder removed at the end; pictures stay packed.
class VOREL_EXPORT BackupPreviewer final {
public:
    // `limits`: how much the archive may unpack to.
    explicit BackupPreviewer(std::shared_ptr<AppStores> stores, ExtractLimits limits = {});

    // Throws BackupError: PasswordNeeded, WrongPassword, Damaged (not a ZIP, cut short, an index
    // that is not a JSON object), RefusedEntry, TooLarge, NoIndex ("Invalid backup file: no index
    // file"). A password given for an archive without encryption is ignored.
    [[nodiscard]] QCoro::Task<Json> getBackupPreview(QString archivePath,
                                                     std::optional<QString> password = std::nullopt);

    // What the preview and the restore read of an unpacked archive.
    struct Unpacked {
        QString folder;                // the unpacked entries
        Json index;                    // index.json, an object
        QHash<QString, qint64> sizes;  // every file entry's size, by name
        qint64 archiveSize = 0;
        QDateTime archiveTime;
    };
    // The preview of an unpacked archive. Runs on any thread; per-category failures are logged and
    // leave that category empty.
    [[nodiscard]] static Json describe(const Unpacked& archive);
    // Whether the archive's API configurations carry keys: a password-protected archive carries
    // them, and the restore brings them back. The preview itself never shows a key: its
    // "apiKeysIncluded" says what the archive holds.
    [[nodiscard]] static bool carriesApiKeys(const Json& preview);
    // Whether the preview lists API configurations and none of them carries a key: an archive made
    // without a password leaves every key out, and the restore keeps the keys this device has.
    [[nodiscard]] static bool lacksApiKeys(const Json& preview);
    // index.json of an archive whose names have been checked: NoIndex when absent, Damaged when
    // not a JSON object; RefusedEntry when a path of its "files" list is not a safe relative path.
    [[nodiscard]] static Json readIndex(ZipExtractor& archive);

private:
    std::shared_ptr<AppStores> m_stores;
    ExtractLimits m_limits;
};

}  // namespace vorel
