#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class EventBookStoreBackup;

// The event books: one file eventbooks/<id>.json under the documents folder each, holding id, meta
// and events. Announces each book written or deleted, by its id.
class VOREL_EXPORT EventBookStore final : public QObject {
    Q_OBJECT
public:
    explicit EventBookStore(DocumentsFolder documents, QObject* parent = nullptr);
    ~EventBookStore() override;

    using RecordEdit = std::function<bool(Json& book)>;

    // Every readable book as {id, meta, events}; unreadable files are skipped.
    [[nodiscard]] QCoro::Task<Json> getEventBooks();
    // One book in the same form; nothing when it is missing or unreadable.
    [[nodiscard]] QCoro::Task<std::optional<Json>> getEventBook(QString bookId);
    // Runs `edit` on the book as stored now and writes it when `edit` answers true (the id stays);
    // false when there is no such book, the edit declines or the file cannot be written.
    bool editEventBook(const QString& bookId, const RecordEdit& edit);
    // Normalises `book` in place (fills `meta` and `events`) and writes its file; false when it
    // could not be written.
    [[nodiscard]] QCoro::Task<bool> saveEventBook(Json& book);
    [[nodiscard]] QCoro::Task<bool> updateEventBook(Json& book);
    [[nodiscard]] QCoro::Task<bool> deleteEventBook(QString bookId);
    [[nodiscard]] QCoro::Task<bool> clearEventBooks();
    [[nodiscard]] static QString defaultEventBookName();
    // The book as its file holds it: {id, meta, events}, with `meta` filled from older top-level
    // fields and `events` an empty list when missing. Throws StorageError without a text id.
    [[nodiscard]] static Json normalizedBook(const Json& book);
    // The name rule of the book files: letters, digits, "-" and "_" only.
    [[nodiscard]] static bool isValidBookId(const QString& id);

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void eventBookChanged(const QString& id, vorel::StoreChanges kinds);

private:
    [[nodiscard]] QString directory() const;
    bool storeEventBook(Json& book, const char* failurePrefix);

    class ParsedFiles;

    DocumentsFolder m_documents;
    ChangeNotices<QString> m_notices;
    std::shared_ptr<ParsedFiles> m_parsed;

    friend class EventBookStoreBackup;
    std::unique_ptr<EventBookStoreBackup> m_backup;
};

}  // namespace vorel
