/*
 * Sends one chat turn to the AI service and stores the reply in the turn's placeholder message.
 * processAIRequest converts pictures, builds the request, starts a detached coroutine for a
 * streamed or a whole reply, then waits on a shared completer. Both ways end in storeFinalReply,
 * which completes that completer with true once the text is written; failures and empty replies
 * complete it with false. The session state holds the same completer, so an abort can settle it
 * from outside, and the coroutines check for that after their waits. The remaining methods turn
 * error texts into notices and undo a turn that failed.
 */
#include "chat/turn/model_request.h"

#include "ai/ai_error.h"
#include "ai/ai_message.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/ai_stream.h"
#include "chat/chat_switches.h"
#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/streamed_reply.h"
#include "chat/turn/turn_driver.h"
#include "chat/turn/turn_regex_rules.h"
#include "core/async.h"
#include "core/completer.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/picture_bytes.h"
#include "platform/log.h"
#include "prompt/think_tag_filter.h"
#include "storage/message_manager.h"
#include "storage/path_utils.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <vector>

namespace vorel {

namespace {

// Longest side, in pixels, of a picture that is sent; larger ones are scaled down and smaller ones
// keep their size.
constexpr int kMaxPictureSide = 1024;
constexpr int kJpegQuality = 85;

// Stream errors some providers report for chunks without content; the stream goes on and its end
// decides the outcome.
bool isIgnoredStreamError(const QString& error) {
    // Plain case-sensitive substring tests. If such errors are all a stream delivers, its text
    // stays empty and storeFinalReply reports an empty reply instead of an error.
    return error.contains(QLatin1String("No element")) ||
           error.contains(QLatin1String("type 'Null' is not a subtype of type 'num'")) ||
           error.contains(QLatin1String("{role: model}"));
}

// One picture anywhere in the context, an earlier message included, makes the whole request a
// picture request. An entry with an empty "images" array does not count.
bool hasPictures(const Json& context) {
    if (!context.is_array()) return false;
    for (const Json& entry : context) {
        if (!entry.is_object()) continue;
        const auto images = entry.find("images");
        if (images != entry.end() && images->is_array() && !images->empty()) return true;
    }
    return false;
}

// The temperature of the chat's API configuration when it enables its own, else the session's
// global one when that is on, else none. A stored value that is not a number fails the request.
std::optional<double> requestTemperature(const Json& api, const ChatSessionState& state) {
    // A null or absent value counts as not set, so the session's temperature is tried next even
    // with the configuration's switch on.
    if (isOn(api, chat_switches::apiTemperature) && api.contains("temperature") && !api["temperature"].is_null()) {
        const Json& value = api["temperature"];
        if (value.is_number()) return value.get<double>();
        bool ok = false;
        const double parsed = jsonText(api, "temperature").trimmed().toDouble(&ok);
        if (!ok) throw AIError(AIError::Kind::badRequest, QStringLiteral("FormatException: Invalid double"));
        return parsed;
    }
    if (state.enableTemperature) return state.temperature;
    return std::nullopt;
}

// One picture file as a data URL, or an empty text when it cannot be read (logged). Runs on a
// worker thread: decoding and re-encoding a photo takes far longer than a frame.
QString pictureDataUrl(const QString& file) {
    try {
        // Catching here keeps a bad picture from failing the request: the empty text makes
        // convertImagePathsToBase64 leave out just this one.
        return ModelRequest::processImage(file);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("图片转换失败: ") + QString::fromUtf8(e.what()));
    }
    return {};
}

// Partial text: neither the full-text index nor the automatic upload see it. A write queued
// behind a running one is dropped once the request was aborted.
QCoro::Task<void> writePartialReply(std::shared_ptr<MessageManager> manager, QString id,
                                    std::shared_ptr<Completer<bool>> result, QString text) {
    if (result->isCompleted()) co_return;
    auto writing = manager->updatePartialContent(std::move(id), std::move(text));
    co_await std::move(writing);
}

}  // namespace

