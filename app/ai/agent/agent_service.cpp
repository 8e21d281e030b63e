/*
 * Adapts the general AI service interface to the tool-calling agent. A request is split into
 * history, prompt and pictures, reassembled by prepare as one conversation ending in a user
 * message, and run by the agent, either awaited for the whole text or detached and fed into a
 * stream channel. Both paths share prepare and log failures, but the awaited one rethrows while
 * the streamed one reports the error through the stream. The factory functions build the provider
 * from the configuration and gather the tools, which stay fixed for the life of the service.
 */
#include "ai/agent/agent_service.h"

#include "ai/agent/agent_provider.h"
#include "ai/agent/custom_provider_factory.h"
#include "ai/ai_error.h"
#include "ai/mcp_tool_source.h"
#include "core/async.h"
#include "core/error_text.h"
#include "platform/log.h"

namespace vorel {

namespace {

QString agentProtocolOf(const Json& config) {
    const QString spec = jsonString(config, "apiSpec");
    // The presence of the key decides, not its text: a configuration without apiSpec, or one that
    // is not an object, counts as "openai".
    return config.is_object() && config.contains("apiSpec") ? spec : QStringLiteral("openai");
}

// The stream of one run: its pieces as the agent yields them, then the done piece; a failure ends it
// with one fatal error.
QCoro::Task<void> streamAgentRun(std::shared_ptr<const Agent> agent, AgentConversation conversation,
                                 std::shared_ptr<AIStreamChannel> channel) {
    // The parameters are taken by value, so the coroutine frame keeps the agent and the channel
    // alive while the run is suspended.
    try {
        auto running = agent->run(std::move(conversation), channel);
        co_await std::move(running);
        // The run also returns normally after a cancel, with the text so far, so getting here does
        // not prove a complete answer. The returned text is dropped because its pieces have
        // already gone to the channel.
        if (channel->isOpen()) channel->pushPiece(QString(), true);
    } catch (const std::exception& e) {
        const QString message = errorText(e);
        logLine(QStringLiteral("API request failed: ") + message);
        if (channel->isOpen()) channel->pushError(message, true);
    }
    // Reached after a normal return and after a caught failure alike, so the done piece or the
    // fatal error has to be pushed before it.
    channel->close();
}

}  // namespace

// Members are initialised in declaration order, so m_tools is filled before m_agent reads it. The
// agent must be given m_tools and not the parameter, which has been moved from by then.
AgentService::AgentService(std::shared_ptr<AgentProvider> provider, QString protocol, AgentToolList tools)
    : m_protocol(std::move(protocol)), m_tools(std::move(tools)), m_agent(std::move(provider), m_tools) {}

AgentService::~AgentService() = default;

const AgentProvider& AgentService::provider() const { return m_agent.provider(); }

QCoro::Task<std::unique_ptr<AgentService>> AgentService::fromConfig(Json config) {
    co_return std::make_unique<AgentService>(CustomProviderFactory::createFromConfig(config), agentProtocolOf(config),
                                             AgentToolList{});
}

QCoro::Task<std::unique_ptr<AgentService>> AgentService::fromConfigWithChat(Json config, AgentChatData chatData,
                                                                            McpToolSource* mcp) {
    AgentToolList tools = std::move(chatData.tools);
    if (mcp) {
        // Only the tool listing is guarded. Creating the provider happens outside this block, so
        // an exception from it still reaches whoever awaits the task.
        try {
            auto listing = mcp->getActiveTools();
            const AgentToolList fromServers = co_await std::move(listing);
            tools.append(fromServers);
            logLine(QStringLiteral("AgentService.fromConfigWithChat - 添加了 %1 个MCP工具").arg(fromServers.size()));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("AgentService.fromConfigWithChat - 获取MCP工具失败: ") + errorText(e));
        }
    }
    co_return std::make_unique<AgentService>(CustomProviderFactory::createFromConfig(config), agentProtocolOf(config),
                                             std::move(tools));
}

// Appends one entry per message in the same order, which splitRequest relies on when it removes
// the last entry.
AgentConversation AgentService::convertMessages(const QList<AIMessage>& messages) {
    AgentConversation out;
    for (const AIMessage& m : messages) {
        switch (m.role) {
        case AIMessageRole::system:
            out.append(AgentMessage::system(m.content));
            break;
        case AIMessageRole::user:
            out.append(AgentMessage::user(m.content));
            break;
        case AIMessageRole::assistant:
            out.append(AgentMessage::model(m.content));
            break;
        }
    }
    return out;
}

