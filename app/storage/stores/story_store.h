#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace vorel {

// The stories: one file stories/<id>.json under the documents folder each, holding the story's
// JSON text as it was given. Announces each story written or deleted, by its id.
class VOREL_EXPORT StoryStore final : public QObject {
    Q_OBJECT
public:
    explicit StoryStore(DocumentsFolder documents, QObject* parent = nullptr);
    ~StoryStore() override;

    // Summaries {id, title, author, description, content}; unreadable files are skipped.
    [[nodiscard]] QCoro::Task<Json> getStoryConfigs();
    // Returns the id the story was written under (its own, else a fresh clock-made one).
    [[nodiscard]] QCoro::Task<QString> addStoryConfig(Json story);
    [[nodiscard]] QCoro::Task<void> deleteStoryConfig(Json story);

signals:
    void storyChanged(const QString& id, vorel::StoreChanges kinds);

private:
    [[nodiscard]] QString directory() const;

    DocumentsFolder m_documents;
    ChangeNotices<QString> m_notices;
};

}  // namespace vorel
