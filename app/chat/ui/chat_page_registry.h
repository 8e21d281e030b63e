#pragma once

#include "chat/ui/chat_detail_page.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

namespace vorel {

class ChatSessionRegistry;

// A world's live chat pages, one per chat id: opening a chat whose page lives hands back that page,
// so every opener (the chat list, a role's chat button, a new conversation, the floating panel)
// reaches the same page. Pages opened here get the world's wiring (what a chat page reaches in other
// areas), set once by the composition root.
class VOREL_EXPORT ChatPageRegistry final : public QObject {
    Q_OBJECT
public:
    explicit ChatPageRegistry(ChatSessionRegistry& sessions, QObject* parent = nullptr);
    ~ChatPageRegistry() override;

    void setWiring(ChatDetailPage::Wiring wiring) { m_wiring = std::move(wiring); }
    [[nodiscard]] const ChatDetailPage::Wiring& wiring() const { return m_wiring; }

    // The live page of the record's chat, else a new page for it showing the chat's session. The
    // record handed with a second open of a live chat is not used.
    [[nodiscard]] ChatDetailPage* open(const Json& chatRecord, QWidget* parent = nullptr);
    // The same with a wiring of the caller's own for a new page.
    [[nodiscard]] ChatDetailPage* open(const Json& chatRecord, QWidget* parent, ChatDetailPage::Wiring wiring);
    // The live page of `chatId`, or null.
    [[nodiscard]] ChatDetailPage* registered(const QString& chatId) const;
    [[nodiscard]] int count() const;
    // Whether any open page runs a request (the floating creator panel asks before refreshing).
    [[nodiscard]] bool anyRequesting() const;
    // Redraws every open page.
    void refreshActive();
    // True at once when no page runs a request; otherwise the user confirms the refresh.
    [[nodiscard]] QCoro::Task<bool> confirmRefreshIfRequesting(QWidget* context);

private:
    friend class ChatDetailPage;
    // A page that closes leaves the registry (a newer page of the same chat stays).
    void remove(const QString& chatId, const ChatDetailPage* page);

    ChatSessionRegistry& m_sessions;
    ChatDetailPage::Wiring m_wiring;
    QHash<QString, QPointer<ChatDetailPage>> m_pages;
};

}  // namespace vorel
