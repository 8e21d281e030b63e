/*
 * Prepares, sends and interprets the model calls that turn a picture into role fields, and
 * downloads the picture. visionConfig() and buildPrompt() supply what requestCard() sends by way
 * of buildRequest(), and prefillFromReply() turns the answer into a role map. summarizeContext()
 * is a separate call whose text can serve as the description for buildPrompt(), with
 * contextFallback() as the substitute. The coroutines take their parameters by value, so these
 * stay valid across each co_await. Each chat service serves one request and is disposed of on
 * success and failure alike.
 */
#include "roles/image_to_card.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/api_config.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/outside_fetcher.h"
#include "prompt/markdown_utils.h"
#include "prompt/think_tag_filter.h"
#include "roles/role_assists.h"

#include <QUrl>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

// The result may be empty; callers test for that and move on to their next choice.
QString nonEmpty(const Json& config, const char* key) { return jsonString(config, key); }

}  // namespace

QString ImageToCard::refererHeader(const QString& referer) {
    if (referer.isEmpty()) return {};
    const QUrl url(referer, QUrl::StrictMode);
    // A bare word parses as a relative address without scheme and host, so it is returned
    // unchanged. Otherwise path and query are left out.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return referer;
    return url.scheme() + QStringLiteral("://") + url.host();
}

QList<QPair<QByteArray, QByteArray>> ImageToCard::pictureHeaders(const QString& referer, bool withUserAgent) {
    QList<QPair<QByteArray, QByteArray>> headers;
    if (withUserAgent) headers << qMakePair(QByteArray("User-Agent"), QByteArray(kUserAgent));
    if (!referer.isEmpty()) headers << qMakePair(QByteArray("Referer"), refererHeader(referer).toUtf8());
    return headers;
}

bool ImageToCard::hasVisionModel(const Json& config) {
    return config.is_object() && !config.empty() && !nonEmpty(config, "visionModel").isEmpty();
}

Json ImageToCard::visionConfig(const Json& config) {
    Json copy =
        ApiConfig::withPurposeEndpoint(config.is_object() ? config : Json::object(), "visionApiUrl", "visionApiKey");
    // buildRequest() looks at `chatModel` first, so the vision model has to take its place.
    // Without a vision model the chat model stays and is used.
    if (const QString model = nonEmpty(copy, "visionModel"); !model.isEmpty()) copy["chatModel"] = toStd(model);
    return copy;
}

QString ImageToCard::buildPrompt(const CustomPromptMap& overrides, const QString& description) {
    const QString tpl = PromptTemplates::withOverride(PromptKey::imageToCharacterPrompt, overrides);
    ValueMap values;
    const QString trimmed = description.trimmed();
    // A blank description leaves the value unset, not empty; that is what drops the template's
    // section.
    if (!trimmed.isEmpty()) values.set(QStringLiteral("user_description"), PromptValue(trimmed));
    return PromptTemplates::evalWithConditions(tpl, values);
}

AIChatRequest ImageToCard::buildRequest(const Json& visionConfig, const QString& prompt,
                                        const QString& pictureDataUrl) {
    AIChatRequest request;
    request.model = nonEmpty(visionConfig, "chatModel");
    // Reached only when `chatModel` is empty, for instance with a configuration that did not pass
    // through visionConfig().
    if (request.model.isEmpty()) request.model = nonEmpty(visionConfig, "visionModel");
    if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o");
    AIMessage message;
    message.role = AIMessageRole::user;
    message.content = prompt;
    message.imageUrls = QStringList{pictureDataUrl};
    request.messages << message;
    // A reply cut off at this limit may no longer be a whole JSON object, which prefillFromReply()
    // refuses.
    request.options = Json{{"max_tokens", 1000}};
    return request;
}

