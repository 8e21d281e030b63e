#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"
#include "storage/stores/store_change.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ApiConfigStore;
class AppStores;
class EventBookStore;
class KnowledgeBookStore;
class RoleStore;

// The knowledge-book library: the books of the vectorBook folder with their groups, the global
// book selection, adding a book from a file, creating, editing (a rename is carried into the roles
// and event books that name the book), deleting one or the marked books (their names leave the
// roles), the text and vector previews, and vectorising a book through the embeddings endpoint of
// the API configuration active when the page opened.
//
// Replacing the text under a listed name (adding a file of that name, creating over it, or an
// edit that renames onto it without carrying vectors) deletes that name's side file: vectors of an
// old text never describe a new one. A vectorisation run writes the side file once, after its last
// batch, in one atomic step: a failed or abandoned run leaves the earlier side file as it was; a
// run whose page was closed meanwhile still writes it, silently.
//
// The list, the vector marks and the selection follow the knowledge-book store's notices, so a
// book written anywhere (this page, a chat's memory book, a card import, a restore) shows as stored.
class VOREL_EXPORT KnowledgeBookSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit KnowledgeBookSettingsPage(AppStores& stores, QWidget* parent = nullptr);
    ~KnowledgeBookSettingsPage() override;

    // Above this many bytes the user is asked before vectorising.
    static constexpr qint64 kLargeBookBytes = 10240;
    static constexpr int kPreviewSegments = 10;

    [[nodiscard]] Json books() const { return Json(m_library.rows()); }
    [[nodiscard]] Json filteredBooks() const;
    [[nodiscard]] bool isReady() const { return m_library.loaded(); }
    [[nodiscard]] bool isSelectionMode() const { return m_selectionMode; }
    [[nodiscard]] const QStringList& markedNames() const { return m_marked; }
    [[nodiscard]] const QStringList& selectedNames() const { return m_selectedNames; }
    [[nodiscard]] const QStringList& groupNames() const { return m_groupNames; }
    [[nodiscard]] const QString& currentGroup() const { return m_currentGroup; }
    [[nodiscard]] bool isVectorizedShown(const QString& name) const;
    // Whether a vectorisation run of this page is going on.
    [[nodiscard]] bool isVectorizing() const { return m_running > 0; }

    // The vector preview's body: the first segments with long texts and vectors shortened, as JSON
    // indented by two spaces.
    [[nodiscard]] static QString vectorPreviewText(const Json& head);
    [[nodiscard]] static QString allGroupsWord();

    // Reads the whole library again (a refresh).
    QCoro::Task<void> loadBooks();
    void selectGroup(const QString& group);
    void toggleSelectionMode();
    void toggleSelection(const QString& name);
    QCoro::Task<void> toggleKnowledgeBookSelection(QString name);
    QCoro::Task<void> pickAndAddBook();
    QCoro::Task<void> createNewBook();
    QCoro::Task<bool> deleteBook(QString name);
    QCoro::Task<void> deleteSelectedBooks();
    QCoro::Task<void> editBook(QString name);
    QCoro::Task<void> previewBookContent(QString name);
    QCoro::Task<void> previewVectorContent(QString name);
    QCoro::Task<void> vectorizeBook(QString name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> initStorageService();
    [[nodiscard]] ListFollower<Json>::Rules libraryRules();
    // The books of the folder as listed, each with "vectorized"; `names` empty: every book.
    [[nodiscard]] static QCoro::Task<std::vector<Json>> readLibrary(KnowledgeBookStore& store, QStringList names);
    [[nodiscard]] static QCoro::Task<ListFollower<Json>::Stored> readBooks(KnowledgeBookStore& store,
                                                                           std::vector<QString> names);
    void followSelection(const QString& name, StoreChanges kinds);
    QCoro::Task<void> rereadSelection();
    void rebuild();
    void rebuildBars();
    void rebuildSelector();
    [[nodiscard]] QWidget* buildRow(const Json& book);
    [[nodiscard]] bool isListed(const QString& name) const;
    // Yes/no question over the page; true for the affirmative button.
    QCoro::Task<bool> ask(QString title, QString text, QString yes, bool destructive = false);
    // Asks for the typed "delete" (exactly, letter case included).
    QCoro::Task<bool> askDeleteWord(QString text);
    // The roles naming any of `names`; asks whether to take the names out of them and does so.
    // False when the user kept them.
    QCoro::Task<bool> releaseFromRoles(QStringList names, QString lead, QString tail, QString cancelled);
    QCoro::Task<void> syncRenameBookInRoles(QString oldName, QString newName);
    QCoro::Task<void> syncRenameBookInEventBooks(QString oldName, QString newName);
    // Writes `content` under `name` through a private temporary copy (the store copies files).
    QCoro::Task<void> storeBookFile(QString name, QString content, QString group);
    QCoro::Task<void> selectRenamed(QString newName);
    QCoro::Task<void> offerRevectorize(QString name);
    QCoro::Task<std::optional<QVariantMap>> runEditor(QString screenTitle, QString titleLabel, QString titleHint,
                                                      QString contentLabel, QString title, QString group,
                                                      QString content);
    void showTextDialog(const QString& title, const QString& text, const char* name);

    KnowledgeBookStore& m_store;
    RoleStore& m_roles;
    EventBookStore& m_eventBooks;
    ApiConfigStore& m_apiConfigs;
    // The books as stored, in the folder's order, each with "vectorized".
    ListFollower<Json> m_library;
    QStringList m_marked;
    QStringList m_selectedNames;
    bool m_selectionMode = false;
    Json m_activeConfig = Json::object();
    bool m_hasEmbedding = false;
    QStringList m_groupNames;
    QString m_currentGroup;
    int m_running = 0;

    QToolButton* m_back;
    QToolButton* m_closeSelect;
    QToolButton* m_multiButton;
    QToolButton* m_uploadButton;
    QToolButton* m_addButton;
    QVBoxLayout* m_selectorSlot;
    QWidget* m_selector = nullptr;
    QStackedWidget* m_body;
    QVBoxLayout* m_rows;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
    QTimer* m_longPress;
    QString m_pressedBook;
    QPoint m_pressedAt;
    bool m_longPressed = false;
};

}  // namespace vorel
