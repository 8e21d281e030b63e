#pragma once

#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_tools.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"
#include "storage/message_manager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class ChatSessionHost;
class ChatTurnEngine;

// One conversation, whatever shows it: the chat's record, its budgets, the AI services (built from
// the record with the keys read from the secure store), the chat's message manager, the turn
// engine and the request state. Pages, and features without a page, run turns through it; a person
// is reached only through the host, and views learn what changed from the signals.
//
// A session is held by shared pointer. Every action keeps it alive until the action ends, so a
// reply still streams in and is stored after the page that asked for it closed; the registry hands
// the same session to the next page that opens the chat while it runs.
class VOREL_EXPORT ChatSession final : public QObject, public std::enable_shared_from_this<ChatSession> {
    Q_OBJECT
public:
    // Builds the AI services of an API configuration (keys filled in): chat, summary and, when the
    // configuration names a vision model, vision. Unset: the real factories, and in agent mode
    // agents over the chat's tools.
    struct Services {
        std::shared_ptr<AIService> chat;
        std::shared_ptr<AIService> summary;
        std::shared_ptr<AIService> vision;
    };
    using ServiceBuilder = std::function<Services(const Json& api)>;
    // The moments of a role as the chat's prompts read them ({{moment_items_N}}): given the role's
    // id, a function answering that role's loaded moments, newest first, as they stand.
    using MomentsLookup = std::function<std::function<std::optional<Json>()>(const QString& roleId)>;

    // `record`: the chat's record; messages that travel with it are shown until the first window
    // of the chat is loaded (at most one page of them). `services`: the world the chat lives in.
    // `chatTools`: what the chat's tools are made of in agent mode.
    ChatSession(const Json& record, ChatServices services, ChatToolsWiring chatTools = {}, QObject* parent = nullptr);
    ~ChatSession() override;

    [[nodiscard]] QString chatId() const { return m_chatId; }
    [[nodiscard]] const ChatServices& services() const { return m_services; }
    [[nodiscard]] ChatSessionState& state() { return m_state; }
    [[nodiscard]] const ChatSessionState& state() const { return m_state; }
    [[nodiscard]] const Json& record() const { return m_state.chatRecord; }
    [[nodiscard]] ChatTurnEngine& engine() { return *m_engine; }
    [[nodiscard]] MessageManager& messages() { return *m_state.messageManager; }

    // ---- who answers for a person ----
    // The page showing the session sets itself; null goes back to the headless defaults.
    void setHost(ChatSessionHost* host);
    [[nodiscard]] ChatSessionHost& host() const;
    [[nodiscard]] bool hasHost() const { return m_host != nullptr; }

    // ---- start-up and settings ----
    // Budgets, custom prompts, the API keys and the services, regex rules, knowledge settings and
    // the automatic rewrite preference. Runs once; later calls wait for the first.
    [[nodiscard]] QCoro::Task<void> start();
    [[nodiscard]] bool servicesReady() const { return m_servicesReady; }
    // How many times the AI services were built (once at start, once per saved settings).
    [[nodiscard]] int serviceBuilds() const { return m_serviceBuilds; }
    // The chat's settings were saved elsewhere: adopt the record and build the services anew.
    // Rebuilds run one at a time; one asked for while another runs waits, and the services end up
    // built from the newest record. Services a running turn still uses are released when it ends.
    [[nodiscard]] QCoro::Task<void> applySavedSettings(Json record);
    // Stores `changes` over the record and adopts them once stored. Saves run one after another,
    // so none loses another's keys.
    [[nodiscard]] QCoro::Task<void> saveRecordChanges(Json changes);
    // The same, with `removedKeys` taken out of the record; answers the store's error text, empty
    // once stored (the record is unchanged after a failure).
    [[nodiscard]] QCoro::Task<QString> storeRecordChanges(Json changes, QStringList removedKeys = {});
    // What the chat's management page saved: the keys it changed against the record it opened with
    // (`opened`) go over the current record, so keys written meanwhile by the chat (its event
    // progress, prompt switches, LivePage pins) survive; a role or mask it dropped goes; the chat's
    // pinned actions always stay. Once stored, the services are built anew. Answers the store's
    // error text, empty once stored (nothing changed after a failure).
    [[nodiscard]] QCoro::Task<QString> saveManagedSettings(Json opened, Json saved);
    // Whether the chat has archived topics (false when they cannot be read).
    [[nodiscard]] QCoro::Task<bool> hasArchivedTopics();
    // With the chat's automatic sync on, downloads its messages from the cloud; they are written
    // through the chat store, whose notices the chat's window follows.
    [[nodiscard]] QCoro::Task<void> downloadFromCloud();
    // The record as the store holds it now, taken over without a save (the session follows the
    // chat store's notices of its chat with it). What another writer stored is taken; what only
    // the session holds (a key it added, the API keys it was handed) stays.
    void adoptStoredRecord(Json stored);
    // What views draw from a chat record: the record without its time, summary and messages, which
    // every stored message moves, its keys in sorted order so that copies compare by their values.
    [[nodiscard]] static Json recordAsDrawn(Json record);
    // Services replaced by a rebuild and still used by a running request.
    [[nodiscard]] int retiredServices() const { return int(m_retired.size()); }
    void setServiceBuilder(ServiceBuilder builder) { m_serviceBuilder = std::move(builder); }
    // Where the chat's role's moments come from; without it the prompts see none.
    void setMomentsLookup(MomentsLookup lookup) { m_momentsLookup = std::move(lookup); }

