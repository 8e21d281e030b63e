#pragma once

#include "chat/ui/chat_route_args.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ChatStore;
class PageAppBar;
class PreferenceValueStore;

// Keyword search in one chat's stored messages: the keyword field in the title bar, the earlier
// keywords until the first search, then the hits newest first, each opening the result page that
// shows it among the messages before it. Only reads.
class VOREL_EXPORT ChatSearchPage final : public QWidget {
    Q_OBJECT
public:
    // What the chat page hands over.
    struct Args : ChatViewArgs {
        QString roleId;
        [[nodiscard]] static Args fromRoute(const QVariant& arguments);
    };

    ChatSearchPage(ChatStore& chats, PreferenceValueStore& preferences, Args args, QWidget* parent = nullptr);

    // The label of the user's messages: the user name unless it is empty or the localized "用户" /
    // "User", then "我" / "ME".
    [[nodiscard]] static QString userLabelFor(const QString& userName);
    // The label of the other messages: the role name, "AI" when it is empty.
    [[nodiscard]] static QString roleLabelFor(const QString& roleName);
    // A result's text as the card shows it: its first 100 characters and "..." when it is longer.
    [[nodiscard]] static QString preview(const QString& content);

    [[nodiscard]] QLineEdit* queryField() const { return m_query; }
    [[nodiscard]] QToolButton* searchButton() const { return m_searchButton; }
    [[nodiscard]] const Json& results() const { return m_results; }
    [[nodiscard]] const QStringList& keywordHistory() const { return m_history; }
    // Until the first page of hits is shown.
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    // While the hits beyond the first page are counted (for the toast that says how many).
    [[nodiscard]] bool isCounting() const { return m_isCounting; }
    // While a further page of hits is read.
    [[nodiscard]] bool isLoadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool hasSearched() const { return m_hasSearched; }
    // The body's text when it shows one (no history, no results), else "".
    [[nodiscard]] QString bodyText() const;
    [[nodiscard]] QWidget* resultCard(int index) const;
    [[nodiscard]] QWidget* historyRow(int index) const;
    [[nodiscard]] QPushButton* clearHistoryButton() const { return m_clearHistory; }

    [[nodiscard]] QCoro::Task<void> performSearch(QString keyword);
    void clearSearchHistory();
    void openMessagePreview(const Json& message);

private:
    [[nodiscard]] QCoro::Task<void> initServices();
    void showBody();
    void rebuildHistory();
    // Cards for the hits that have none yet (`fresh`: the list starts again, a screenful before the
    // first paint and the rest of the page right after).
    void rebuildResults(bool fresh);
    // The next page of hits once the list is scrolled near its end.
    [[nodiscard]] QCoro::Task<void> loadMoreResults();
    void openHit(const QString& messageId);

    ChatStore& m_chats;
    PreferenceValueStore& m_preferences;
    Args m_args;
    QString m_roleLabel;
    QString m_userLabel;
    Json m_chatRecord;
    bool m_recordLoaded = false;
    // The hits read so far (a page at a time), each shown by one card.
    Json m_results = Json::array();
    // The search the hits belong to; a newer search makes the answers of an older one stale.
    QString m_keyword;
    int m_searchRun = 0;
    bool m_allRead = true;
    bool m_isCounting = false;
    bool m_loadingMore = false;
    QStringList m_history;
    bool m_isSearching = false;
    bool m_hasSearched = false;

    PageAppBar* m_bar;
    QLineEdit* m_query;
    QToolButton* m_searchButton;
    QStackedWidget* m_body;
    QLabel* m_message;
    QWidget* m_historyPane;
    QVBoxLayout* m_historyRows;
    QPushButton* m_clearHistory;
    QVBoxLayout* m_resultRows;
};

}  // namespace vorel
