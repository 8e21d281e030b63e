/*
 * Builds one chat request that asks a model to rewrite a role, sends it and turns the answer into
 * JSON. request() reads the stored configurations, picks the active one, lets buildMessages() join
 * system prompt and user text, and passes the reply to parseReply(). The class keeps no state, and
 * failures reach the caller as exceptions.
 */
#include "roles/role_update_ai.h"

#include "ai/chat_service.h"
#include "core/l10n.h"
#include "prompt/markdown_utils.h"
#include "prompt/think_tag_filter.h"
#include "roles/role_assists.h"
#include "storage/stores/api_config_store.h"

#include <stdexcept>

namespace vorel {

QString RoleUpdateAI::systemPrompt(const CustomPromptMap& overrides, const Json& base) {
    TextMap values;
    values.set(QStringLiteral("role_data"), dumpCompact(base));
    return PromptTemplates::eval(PromptTemplates::withOverride(PromptKey::roleUpdateAISystemPrompt, overrides), values);
}

Json RoleUpdateAI::buildMessages(const CustomPromptMap& overrides, const Json& base, const QString& request) {
    return Json::array({Json{{"role", "system"}, {"content", toStd(systemPrompt(overrides, base))}},
                        Json{{"role", "user"}, {"content", toStd(request.trimmed())}}});
}

Json RoleUpdateAI::parseReply(const QString& reply) {
    try {
        // Think tags are filtered first, then code fences are cleaned, and what is left is
        // decoded.
        return RoleAssists::decodeObject(MarkdownUtils::cleanCodeBlocks(ThinkTagFilter::filter(reply)));
    } catch (const std::exception& e) {
        throw std::runtime_error(toStd(pickText("AI返回的数据格式不正确: ", "AI return data format incorrect: ") +
                                       QString::fromUtf8(e.what())));
    }
}

// The map and both texts are taken by value, so they live in the coroutine across its awaits;
// `configs` and `chat` are references and must outlive the task.
QCoro::Task<Json> RoleUpdateAI::request(const ApiConfigStore& configs, ChatService& chat, CustomPromptMap overrides,
                                        Json base, QString requestText) {
    const Json stored = co_await configs.getApiConfigs();
    if (!stored.is_array() || stored.empty())
        throw std::runtime_error(toStd(pickText("未找到可用的API配置", "No available API config")));
    const Json config = RoleAssists::activeConfig(stored);
    const Json messages = buildMessages(overrides, base, requestText);
    const QString reply = co_await chat.sendMessage(config, messages);
    co_return parseReply(reply);
}

}  // namespace vorel