    // ---- what is running ----
    [[nodiscard]] bool isRequesting() const { return m_state.isRequesting; }
    // Whether any action runs (a turn and its post-processing, suggestions, an archive, …).
    [[nodiscard]] bool isBusy() const { return m_running > 0; }
    // The text streamed so far into `messageId` while its reply arrives; nothing otherwise.
    [[nodiscard]] std::optional<QString> streamingText(const QString& messageId) const;

    // ---- actions ----
    // Sends a typed text (trimmed) with the picked pictures; once it is stored `inputTaken` asks the
    // views to empty the input, and the picked pictures are cleared.
    [[nodiscard]] QCoro::Task<void> send(QString typedText);
    // Sends `text` as it is, with `images` (file paths), leaving the picked pictures alone.
    [[nodiscard]] QCoro::Task<void> sendText(QString text, QStringList images = {});
    [[nodiscard]] QCoro::Task<void> continueChat();
    [[nodiscard]] QCoro::Task<void> abort();
    [[nodiscard]] QCoro::Task<void> regenerate();
    // The bubbles' undo/backtrack action: undo when it is the last loaded message, else backtrack.
    [[nodiscard]] QCoro::Task<void> undoOrBacktrack(QString messageId);
    // A new topic: asked for a title when none is given.
    [[nodiscard]] QCoro::Task<void> newTopic(std::optional<QString> title = std::nullopt);
    [[nodiscard]] QCoro::Task<void> generateSuggestions();
    void hideSuggestions();
    void pickImages(const QStringList& paths);
    void removePickedImage(int index);

    // Runs `task` with the session kept alive until it ends (work the session starts and does not
    // wait for).
    void runDetached(QCoro::Task<void> task);
    // Ends the session's work: a running request stops and rolls back; services go.
    void dispose();

signals:
    // The loaded window changed: one message, or the whole window. The window is
    // `state().messages()`.
    void messageAdded(const QString& messageId);
    void messageChanged(const QString& messageId);
    void messageRemoved(const QString& messageId);
    void messagesReplaced();
    // New text of a reply while it streams in (before it is stored): `delta` follows what was
    // streamed into `messageId` so far.
    void streamedText(const QString& messageId, const QString& delta);
    // isSending / isRequesting changed.
    void requestStateChanged();
    // The request of the turn being sent has left (or the send ended without one).
    void requestLeft();
    void suggestionsChanged();
    void recordChanged();
    void pickedImagesChanged();
    void servicesChanged();
    // Anything else a view draws from the state (status bar fields, active event, topics button).
    void stateChanged();
    // A typed message was stored: its text leaves the input.
    void inputTaken();
    // A turn was rolled back: its text goes back to the input (after what was typed meanwhile).
    void textReturned(const QString& text);
    void scrollToEndRequested();
    void focusInputRequested(bool focus);
    // The role talks (read aloud) or stands.
    void talkingChanged(bool talking);

private:
    struct Running;
    [[nodiscard]] QCoro::Task<void> doStart();
    [[nodiscard]] QCoro::Task<void> followStoredRecord();
    // The session's record merged with `stored`, which becomes the session's last known stored copy.
    [[nodiscard]] Json withStored(Json stored);
    [[nodiscard]] QCoro::Task<void> initServices();
    // The record's copies of its API configuration, role and mask put level with the stored
    // originals of their ids; whether one changed.
    [[nodiscard]] QCoro::Task<bool> refreshConfigurations();
    // A stored original of one of the record's copies changed: the copies follow, and with them the
    // services and what the turn reads of the role.
    [[nodiscard]] QCoro::Task<void> followConfigurations();
    // The id of the record's copy under `key` ("api", "role", "mask"), empty without one.
    [[nodiscard]] QString copyId(const char* key) const;
    // Waits for the copies following a changed original, if they are, before a turn reads them.
    [[nodiscard]] QCoro::Task<void> configurationsSettled();
    [[nodiscard]] QCoro::Task<void> buildServices(Json api);
    [[nodiscard]] QCoro::Task<Services> agentServices(Json api);
    void releaseServices();
    // Puts the services in use aside: released at once unless a request still holds them.
    void retireServices();
    void releaseUnusedRetired();
    void onMessageChanged(const QString& chatId, const QString& messageId, MessageManager::Change change);
    void onWindowReplaced();
    void updateStatusBar();
    [[nodiscard]] std::shared_ptr<Running> running();
    [[nodiscard]] QCoro::Task<void> tracked(QCoro::Task<void> task);

    QString m_chatId;
    ChatServices m_services;
    ChatToolsWiring m_chatTools;
    // The chat's own MCP server service (when the wiring makes one), made with the first agents:
    // its clients stay connected for as long as the session lives.
    std::shared_ptr<McpServerService> m_mcpServers;
    ChatSessionState m_state;
    std::unique_ptr<ChatTurnEngine> m_engine;
    ChatSessionHost* m_host = nullptr;
    ServiceBuilder m_serviceBuilder;
    MomentsLookup m_momentsLookup;
    std::shared_ptr<Completer<bool>> m_started;
    std::shared_ptr<Completer<bool>> m_lastRecordSave;
    // Set while the copies follow a changed original: a turn sent meanwhile waits for it.
    std::shared_ptr<Completer<bool>> m_following;
    // The record as the session last knew it stored: what tells a key another writer dropped from
    // one only the session holds.
    Json m_storedCopy;
    std::shared_ptr<Completer<bool>> m_rebuild;  // set while a rebuild runs
    bool m_rebuildAgain = false;
    std::vector<std::shared_ptr<AIService>> m_retired;
    bool m_servicesReady = false;
    bool m_disposed = false;
    int m_serviceBuilds = 0;
    int m_running = 0;
};

}  // namespace vorel