QList<AgentAttachment> AgentService::createImageAttachments(const QStringList& imageUrls) {
    QList<AgentAttachment> out;
    for (const QString& url : imageUrls) {
        // A reference that is not a data URL is skipped, whereas a data URL that is malformed
        // fails the whole request further down.
        if (!url.startsWith(QLatin1String("data:image/"))) {
            logLine(QStringLiteral("AgentService - a picture that is not a data URL is left out"));
            continue;
        }
        const qsizetype comma = url.indexOf(QLatin1Char(','));
        if (comma < 0) throw AIError(AIError::Kind::badRequest, QStringLiteral("Invalid image data URL: no data"));
        // Without the abort option Qt skips characters outside the base64 alphabet and would
        // return damaged picture bytes instead of an error.
        const auto decoded =
            QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw AIError(AIError::Kind::badRequest, QStringLiteral("Invalid image data URL: bad base64"));
        const qsizetype colon = url.indexOf(QLatin1Char(':'));
        const qsizetype semi = url.indexOf(QLatin1Char(';'));
        // For "data:image/png;base64,..." the colon is at 4 and the semicolon at 14, so 9
        // characters from 5 give "image/png". With no semicolon the index is -1 and the type runs
        // up to the comma.
        const QString mime =
            semi > colon ? url.mid(colon + 1, semi - colon - 1) : url.mid(colon + 1, comma - colon - 1);
        // The part after the slash becomes the file extension: "image/jpeg" yields "image.jpg" and
        // "image/png" yields "image.png".
        QString subtype = mime.section(QLatin1Char('/'), 1);
        if (subtype == QLatin1String("jpeg")) subtype = QStringLiteral("jpg");
        out.append(AgentAttachment{decoded.decoded, mime, QStringLiteral("image.") + subtype});
    }
    return out;
}

AgentService::TurnInput AgentService::splitRequest(const AIChatRequest& request) {
    TurnInput in;
    in.history = convertMessages(request.messages);
    if (!request.messages.isEmpty() && request.messages.last().role == AIMessageRole::user) {
        const AIMessage& last = request.messages.last();
        in.prompt = last.content;
        if (last.hasImages()) in.attachments = createImageAttachments(*last.imageUrls);
        // The prompt is appended again by prepare together with its pictures; leaving it here
        // would send it twice.
        in.history.removeLast();
    }
    // With "Hi" from the user and then "Hello" from the assistant, the prompt becomes "Hello" and
    // the history keeps both. An empty message list leaves the prompt empty.
    if (in.prompt.isEmpty() && !request.messages.isEmpty()) in.prompt = request.messages.last().content;
    return in;
}

AgentConversation AgentService::prepare(const AIChatRequest& request) const {
    TurnInput in = splitRequest(request);
    QStringList names;
    for (const AgentTool& t : m_tools) names << t.name;
    logLine(QStringLiteral("AgentService - protocol: %1, request model: %2, temperature: %3")
                .arg(m_protocol, request.model,
                     request.temperature ? QString::number(*request.temperature) : QStringLiteral("null")));
    logLine(QStringLiteral("AgentService - history: %1, tools: %2 [%3], attachments: %4")
                .arg(in.history.size())
                .arg(m_tools.size())
                .arg(names.join(QStringLiteral(", ")))
                .arg(in.attachments.size()));
    // The history and attachments are moved out from here on, so the log lines that read their
    // sizes have to come first.
    AgentConversation conversation = std::move(in.history);
    conversation.append(AgentMessage::user(in.prompt, std::move(in.attachments)));
    return conversation;
}

QCoro::Task<AIChatResponse> AgentService::createChatCompletion(AIChatRequest request) {
    try {
        AgentConversation conversation = prepare(request);
        const Agent agent = m_agent;  // the run keeps what it needs if the service goes meanwhile
        // No channel is passed, so an event the reader could not make out fails the call instead
        // of being reported beside a partial answer.
        auto running = agent.run(std::move(conversation));
        const QString text = co_await std::move(running);
        co_return AIChatResponse{text};
    } catch (const std::exception& e) {
        logLine(QStringLiteral("API request failed: ") + errorText(e));
        // Rethrows the same exception object, so the caller still sees the AIError and its kind.
        throw;
    }
}

AIStream AgentService::createChatCompletionStream(AIChatRequest request) {
    AgentConversation conversation;
    // Preparation runs before the channel exists, so a picture that does not decode comes back as
    // an already failed stream and not as an exception from this call.
    try {
        conversation = prepare(request);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("API request failed: ") + errorText(e));
        return AIStream::failed(errorText(e));
    }
    auto [stream, channel] = AIStream::create();
    // The run is detached and owns its own copy of the agent, so the stream can be returned at
    // once and the service may be destroyed while pieces are still arriving.
    fireAndForget(streamAgentRun(std::make_shared<const Agent>(m_agent), std::move(conversation), channel));
    return std::move(stream);
}

QCoro::Task<Json> AgentService::createImage(QString, std::optional<Json>) {
    throw AIError(AIError::Kind::unsupported, QStringLiteral("Image generation is not available in agent mode"));
    // Never reached, but it makes the function a coroutine, so the error is delivered through the
    // task and not thrown at the call itself.
    co_return Json();
}

QCoro::Task<QStringList> AgentService::getModelList() {
    throw AIError(AIError::Kind::unsupported, QStringLiteral("The model list is not available in agent mode"));
    co_return QStringList();
}

}  // namespace vorel