// What one request shares between processAIRequest, which waits, and the detached coroutine that
// fetches the answer. It is held by shared_ptr because either can finish first.
struct ModelRequest::Request {
    QString placeholderId;
    std::shared_ptr<MessageManager> manager;
    std::shared_ptr<Completer<bool>> result = std::make_shared<Completer<bool>>();
    std::function<void()> onEmptyReply;
    std::function<void(QString)> onError;
    std::shared_ptr<StreamedReply> reply;  // streamed requests only
    std::shared_ptr<AIService> service;    // kept while its answer is awaited
    bool streamFailed = false;

    // Once the result is set nothing of this request reports anything again: an abort set it to
    // false, and a late answer must not write into a turn that was rolled back.
    [[nodiscard]] bool settled() const { return result->isCompleted(); }
    // The callback runs before the result is completed, so the caller has been told the reason by
    // the time processAIRequest returns false. Once settled, both steps are skipped.
    void fail(const QString& error) {
        if (settled()) return;
        if (onError) onError(error);
        result->complete(false);
    }
    // Same order and same guard as fail, for a request that succeeded but left no text to store.
    void empty() {
        if (settled()) return;
        if (onEmptyReply) onEmptyReply();
        result->complete(false);
    }
};

ModelRequest::ModelRequest(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session), m_alive(std::make_shared<bool>(true)) {}

// The coroutines hold their own copy of this flag and test it after a wait, before touching
// members. It is a plain bool, so they have to read it on the thread that destroys this object.
ModelRequest::~ModelRequest() { *m_alive = false; }

bool ModelRequest::isAborted(const Request& request) const {
    if (request.settled()) return true;
    // The abort flag belongs to the session, not to a request. It counts only while this request's
    // completer is the current one, so an older request does not take a newer one's abort for its
    // own.
    return m_state.requestCompleter == request.result && m_state.abortRequested;
}

