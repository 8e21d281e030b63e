#pragma once

#include "ai/agent/agent.h"
#include "ai/agent/agent_conversation.h"
#include "ai/agent/agent_tool.h"
#include "ai/ai_service.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vorel {

class AgentProvider;
class McpToolSource;

// What a caller hands an agent besides its configuration: the tools it offers.
struct AgentChatData {
    AgentToolList tools;
};

// The AIService of agent mode: every request becomes one agent run (prompt, pictures and history
// from the request's messages; the request's model and temperature are not used, the provider's
// model and its defaults are). A stream carries the answer's text as it arrives, then one empty done
// piece; a failure is one fatal error event and no done piece; cancelling aborts the run.
class AgentService final : public AIService {
public:
    AgentService(std::shared_ptr<AgentProvider> provider, QString protocol, AgentToolList tools);
    ~AgentService() override;

    // Without tools.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AgentService>> fromConfig(Json config);
    // With the caller's tools, then the active MCP servers' tools when `mcp` is given (a failure to
    // list them leaves the caller's tools alone). The caller's list is not changed.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AgentService>> fromConfigWithChat(Json config,
                                                                                       AgentChatData chatData,
                                                                                       McpToolSource* mcp = nullptr);

    [[nodiscard]] QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    [[nodiscard]] AIStream createChatCompletionStream(AIChatRequest request) override;
    [[nodiscard]] QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override;
    [[nodiscard]] QCoro::Task<QStringList> getModelList() override;

    [[nodiscard]] const AgentToolList& tools() const { return m_tools; }
    [[nodiscard]] const AgentProvider& provider() const;
    [[nodiscard]] const QString& protocol() const { return m_protocol; }

    // A request as one agent turn: the last message, when it is the user's, is the prompt (its data
    // pictures the attachments) and leaves the history; otherwise the prompt is the last message's
    // text, which stays in the history too. Throws AIError for a data picture that does not decode.
    struct TurnInput {
        QString prompt;
        QList<AgentAttachment> attachments;
        AgentConversation history;
    };
    [[nodiscard]] static TurnInput splitRequest(const AIChatRequest& request);
    // System, user and assistant messages as the agent's, text only.
    [[nodiscard]] static AgentConversation convertMessages(const QList<AIMessage>& messages);
    // Data URLs of pictures as attachments; other references are skipped.
    [[nodiscard]] static QList<AgentAttachment> createImageAttachments(const QStringList& imageUrls);

private:
    [[nodiscard]] AgentConversation prepare(const AIChatRequest& request) const;

    QString m_protocol;
    AgentToolList m_tools;
    Agent m_agent;
};

}  // namespace vorel
