#pragma once

#include "chat/ui/chat_route_args.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vorel {

class BusySpinner;
class ChatStore;
class PageAppBar;
class ScrollEndGlide;

// A search hit in its context: the hit as the last of up to a page of the messages before it, in
// the chat's bubbles over the role's background, and a button that appends the messages after it
// a page at a time. The messages are read where they lie (around the hit), never the whole chat.
class VOREL_EXPORT ChatSearchResultPage final : public QWidget {
    Q_OBJECT
public:
    struct Args : ChatViewArgs {
        QString targetId;
        QString background;  // the role's background (portable path), may be empty
        [[nodiscard]] static Args fromRoute(const QVariant& arguments);
    };

    // `pageSize`: the message page size of the chat's windows when the page is made;
    // `cloudSyncEnabled`: whether chats are synced then (synced messages carry their mark).
    ChatSearchResultPage(ChatStore& chats, int pageSize, bool cloudSyncEnabled, Args args, QWidget* parent = nullptr);

    [[nodiscard]] const Json& messages() const { return m_messages; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] QPushButton* loadMoreButton() const { return m_loadMore; }
    [[nodiscard]] QScrollArea* list() const { return m_scroll; }
    // The strip of the message at `index` of messages(), or null.
    [[nodiscard]] QWidget* messageStrip(int index) const;
    // The text the body shows instead of messages, or "".
    [[nodiscard]] QString bodyText() const;

    [[nodiscard]] QCoro::Task<void> loadMessagesFromTarget();
    [[nodiscard]] QCoro::Task<void> loadMoreMessages();
    void scrollToBottom();

private:
    [[nodiscard]] QCoro::Task<void> initServices();
    void showState();
    void appendStrips(int from);
    QWidget* buildMessageItem(const Json& message, QWidget* parent);

    ChatStore& m_chats;
    int m_pageSize;
    bool m_cloudSyncEnabled;
    Args m_args;
    QString m_roleLabel;
    QString m_userLabel;
    Json m_messages = Json::array();
    bool m_isLoading = true;
    bool m_isLoadingMore = false;
    bool m_hasMore = false;

    PageAppBar* m_bar;
    QStackedWidget* m_body;
    QLabel* m_notFound;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
    QPushButton* m_loadMore;
    BusySpinner* m_moreSpinner;
    ScrollEndGlide* m_glide;
};

}  // namespace vorel