// Returns true only once the final text is stored. After an early failure or abort it returns
// false without sending anything.
QCoro::Task<bool> ModelRequest::processAIRequest(QString placeholderId, Json contextMessages,
                                                 std::function<void()> onEmptyReply,
                                                 std::function<void(QString error)> onError) {
    const auto alive = m_alive;
    auto request = std::make_shared<Request>();
    request->placeholderId = placeholderId;
    request->manager = m_state.messageManager;
    request->onEmptyReply = std::move(onEmptyReply);
    request->onError = std::move(onError);
    // The result exists from the start, so an abort during the preparation below still reaches it.
    m_state.requestCompleter = request->result;
    if (m_state.abortRequested) {
        // Aborted before the request existed: nothing is sent.
        request->result->complete(false);
        co_return false;
    }

    const Json api = m_state.api();
    const bool pictures = hasPictures(contextMessages);

    // The service is created on first use and kept in the session state for later requests. A
    // configuration it cannot be built from ends the request here through onError.
    if (!m_state.chatService) {
        try {
            if (!api.is_object())
                throw AIError(AIError::Kind::badRequest,
                              pickText("聊天没有API配置", "The chat has no API configuration"));
            m_state.chatService = std::shared_ptr<AIService>(AIServiceFactory::createChatService(api));
        } catch (...) {
            request->fail(errorText(std::current_exception()));
            co_return false;
        }
    }

    try {
        // Without a vision service, a picture request goes to the chat service.
        std::shared_ptr<AIService> service =
            pictures && m_state.visionService ? m_state.visionService : m_state.chatService;
        const bool streaming = isOn(m_state.chatRecord, chat_switches::stream);
        AIChatRequest chatRequest;
        chatRequest.temperature = requestTemperature(api, m_state);
        QString model;
        // The model name falls through three steps: the vision model for picture requests, then
        // the chat model, then the fixed default. A picture request with no vision model set
        // therefore uses the chat model's name.
        if (pictures) model = jsonText(api, "visionModel");
        if (model.isEmpty()) model = jsonText(api, "chatModel");
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");
        chatRequest.model = model;

        // Every entry's pictures are converted at once; the messages keep the context's order.
        std::vector<AIMessage> messages;
        // Runs parallel to messages: each entry pushes once into both, with nullopt for an entry
        // without pictures, so converting[i] always belongs to messages[i].
        std::vector<std::optional<QCoro::Task<QStringList>>> converting;
        if (contextMessages.is_array()) {
            for (const Json& entry : contextMessages) {
                Json map = Json::object();
                map["role"] = entry.is_object() && entry.contains("role") ? entry["role"] : Json();
                map["content"] = entry.is_object() && entry.contains("content") ? entry["content"] : Json();
                AIMessage message = AIMessage::fromMap(map);
                message.content = ThinkTagFilter::filter(message.content);
                messages.push_back(std::move(message));
                // A QCoro task starts running when it is called, so this already hands the
                // pictures to the workers; the loop below merely collects the results.
                if (entry.contains("images") && entry["images"].is_array())
                    converting.emplace_back(convertImagePathsToBase64(jsonStringList(entry["images"])));
                else
                    converting.emplace_back(std::nullopt);
            }
        }
        for (size_t i = 0; i < messages.size(); ++i) {
            if (!converting[i]) continue;
            QStringList urls = co_await std::move(*converting[i]);
            messages[i].imageUrls = std::move(urls);
        }
        // The wait for pictures may have outlived this object, so alive is tested first: isAborted
        // reads the session state through a member.
        if (!*alive || isAborted(*request)) co_return false;
        for (AIMessage& message : messages) chatRequest.messages.push_back(std::move(message));
        request->service = service;

        if (streaming) {
            auto stream = std::make_shared<AIStream>(service->createChatCompletionStream(chatRequest));
            // The writer captures these by value and not this, so a partial write can still run
            // after the component is gone.
            const auto manager = request->manager;
            const QString id = placeholderId;
            const auto result = request->result;
            request->reply = std::make_shared<StreamedReply>(
                [manager, id, result](QString text) { return writePartialReply(manager, id, result, std::move(text)); },
                StreamedReply::kWritePeriod);
            auto subscription = std::make_shared<StreamSubscription>();
            subscription->stream = stream;
            // The state is filled before readStream is called, because that coroutine starts at
            // once and compares these fields with its own objects when it ends. Setting them
            // afterwards could leave a finished stream marked as current.
            m_state.streamSubscription = subscription;
            m_state.streamingMessageId = placeholderId;
            m_state.streamingReply = request->reply;
            fireAndForget(readStream(request, subscription));
        } else {
            // The request is moved into the coroutine, which also gets its own reference to the
            // service, so neither depends on this frame.
            fireAndForget(awaitWholeReply(request, service, std::move(chatRequest)));
        }
        // Reached only when the request was started; an exception on the way skips it.
        requestLeft();
    } catch (...) {
        request->fail(errorText(std::current_exception()));
        co_return false;
    }

    auto waiting = request->result->future();
    // Completed by storeFinalReply, by fail or empty, or by an abort from outside. Nothing after
    // this wait touches a member, so no alive check is needed.
    const bool stored = co_await waiting;
    co_return stored;
}

// Clearing the flag before the signal makes a second call during the same preparation do nothing.
void ModelRequest::requestLeft() {
    if (!m_state.preparingRequest) return;
    m_state.preparingRequest = false;
    emit m_session.requestLeft();
}

