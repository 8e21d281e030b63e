#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "prompt/regex_script.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
class AIStream;
class AppStores;
class ChatMetaManager;
class MemoryService;
class MessageManager;
class StreamedReply;
class VectorizationService;

// The running streamed reply of a request: cancelling it aborts the network reply, and after a
// cancel neither the done nor the error handling of the stream runs.
struct StreamSubscription {
    std::shared_ptr<AIStream> stream;
    bool cancelled = false;
    void cancel();
};

// What one chat's session holds besides its screen: the record, budgets, services, the message
// manager and the turn's request state. The session creates it with these defaults and fills it
// when it starts; the turn engine's components read and write the turn fields; views read it to
// draw. Everything lives on the UI thread.
struct ChatSessionState {
    // --- the chat ---
    Json chatRecord = Json::object();  // the chat's record (messages never travel with it)
    std::shared_ptr<MessageManager> messageManager;
    std::shared_ptr<AppStores> stores;  // the world's stores, held while the session's work runs
    std::shared_ptr<MemoryService> memoryService;
    ChatMetaManager* chatMetaManager = nullptr;  // the process-wide manager, borrowed

    int historyCount = 10;  // history messages sent
    int maxTokens = 10000;  // the context's character budget
    int globalMaxTokens = 10000;
    int globalHistoryCount = 10;
    bool enableTemperature = false;
    double temperature = 0.0;
    Json customPrompts = Json::object();  // template key → override, loaded when the session starts

    std::shared_ptr<AIService> chatService;
    std::shared_ptr<AIService> summaryService;
    std::shared_ptr<AIService> visionService;

    bool focusInputAfterSend = true;
    QStringList selectedImages;  // picked pictures (file paths) of the next typed send
    bool autoSpeechEnabled = false;
    QMap<QString, QString> statusBarFields;
    std::optional<Json> activeEvent;  // cache behind getActiveEvent

    // --- request state ---
    bool isSending = false;
    bool isRequesting = false;
    // A send has started and its request to the model has not left yet: the views wait with what
    // they would redraw, so that the request goes first.
    bool preparingRequest = false;
    bool abortRequested = false;
    bool userAborted = false;
    bool abortNoticeShown = false;
    bool isRewriteRequest = false;
    bool undoTriggered = false;
    bool autoRewriteEnabled = false;
    bool isCheckingEventCompletion = false;
    std::shared_ptr<StreamSubscription> streamSubscription;
    std::shared_ptr<Completer<bool>> requestCompleter;
    // The reply streaming in now: its placeholder's id and its text so far (held in memory; the
    // store follows behind).
    QString streamingMessageId;
    std::shared_ptr<StreamedReply> streamingReply;

    // --- suggestions and knowledge ---
    bool showSuggestions = false;
    QStringList suggestedReplies{QString(), QString()};
    bool isGeneratingSuggestions = false;
    QStringList knowledgeBookNames;
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    std::shared_ptr<VectorizationService> vectorizationService;
    std::optional<QString> lastKnowledgeBaseContent;

    // --- rewrite, undo and topics ---
    std::optional<Json> lastRewrite;  // what revert writes back
    bool showTopicsButton = false;
    std::optional<QString> undoMemoryBackupPath;
    std::optional<QString> undoKbContentBackupPath;
    std::optional<QString> undoKbVectorBackupPath;
    bool undoMemoryExisted = false;
    bool undoKbContentExisted = false;
    bool undoKbVectorExisted = false;
    std::optional<Json> roleNotebookSnapshot;

    // --- regex rules ---
    bool regexEnabled = false;
    QList<RegexScript> regexScripts;
    QHash<QString, QMap<QString, QString>> regexNotebookCache;
    QHash<QString, std::shared_ptr<Completer<QMap<QString, QString>>>> regexNotebookLoading;

    // The keys of the chat's API configuration (field → key), read from the secure store when the
    // services are built. The record's own API copy never holds keys, since records are stored
    // without them.
    Json apiKeys = Json::object();

    [[nodiscard]] QString chatId() const;
    // The message manager's window of loaded messages, oldest first (empty without a manager).
    // It follows every stored change at once; views hear of changes through the session.
    [[nodiscard]] const Json& messages() const;
    // The record's API configuration with its keys filled in: what every model call is built from.
    [[nodiscard]] Json api() const;
};

}  // namespace vorel
