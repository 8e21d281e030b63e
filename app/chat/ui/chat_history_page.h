#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QDialog;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class MessageManagerRegistry;
class PageAppBar;
class ChatHistoryStore;

// The archived topics of one chat, newest first: a row per snapshot that opens it, swipes to the
// right to delete it and to the left to retitle it, and a button that clears them all after the
// word "clean". Loading a topic back (from its viewer) makes it the chat's conversation through
// the chat's message manager, which the open chat page follows, and closes this page with true.
// The rows follow the history store's notices for the chat: a topic archived, retitled or deleted
// anywhere (this page, the chat's topic tab, a restore) shows as stored.
class VOREL_EXPORT ChatHistoryPage final : public QWidget {
    Q_OBJECT
public:
    ChatHistoryPage(ChatHistoryStore& histories, QString chatId, MessageManagerRegistry& messages,
                    QWidget* parent = nullptr);

    [[nodiscard]] bool isLoading() const { return !m_list.settled(); }
    [[nodiscard]] Json histories() const { return Json(m_list.rows()); }
    [[nodiscard]] PageAppBar* appBar() const { return m_bar; }
    [[nodiscard]] QToolButton* clearAllButton() const { return m_clearAll; }
    // The shown row of a snapshot, or null.
    [[nodiscard]] QWidget* rowOf(const QString& historyId) const;

    // Reads the chat's topics again (a refresh).
    [[nodiscard]] QCoro::Task<void> loadChatHistories();
    [[nodiscard]] QCoro::Task<void> deleteHistory(QString historyId);
    [[nodiscard]] QCoro::Task<void> viewHistoryDetails(Json snapshot);
    [[nodiscard]] QCoro::Task<void> loadHistoryMessages(QString historyId);
    [[nodiscard]] QCoro::Task<void> showClearAllDialog();
    // The swipes: to the right asks to delete, to the left edits the title.
    [[nodiscard]] QCoro::Task<void> confirmDelete(QString historyId);
    [[nodiscard]] QCoro::Task<void> editTitle(QString historyId);

signals:
    // The page is done with `result` (true after a load-back); it leaves the navigator as well
    // when it is the navigator's top page.
    void finished(const QVariant& result);

private:
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    void rebuildRows();
    [[nodiscard]] QCoro::Task<void> saveTitle(QPointer<QDialog> dialog, QString title, QString historyId);
    [[nodiscard]] QCoro::Task<bool> clearAllNow();
    void close(const QVariant& result);
    [[nodiscard]] const Json* find(const QString& historyId) const;

    ChatHistoryStore& m_historyStore;
    QString m_chatId;
    MessageManagerRegistry& m_messages;
    // The chat's topics as stored, newest first.
    ListFollower<Json> m_list;

    PageAppBar* m_bar;
    QToolButton* m_clearAll;
    QStackedWidget* m_body;
    QLabel* m_empty;
    QVBoxLayout* m_rows;
};

}  // namespace vorel