// Reads events until the stream ends, fails or is cancelled. Pieces go to onStreamPiece, and the
// collected text is stored once the stream has ended.
QCoro::Task<void> ModelRequest::readStream(std::shared_ptr<Request> request,
                                           std::shared_ptr<StreamSubscription> subscription) {
    const auto alive = m_alive;
    // However the stream ends, its reply no longer streams in: views take the stored text again.
    struct StreamingEnds {
        std::shared_ptr<bool> alive;
        ChatSessionState& state;
        std::shared_ptr<StreamedReply> reply;
        ~StreamingEnds() {
            // The comparison matters when a new request has already put its own reply into the
            // state: the older stream then leaves those fields alone.
            if (*alive && state.streamingReply == reply) {
                state.streamingReply = nullptr;
                state.streamingMessageId.clear();
            }
        }
    } streamingEnds{alive, m_state, request->reply};
    for (;;) {
        auto next = subscription->stream->next();
        std::optional<AIStreamEvent> event = co_await next;
        // After a cancel no handler runs, and after the engine went nothing touches it.
        if (subscription->cancelled || !*alive) co_return;
        // An empty optional is the normal end of the stream; errors arrive as events.
        if (!event) break;
        if (!event->isError()) {
            onStreamPiece(*request, event->chunk.content);
            continue;
        }
        if (isIgnoredStreamError(event->error)) {
            logLine(QStringLiteral("忽略流式错误: ") + event->error);
            continue;
        }
        request->streamFailed = true;
        request->fail(event->error);
        // The request failed: its network reply stops too.
        if (m_state.streamSubscription == subscription) m_state.streamSubscription = nullptr;
        subscription->cancel();
        co_return;
    }

    // Cleared only if still ours, since a newer request may have put its own subscription there.
    if (m_state.streamSubscription == subscription) m_state.streamSubscription = nullptr;
    if (isAborted(*request)) {
        request->result->complete(false);
        co_return;
    }
    if (request->streamFailed) co_return;
    // The reply is stored also when no page shows the session any more: it finishes for the chat.
    auto storing = storeFinalReply(request, request->reply->text());
    // Waiting here keeps streamingEnds from running until storing is over, so the state still
    // names the streamed reply while the final text is being written.
    co_await std::move(storing);
}

// Adds the piece to the collected reply, shows it, then writes the partial text if append said a
// write is due. An empty piece causes neither a signal nor a write.
void ModelRequest::onStreamPiece(Request& request, const QString& piece) {
    if (isAborted(request)) return;
    const bool due = request.reply->append(piece);
    if (piece.isEmpty()) return;
    // The views get the text now; the store follows at the lengths the write rule picks.
    emit m_session.streamedText(request.placeholderId, piece);
    if (due) request.reply->writeNow();
}

QCoro::Task<void> ModelRequest::awaitWholeReply(std::shared_ptr<Request> request, std::shared_ptr<AIService> service,
                                                AIChatRequest chatRequest) {
    const auto alive = m_alive;
    QString reply;
    // The error is kept as text so that success and failure both pass the alive check before any
    // callback runs.
    std::optional<QString> failure;
    try {
        auto asking = service->createChatCompletion(std::move(chatRequest));
        const AIChatResponse response = co_await std::move(asking);
        reply = response.content;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!*alive) co_return;
    if (failure) {
        request->fail(*failure);
        co_return;
    }
    // The late answer of an aborted request writes nothing.
    if (isAborted(*request)) co_return;
    // Catches only a reply with no characters at all. One made of blanks or pat tags goes on to
    // storeFinalReply, which reports it as empty after cleaning.
    if (reply.isEmpty()) {
        request->empty();
        co_return;
    }
    auto storing = storeFinalReply(request, reply);
    co_await std::move(storing);
}

// The last step of both ways: wait for partial writes, clean the text, store it, report success.
// Abort is checked again after each wait, because a rollback may have begun meanwhile.
QCoro::Task<void> ModelRequest::storeFinalReply(std::shared_ptr<Request> request, QString reply) {
    const auto alive = m_alive;
    try {
        // Only streamed requests have a reply object. A partial write landing after the final one
        // would replace the full text with a shorter one.
        if (request->reply) {
            // Every partial write has landed before the final one starts.
            auto finishing = request->reply->finish();
            co_await std::move(finishing);
            if (!*alive) co_return;
        }
        if (isAborted(*request)) co_return;
        // Pat tags go first, so the regex scripts see the text without them.
        QString text = removePatTags(reply);
        if (m_state.regexEnabled && !m_state.regexScripts.isEmpty()) {
            auto applying = m_engine.regex().applyToText(text, QStringLiteral("to_db"));
            text = co_await std::move(applying);
            if (!*alive || isAborted(*request)) co_return;
        }
        // Storing an empty reply would leave half a turn behind.
        if (text.trimmed().isEmpty()) {
            request->empty();
            co_return;
        }
        // The text is stored untrimmed; trimming served only the emptiness test.
        auto writing = request->manager->updateMessageContentById(request->placeholderId, text, false, true);
        co_await std::move(writing);
        if (!*alive || isAborted(*request)) co_return;
        // Comes after the write, so a true result means that the message holds the final text.
        request->result->complete(true);
    } catch (...) {
        if (*alive) request->fail(errorText(std::current_exception()));
    }
}