Json ImageToCard::prefillFromReply(const QString& reply, const QString& picturePath) {
    // Reasoning goes first, then the outer white space, so that a code fence behind a think block
    // stands at the start when the fences are removed.
    const Json card =
        RoleAssists::decodeObject(MarkdownUtils::cleanCodeBlocks(ThinkTagFilter::filter(reply).trimmed()));
    Json role = Json::object();
    // The default name is for a missing `name` only; one that is present but empty stays empty.
    role["name"] = toStd(jsonMember(card, "name") ? jsonText(card, "name") : pickText("未命名角色", "Unnamed Role"));
    const struct {
        const char* roleKey;
        const char* cardKey;
    } fields[] = {{"desp", "description"},
                  {"personality", "personality"},
                  {"scenario", "scenario"},
                  {"first_message", "first_mes"},
                  {"mes_example", "mes_example"}};
    for (const auto& f : fields) role[f.roleKey] = toStd(jsonText(card, f.cardKey));
    role["imported_image"] = toStd(picturePath);
    return role;
}

QCoro::Task<QString> ImageToCard::requestCard(Json visionConfig, QString prompt, QString pictureDataUrl) {
    std::shared_ptr<AIService> service = AIServiceFactory::createChatService(visionConfig);
    try {
        const AIChatResponse answer =
            co_await service->createChatCompletion(buildRequest(visionConfig, prompt, pictureDataUrl));
        service->dispose();
        co_return answer.content;
    } catch (...) {
        // The service is released before the provider's exception goes on to the caller unchanged.
        service->dispose();
        throw;
    }
}

QCoro::Task<QByteArray> ImageToCard::downloadPicture(QString url, QString referer) {
    OutsideFetcher::Request request;
    request.url = QUrl(url.trimmed());
    request.headers = pictureHeaders(referer, true);
    request.maxBytes = OutsideFetcher::kImageCap;
    // The person chose the picture on a page their own browser showed: it may be on their network.
    request.allowLocal = true;
    const QString failed = pickText("下载图片失败: ", "Downloading the picture failed: ");
    OutsideFetcher fetcher;
    OutsideFetcher::Response response;
    try {
        response = co_await fetcher.fetch(request);
    } catch (const std::exception& e) {
        throw std::runtime_error(toStd(failed + errorText(e)));
    }
    // An HTTP refusal arrives as a response, not as an exception, so it is turned into one here
    // with the same prefix: status 404 ends in "HTTP 404".
    if (!response.ok())
        throw std::runtime_error(toStd(failed + QStringLiteral("HTTP ") + QString::number(response.status)));
    co_return response.body;
}

QCoro::Task<QString> ImageToCard::summarizeContext(Json config, CustomPromptMap overrides, QString imageContext) {
    std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(config);
    ValueMap values;
    values.set(QStringLiteral("image_context"), PromptValue(imageContext));
    const QString prompt = PromptTemplates::evalWithConditions(
        PromptTemplates::withOverride(PromptKey::imageContextSummaryPrompt, overrides), values);
    AIChatRequest request;
    // The model is the summary model, else the chat model, else the fixed name.
    request.model = nonEmpty(config, "summaryModel");
    if (request.model.isEmpty()) request.model = nonEmpty(config, "chatModel");
    if (request.model.isEmpty()) request.model = QStringLiteral("gpt-3.5-turbo");
    AIMessage message;
    message.role = AIMessageRole::user;
    message.content = prompt;
    request.messages << message;
    request.temperature = 0.7;
    request.options = Json{{"max_tokens", 300}};
    try {
        const AIChatResponse answer = co_await service->createChatCompletion(std::move(request));
        service->dispose();
        // Reasoning is stripped so that it cannot end up in the description.
        co_return ThinkTagFilter::filter(answer.content).trimmed();
    } catch (...) {
        service->dispose();
        throw;
    }
}

QString ImageToCard::contextFallback(const QString& imageContext) {
    // The page text follows the prefix whole, neither shortened nor summarised.
    return pickText("根据网页信息：", "Generate role description from web info: ") + imageContext;
}

}  // namespace vorel
