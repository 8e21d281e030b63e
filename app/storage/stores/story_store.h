#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"
#include "storage/stores/story_write_queue.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class StoryStoreBackup;

// How deeply a story file may nest: stories are flat lists of lines, and anything deeper is a
// damaged or hostile file that would exhaust the stack when printed or copied.
inline constexpr int kStoryJsonMaxDepth = 256;

// The stories: one file stories/<id>.json under the documents folder each, holding the story's
// JSON text as it was given. Every write goes through one write queue (one write of a file at a
// time, off the UI thread, the newest content winning). Announces each story written or deleted,
// by its id.
class VOREL_EXPORT StoryStore final : public QObject {
    Q_OBJECT
public:
    explicit StoryStore(DocumentsFolder documents, QObject* parent = nullptr);
    ~StoryStore() override;

    // Summaries {id, title, author, description, content} of the ".json" files; a file that is
    // unreadable, not a JSON object (or nested too deeply to handle) or whose `meta` is not an
    // object is skipped.
    [[nodiscard]] QCoro::Task<Json> getStoryConfigs();
    // The summary of one story in the same form; nothing when it is missing or unreadable.
    [[nodiscard]] QCoro::Task<std::optional<Json>> getStoryConfig(QString id);
    // Writes `content` ("{}" when absent) under `id`. Returns the id the story was written under
    // (its own, else a fresh clock-made one). Completes when the file holds it; throws otherwise.
    [[nodiscard]] QCoro::Task<QString> addStoryConfig(Json story);
    [[nodiscard]] QCoro::Task<void> deleteStoryConfig(Json story);
    // Writes the UTF-8 content of the story `id` (which must be set) as it is given.
    [[nodiscard]] QCoro::Task<void> writeStoryContent(QString id, QByteArray content);
    // Whether stories/<id>.json exists (false for an id that cannot be a file name).
    [[nodiscard]] bool exists(const QString& id) const;

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void storyChanged(const QString& id, vorel::StoreChanges kinds);

private:
    [[nodiscard]] QString directory() const;
    // The file of `id` in `dir` replaced by `bytes` (a story file is always rewritten whole).
    [[nodiscard]] QCoro::Task<void> writeContent(QString dir, QString id, QByteArray bytes);

    DocumentsFolder m_documents;
    StoryWriteQueue m_writes;
    ChangeNotices<QString> m_notices;

    friend class StoryStoreBackup;
    std::unique_ptr<StoryStoreBackup> m_backup;
};

}  // namespace vorel