// The list returned can be shorter than the one passed in, because unreadable pictures are left
// out. Of three paths with the second missing, the first and third come back in that order.
QCoro::Task<QStringList> ModelRequest::convertImagePathsToBase64(QStringList paths) {
    // Each picture is read and re-encoded on a worker; the answers are collected in path order.
    struct Slot {
        QString ready;
        std::optional<QFuture<QString>> pending;
    };
    std::vector<Slot> parts;
    for (const QString& path : paths) {
        try {
            // A picture that is already a data URL passes through unchanged, without scaling or
            // re-encoding.
            if (path.startsWith(QLatin1String("data:image/"))) {
                parts.push_back({path, std::nullopt});
                continue;
            }
            const QString file = path.startsWith(QLatin1String("rel://")) ? PathUtils::getAbsolutePath(path) : path;
            if (file.isEmpty() || !QFileInfo(file).isFile()) {
                logLine(QStringLiteral("图片文件不存在，已跳过"));
                continue;
            }
            // The worker runs a free function on a copy of the path and so never touches this
            // object.
            QFuture<QString> future = QtConcurrent::run(pictureDataUrl, file);
            parts.push_back({QString(), std::move(future)});
        } catch (const std::exception& e) {
            logLine(QStringLiteral("图片转换失败: ") + QString::fromUtf8(e.what()));
        }
    }
    QStringList urls;
    for (Slot& slot : parts) {
        if (!slot.pending) {
            urls << slot.ready;
            continue;
        }
        QFuture<QString> future = *slot.pending;
        const QString url = co_await awaitFuture(future);
        // Empty means the conversion failed, which the worker has already logged.
        if (!url.isEmpty()) urls << url;
    }
    co_return urls;
}

