/*
 * Carries roles and masks, with the pictures they name, into a backup and back. For a backup, the
 * picture paths are read from the store first and the returned function adds the files later. A
 * restore takes two steps: the preferences step plans the record merge and leaves a copy of each
 * record taken in with the planner, then the pictures step goes through those copies to choose the
 * files to move. The steps must therefore run in that order on the same planner.
 */
#include "storage/stores/role_store_backup.h"

#include "platform/log.h"
#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_media.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/role_store.h"

#include <QFileInfo>

namespace vorel {

namespace {

const QString kArchivedRoles = QStringLiteral("role_configs");
const QString kArchivedMasks = QStringLiteral("mask_configs");

// Collecting, rewriting and moving pictures all go by this list, so a field missing here is
// neither backed up nor restored as a picture.
QStringList pictureFields(bool role) {
    return role ? QStringList{QStringLiteral("avatar"), QStringLiteral("background")}
                : QStringList{QStringLiteral("avatar")};
}

// Every picture field's stored path of the records.
void collectPictures(const Json& records, bool role, QStringList& out) {
    if (!records.is_array()) return;
    for (const Json& record : records)
        for (const QString& field : pictureFields(role)) {
            const QString value = jsonText(record, toStd(field).c_str());
            if (!value.isEmpty()) out << value;
        }
}

void planList(RestorePlanner& planner, const char* category, const QString& key, bool role) {
    RestorePlanner::RecordList list{category, key, {}, {}};
    list.takeIn = [&planner, role](Json& item) {
        for (const QString& field : pictureFields(role)) {
            const QString stored = jsonString(item, toStd(field).c_str());
            const auto entry = BackupMedia::entryForRestore(stored);
            if (!entry || !entry->startsWith(QLatin1String("media/"))) continue;
            // A picture kept outside the documents folder on the other machine comes back into
            // its "media" folder; the record then points there.
            const QString local = stored.startsWith(QLatin1String("file://")) ? stored.mid(7) : stored;
            if (!QFileInfo::exists(local) && QFileInfo(planner.source(*entry)).isFile())
                item[toStd(field)] = toStd(QStringLiteral("rel://") + *entry);
        }
        // Copied after the rewriting, so that planPictures() sees the paths the record will have.
        // The "_role" mark goes into the copy alone and tells that step which fields to look at;
        // the item itself stays free of it.
        Json record = item;
        record["_role"] = role;
        planner.pictureRecords().push_back(std::move(record));
    };
    planner.planRecordList(list);
}

void planPictures(RestorePlanner& planner) {
    const QString documents = planner.inputs().documents;
    for (const Json& record : planner.pictureRecords()) {
        const bool role = record.value("_role", false);
        for (const QString& field : pictureFields(role)) {
            const auto entry = BackupMedia::entryForRestore(jsonString(record, toStd(field).c_str()));
            // A field without an entry or a source file is passed over quietly; the record keeps
            // its value.
            if (!entry || !QFileInfo(planner.source(*entry)).isFile()) continue;
            // Only a picture comes back, and only over a picture: a record's picture field never
            // replaces a file of another kind.
            const QString live = documents + QLatin1Char('/') + *entry;
            if (!BackupMedia::holdsPicture(planner.source(*entry)) ||
                (QFileInfo::exists(live) && !BackupMedia::holdsPicture(live))) {
                // The path comes from the data being restored and can be long, so the log gets its
                // first 120 characters.
                logLine(QStringLiteral("跳过不是图片的恢复项: ") + entry->left(120));
                continue;
            }
            planner.moveFile(*entry);
        }
    }
}

}  // namespace

QStringList RoleStoreBackup::preferenceKeys() const { return {kArchivedMasks, kArchivedRoles}; }

// Other parts get an empty function. The paths are copied into the returned one, so it does not go
// back to the store when it runs, and a list that cannot be read throws here, before anything is
// gathered.
std::function<void(ArchiveGatherer&)> RoleStoreBackup::gathering(ArchivePart part) const {
    if (part != ArchivePart::RecordPictures) return {};
    QStringList stored;
    collectPictures(m_store.getRoleConfigs(), true, stored);
    collectPictures(m_store.getMaskConfigs(), false, stored);
    return [stored](ArchiveGatherer& gatherer) {
        for (const QString& path : stored) {
            const auto entry = BackupMedia::entryForBackup(path, gatherer.documents());
            if (entry) gatherer.add(*entry, gatherer.documents() + QLatin1Char('/') + *entry);
        }
    };
}

void RoleStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step == RestoreStep::Preferences) {
        if (planner.isChosen("maskConfigs")) planList(planner, "maskConfigs", kArchivedMasks, false);
        if (planner.isChosen("roleConfigs")) planList(planner, "roleConfigs", kArchivedRoles, true);
    } else if (step == RestoreStep::RecordPictures) {
        // No choice is tested here, since this step works from the records the preferences step
        // left behind.
        planPictures(planner);
    }
}

void RoleStoreBackup::announce(const RestoreOutcome& outcome) {
    if (outcome.wrote(kArchivedRoles)) m_store.m_roleList.announceSince(outcome.priorJson(kArchivedRoles));
    if (outcome.wrote(kArchivedMasks)) m_store.m_maskList.announceSince(outcome.priorJson(kArchivedMasks));
}

}  // namespace vorel
