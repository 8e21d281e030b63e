#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/documents_folder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class KnowledgeBookStoreBackup;

class PreferenceStore;
struct VectorBook;

// The knowledge books: vectorBook/<name> (".txt", ".md", ".json") under the documents folder with
// their vector side files vectorBook/<name>.vector.json, their metadata (group, times) and the
// global selection in the preference store.
//
// Announces by book name: knowledgeBookChanged when the book's text or metadata was added,
// changed or removed; vectorsChanged when its side file was written or removed; selectionChanged
// when the book entered (Added) or left (Removed) the selection.
class VOREL_EXPORT KnowledgeBookStore final : public QObject {
    Q_OBJECT
public:
    KnowledgeBookStore(PreferenceStore& prefs, DocumentsFolder documents, QObject* parent = nullptr);
    ~KnowledgeBookStore() override;

    [[nodiscard]] static QString knowledgeSegmentSeparator();
    [[nodiscard]] QCoro::Task<QStringList> getKnowledgeBooks();
    [[nodiscard]] QCoro::Task<Json> getKnowledgeBooksWithMeta();
    [[nodiscard]] QCoro::Task<void> addKnowledgeBook(QString sourceFile, std::optional<QString> group = std::nullopt);
    [[nodiscard]] QCoro::Task<void> createEmptyKnowledgeBook(QString name);
    [[nodiscard]] QCoro::Task<QString> readKnowledgeBookContent(QString name);
    [[nodiscard]] QCoro::Task<void> updateKnowledgeBookContent(QString name, QString content);
    [[nodiscard]] QCoro::Task<void> appendKnowledgeBookContent(QString name, QStringList segments);
    void updateKnowledgeBookMeta(const QString& name, const std::optional<QString>& group = std::nullopt);
    [[nodiscard]] QCoro::Task<qint64> getFileSize(QString name);
    [[nodiscard]] QCoro::Task<void> deleteKnowledgeBook(QString name, bool keepVectorFile = false);
    [[nodiscard]] QCoro::Task<void> deleteKnowledgeBooks(QStringList names);
    // Throws StorageError when the stored selection cannot be read.
    [[nodiscard]] QCoro::Task<QStringList> getSelectedKnowledgeBooks();
    // Puts one book into the selection or takes it out, as the selection is stored now; false when
    // nothing changed or the stored selection cannot be read (it is kept as it is).
    bool setKnowledgeBookSelected(const QString& name, bool selected);
    // Answers the selection after the toggle.
    [[nodiscard]] QCoro::Task<QStringList> toggleKnowledgeBookSelection(QString name);
    [[nodiscard]] QCoro::Task<bool> isVectorized(QString name);
    // Lists of {content, embeddings}.
    [[nodiscard]] QCoro::Task<void> saveVectorizedContent(QString name, Json chunks);
    [[nodiscard]] QCoro::Task<Json> readVectorizedContent(QString name);
    // The number of segments of the side file and its first `count` segments as stored. The file
    // is read, decoded and let go off the calling thread, so a large one never stalls it; fails
    // with the same texts as readVectorizedContent.
    struct VectorHead {
        int total = 0;
        Json head = Json::array();
    };
    [[nodiscard]] QCoro::Task<VectorHead> readVectorizedHead(QString name, int count);
    // The same side file decoded for searching, kept in memory until the file changes (see
    // VectorBookCache); fails with the same texts as readVectorizedContent.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const VectorBook>> readVectorBook(QString name);
    [[nodiscard]] QCoro::Task<void> appendVectorizedContent(QString name, Json chunks);
    [[nodiscard]] QCoro::Task<void> deleteVectorizedContent(QString name);
    [[nodiscard]] QCoro::Task<void> renameVectorizedFile(QString oldName, QString newName);

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void knowledgeBookChanged(const QString& name, vorel::StoreChanges kinds);
    void vectorsChanged(const QString& name, vorel::StoreChanges kinds);
    void selectionChanged(const QString& name, vorel::StoreChanges kinds);

private:
    [[nodiscard]] QString directory() const;
    [[nodiscard]] QString bookPath(const QString& name) const;
    [[nodiscard]] QString vectorFilePath(const QString& name) const;
    [[nodiscard]] Json booksMeta() const;
    void saveBooksMeta(const Json& meta);
    void deleteBookMeta(const QString& name);
    void writeBookMeta(const QString& name, const std::optional<QString>& group);
    void removeVectorFile(const QString& name);
    // Runs `edit` on the selection as stored now and writes it when `edit` answers true.
    bool editSelection(const std::function<bool(QStringList& selected)>& edit);

    PreferenceStore& m_prefs;
    DocumentsFolder m_documents;
    ChangeNotices<QString> m_bookNotices;
    ChangeNotices<QString> m_vectorNotices;
    ChangeNotices<QString> m_selectionNotices;

    friend class KnowledgeBookStoreBackup;
    std::unique_ptr<KnowledgeBookStoreBackup> m_backup;
};

}  // namespace vorel
