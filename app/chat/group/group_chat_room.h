#pragma once

#include "ai/ai_chat_request.h"
#include "chat/session/chat_session_host.h"
#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
class AIStream;
class MessageManager;

// One group conversation: the chat record, its roles, the chat's message window and the model
// service, and the turns in which roles answer the user one after another, each reply streamed
// into its own message. A person is reached through the host (toasts and questions); the room
// page draws the window from the message manager's notices and the room's signals.
//
// The room is held by shared pointer: a running turn keeps it alive. Closing the page closes the
// room: the reply that is streaming stops (what was received is kept), roles that did not start
// stay silent, and the service goes once no request runs on it.
class VOREL_EXPORT GroupChatRoom final : public QObject, public std::enable_shared_from_this<GroupChatRoom> {
    Q_OBJECT
public:
    // Builds the chat service of an API configuration with its keys filled in. Unset: the real
    // factory.
    using ServiceBuilder = std::function<std::shared_ptr<AIService>(const Json& api)>;
    using Clock = std::function<QDateTime()>;

    struct Settings {
        double blur = 0.0;
        double opacity = 1.0;
        bool streaming = true;
        QString systemPrompt;
    };

    // `clock` (unset: the system's) also picks the background (by its millisecond).
    GroupChatRoom(const Json& record, ChatServices services, ServiceBuilder serviceBuilder = {}, Clock clock = {},
                  QObject* parent = nullptr);
    ~GroupChatRoom() override;

    void setHost(ChatSessionHost* host) { m_host = host; }

    [[nodiscard]] QString chatId() const { return m_chatId; }
    [[nodiscard]] const Json& record() const { return m_record; }
    [[nodiscard]] const Json& roles() const { return m_roles; }
    [[nodiscard]] MessageManager& manager() { return *m_manager; }
    [[nodiscard]] const Json& messages() const;
    [[nodiscard]] AppStores& stores() const { return *m_services.stores; }
    [[nodiscard]] bool hasMore() const;
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isRequesting() const { return m_isRequesting; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] int historyCount() const { return m_historyCount; }
    [[nodiscard]] int maxTokens() const { return m_maxTokens; }
    [[nodiscard]] bool enableStreaming() const { return m_enableStreaming; }
    [[nodiscard]] double backgroundBlur() const { return m_backgroundBlur; }
    [[nodiscard]] double backgroundOpacity() const { return m_backgroundOpacity; }
    // The stored path of the background picture, empty for none.
    [[nodiscard]] QString backgroundImage() const { return m_backgroundImage; }
    [[nodiscard]] const Json& lastContext() const { return m_lastContext; }
    [[nodiscard]] bool hasService() const { return m_chatService != nullptr; }
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] bool chinese() const;

    // The background picture of a room: one of the roles' non-empty backgrounds, picked by the
    // millisecond, so every visit may show another role's picture; empty when none has one.
    [[nodiscard]] static QString pickBackground(const Json& record, qint64 msecsSinceEpoch);
    // Whether replies stream: `enable_streaming`, else `stream_enabled`, else true.
    [[nodiscard]] static bool streamingOf(const Json& record);

    // Budgets, temperature and the chat service from the record's API configuration (keys read
    // from the secure store). A failure is reported and leaves the room without a service.
    [[nodiscard]] QCoro::Task<void> start();
    // The newest pages of the chat, then the stored record's streaming switch. A send waits for
    // it.
    [[nodiscard]] QCoro::Task<void> loadMessages();
    // The next older page; false when it failed.
    [[nodiscard]] QCoro::Task<bool> loadMore();

    // Sends the text (trimmed) as the user's message and lets the addressed roles (every role when
    // none is addressed) answer in turn. When no role answered, the message goes and its text
    // returns to the input.
    [[nodiscard]] QCoro::Task<void> send(QString text);
    // After a confirmation, the replies to the last user message are asked for again.
    [[nodiscard]] QCoro::Task<void> regenerate();
    // A blank text changes nothing.
    [[nodiscard]] QCoro::Task<void> editMessage(Json message, QString text);
    [[nodiscard]] QCoro::Task<bool> deleteMessage(Json message);
    // Stores the record with the time, the streaming switch and the newest message as preview.
    // Throws the store's error.
    [[nodiscard]] QCoro::Task<void> updateMetadata();

    // Settings: the mask and the API configuration take effect at once (stored with the next
    // metadata write); the rest on save.
    void chooseMask(std::optional<Json> mask);
    // `config` as listed (keys filled in); the record keeps it without keys.
    void chooseApi(const Json& config);
    // Throws when the record cannot be stored.
    [[nodiscard]] QCoro::Task<void> saveSettings(Settings settings);
    void saveHistorySettings(int historyCount, int maxTokens);
    // Every message of the chat goes; the record, its roles and settings stay. Throws on failure.
    [[nodiscard]] QCoro::Task<void> resetMessages();

    // The page closed: the streaming reply stops, empty replies left behind are deleted, the
    // service goes once unused.
    void close();

    // The context for a role as it would be built now (the last-context dialog shows the one of
    // the latest request).
    [[nodiscard]] Json contextFor(const Json& role, const QString& userName) const;

signals:
    void stateChanged();        // loading, requesting, budgets, background, streaming
    void recordChanged();
    void lastContextChanged();
    void inputTaken();          // a typed message was stored: the input empties
    void textReturned(const QString& text);  // put back ahead of what was typed meanwhile
    void scrollToEndRequested(bool onlyWhenNear);

private:
    struct Running;
    [[nodiscard]] std::shared_ptr<Running> running();
    [[nodiscard]] ChatSessionHost& host() const;
    void notify(ChatSessionHost::Notice kind, const QString& text);
    [[nodiscard]] QCoro::Task<void> buildService(Json api);
    void setService(std::shared_ptr<AIService> service);
    [[nodiscard]] QCoro::Task<void> answer(QString text);
    [[nodiscard]] QCoro::Task<bool> roleReply(Json role);
    [[nodiscard]] QCoro::Task<QString> streamReply(std::shared_ptr<AIService> service, AIChatRequest request,
                                                   QString placeholderId);
    [[nodiscard]] QString userName() const;
    void setRequesting(bool on);
    void setLoading(bool on);
    [[nodiscard]] QCoro::Task<void> cleanupEmptyMessages();

    QString m_chatId;
    ChatServices m_services;
    std::shared_ptr<MessageManager> m_manager;
    ChatSessionHost* m_host = nullptr;
    ServiceBuilder m_serviceBuilder;
    Clock m_clock;

    Json m_record = Json::object();
    Json m_storedRecord = Json::object();  // the record as last read or written, what changes are taken against
    Json m_roles = Json::array();
    std::shared_ptr<AIService> m_chatService;
    int m_historyCount = 20;
    int m_maxTokens = 20000;
    bool m_enableTemperature = false;
    double m_temperature = 0.0;
    bool m_enableStreaming = true;
    double m_backgroundBlur = 0.0;
    double m_backgroundOpacity = 1.0;
    QString m_backgroundImage;
    Json m_lastContext = Json::array();
    bool m_isLoading = false;
    bool m_isRequesting = false;
    bool m_closed = false;
    // Set once the first window was read: a message stored meanwhile would make that read count
    // it as an older one.
    std::shared_ptr<Completer<bool>> m_windowLoaded = std::make_shared<Completer<bool>>();
    std::shared_ptr<AIStream> m_stream;     // the reply streaming now
    QString m_replyId;                      // the placeholder of the reply being asked for
};

}  // namespace vorel
