/*
 * Carries the per-chat memory files through a backup and a restore. On the way out, gathering()
 * hands over a function that adds JSON files to the archive, each with an index record describing
 * it. On the way back, plan() lists the unpacked folder itself, not the index, and queues the
 * files whose chats were chosen. A restored file replaces the live one whole, with no merging.
 */
#include "storage/backup/memory_files_backup.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "storage/backup/archive_gatherer.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/record_files_p.h"
#include "storage/storage_error.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

void gatherMemories(ArchiveGatherer& gatherer) {
    const QString folder = gatherer.documents() + QStringLiteral("/memories");
    for (const QString& path : ArchiveGatherer::jsonFilesIn(folder)) {
        const QString name = QFileInfo(path).fileName();
        try {
            // Parsing comes before both add calls, so a file that fails here is logged and left
            // out without stopping the others.
            const auto parsed = parseJson(recordfiles::read(path));
            if (!parsed) throw StorageError(QStringLiteral("not JSON"));
            Json member = Json::object();
            // Dropping the five characters of ".json" leaves the id: "c42.json" gives "c42".
            member["chatId"] = toStd(name.chopped(5));
            member["fileName"] = toStd(name);
            // Valid JSON that is not an array is still backed up, with a count of 0.
            member["count"] = parsed->is_array() ? parsed->size() : 0;
            member["path"] = toStd(QStringLiteral("memories/") + name);
            gatherer.add(QStringLiteral("memories/") + name, path);
            gatherer.addMemory(std::move(member));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("备份长期记忆文件失败: ") + path + QStringLiteral(", ") + errorText(e));
        }
    }
}

}  // namespace

std::function<void(ArchiveGatherer&)> MemoryFilesBackup::gathering(ArchivePart part) const {
    if (part != ArchivePart::Memories) return {};
    return gatherMemories;
}

void MemoryFilesBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Files || !planner.isChosen("chats")) return;
    const QString folder = planner.source(QStringLiteral("memories"));
    if (!QFileInfo(folder).isDir()) return;
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "chats");
    QStringList names;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        names << info.fileName();
    for (const QString& name : names) {
        // Without an id set every file passes; with one, "c42.json" passes only if the set holds
        // "c42".
        if (ids && !ids->contains(name.endsWith(QLatin1String(".json")) ? name.chopped(5) : QString())) continue;
        planner.moveFile(QStringLiteral("memories/") + name);
    }
}

}  // namespace vorel