// Throws when the file cannot be read, decoded or encoded. It uses no members, which lets it run
// on a worker thread.
QString ModelRequest::processImage(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("无法读取图片");
    const QByteArray bytes = file.readAll();
    file.close();
    // GIFs are sent byte for byte, since a JPEG would hold just one frame. The file suffix
    // decides, in any letter case, and the size limit does not apply to them.
    if (QFileInfo(filePath).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64());

    QImage image = PictureBytes::decode(bytes);
    if (image.isNull()) throw std::runtime_error("无法解码图片");
    const int width = image.width();
    const int height = image.height();
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        // The smaller factor makes both sides fit and keeps the proportions: 4000 x 3000 gives
        // min(0.256, 0.341) = 0.256, hence 1024 x 768.
        const double scale = std::min(double(kMaxPictureSide) / width, double(kMaxPictureSide) / height);
        const int newWidth = std::max(1, qRound(width * scale));
        // Very narrow pictures could round to zero: 5000 x 2 has the factor 0.2048 and a height of
        // 0.41, which is raised to 1.
        const int newHeight = std::max(1, qRound(height * scale));
        image = image.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the picture is first brought to a format without an alpha
    // channel.
    if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", kJpegQuality))
        throw std::runtime_error("无法编码图片");
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

QString ModelRequest::removePatTags(const QString& text) {
    // Matches the opening and self-closing forms, such as <pat>, <PAT> and <pat />, but not
    // </pat>. Only the tag is removed; the text around it stays.
    static const QRegularExpression pat(QStringLiteral("<pat\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.remove(pat);
    return out;
}

// Builds the text shown for a failed request. Without an API key the advice to set one replaces
// the error altogether; otherwise the groups below are tried in order and the first match gives
// the reason.
QString ModelRequest::apiErrorMessage(const QString& error, const QString& fallbackText) const {
    const Json api = m_state.api();
    const QString key = jsonText(api, "apiKey");
    if (!api.is_object() || key.isEmpty())
        return pickText("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set an API key first");

    // The key never reaches a message, also when a server echoes it back.
    QString shown = error;
    if (key.size() >= 8) shown.replace(key, QStringLiteral("***"));
    const QString name = jsonText(api, "name");
    // Lowercased after the key was replaced, so characters of a replaced key cannot pick a reason.
    // The words searched for must be lowercase too.
    const QString lower = shown.toLower();
    const auto mentions = [&lower](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (lower.contains(QLatin1String(w))) return true;
        return false;
    };
    // The likely reason on one line, what the server said on the next.
    const auto withReason = [&shown](const QString& reason) { return reason.trimmed() + QLatin1Char('\n') + shown; };
    // This group comes first, so "401 Unauthorized: connection closed" is explained by the key and
    // not by the network.
    if (mentions({"invalid token", "invalid api key", "invalid key", "authentication failed", "unauthorized", "401",
                  "incorrect api key", "wrong api key"}))
        return withReason(pickText(
            QStringLiteral("可能原因：API密钥（") + name + QStringLiteral("...）无效，请检查密钥是否正确或已过期 "),
            QStringLiteral("Possible reason: API key (") + name +
                QStringLiteral("...) is invalid, please check if the key is correct or has expired ")));
    if (mentions({"quota exceeded", "insufficient quota", "billing", "rate limit", "exceeded your current quota",
                  "maximum monthly", "account balance", "credit"}))
        return withReason(
            pickText("可能原因：账户余额不足或请求频率超限，请检查账户余额或充值后重试 ",
                     "Possible reason: account balance insufficient or request frequency limit exceeded, please "
                     "check account balance or recharge and try again "));
    if (mentions({"connection", "timeout", "network", "socket", "could not resolve host", "connect", "timed out",
                  "connection terminated"}))
        return withReason(
            pickText("可能原因：网络连接问题，请检查网络状态后重试 ",
                     "Possible reason: network connection problem, please check your network status and try "
                     "again "));
    if (mentions({"model not found", "invalid model", "unsupported model", "model overloaded", "currently overloaded"}))
        return withReason(
            pickText("可能原因：模型调用错误，当前选择的模型可能不可用或过载 ",
                     "Possible reason: model call error, the current selected model may be unavailable or "
                     "overloaded "));
    // No group matched: the caller's text leads, followed by the configuration's name and the
    // server's message, with no guess at a reason.
    return pickText(fallbackText + QStringLiteral("（API Key: ") + name + QStringLiteral("...）：") + shown,
                    fallbackText + QStringLiteral(" (API Key: ") + name + QStringLiteral("...): ") + shown);
}

void ModelRequest::handleAPIError(const QString& error, const QString& fallbackText) {
    person().notify(ChatSessionHost::Notice::error, apiErrorMessage(error, fallbackText));
}

// Takes back a failed turn: the session is freed for sending first, then the messages are deleted
// in the background without waiting for the store.
void ModelRequest::handleRollback(const QString& placeholderId, const QString& sentText, const QString& userMessageId,
                                  bool giveTextBack) {
    m_engine.driver().endRequest();
    m_state.isSending = false;
    const auto manager = m_state.messageManager;
    // The text "null" is treated like an empty id, so no deletion is attempted for it.
    if (manager && !placeholderId.isEmpty() && placeholderId != QLatin1String("null"))
        fireAndForget(manager->deleteMessage(placeholderId));
    // Without a user message only the placeholder is removed, and the text is not given back even
    // if giveTextBack is set.
    if (userMessageId.isEmpty()) return;
    if (manager) fireAndForget(manager->deleteMessage(userMessageId));
    // The view puts it back before what the user typed meanwhile.
    if (giveTextBack) emit m_session.textReturned(sentText);
}

}  // namespace vorel
