/*
 * Builds the schemas and result maps shared by the tool builders, puts together the tool lists
 * offered to the model, and starts the LivePage and memory services on first use. The tool lists
 * come from the create methods, and the result helpers give handlers one shape for success and
 * failure. Impl is held through a shared_ptr, so a coroutine or handler that copies the pointer
 * keeps the stores and services alive.
 */
#include "tools/tool_service.h"

#include "core/error_text.h"
#include "livepage/live_page_manager.h"
#include "platform/log.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/preference_value_store.h"
#include "tools/tool_service_p.h"
#include "worldinfo/persistent_memory_service.h"

namespace vorel {

namespace tools {

Json property(const char* type, const QString& description, Json extra) {
    Json p{{"type", type}, {"description", toStd(description)}};
    // Extra keys go in last, so one named "type" or "description" replaces the value set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

Json objectSchema(Json properties, const QStringList& required) {
    // A schema without required names leaves the key out instead of carrying an empty array.
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.isEmpty()) schema["required"] = toJsonArray(required);
    return schema;
}

Json failure(const QString& error) { return Json{{"error", toStd(error)}, {"success", false}}; }

Json failure(const QString& prefix, const std::exception& error) { return failure(prefix + errorText(error)); }

Json success(Json fields) {
    // Written after the caller's fields, so a "success" key already among them is overwritten.
    fields["success"] = true;
    return fields;
}

AgentTool makeTool(const char* name, const QString& description, Json schema, AgentTool::Handler handler) {
    return AgentTool{QString::fromLatin1(name), description, std::move(schema), std::move(handler)};
}

}  // namespace tools

ToolService::Impl::Impl(std::shared_ptr<AppStores> s, const ToolService::Options& options)
    : stores(std::move(s)), fetcher(options.resolver), imageSearchEndpoint(options.imageSearchEndpoint) {}

ToolService::Impl::~Impl() = default;

// The shared_ptr is taken by value, so the Impl lives in the coroutine frame until initialisation
// ends. Both services stay in locals until then: if initialize throws, the members and started are
// unchanged.
QCoro::Task<void> ToolService::Impl::ensureStarted(std::shared_ptr<Impl> impl) {
    if (impl->started) co_return;
    auto livePages = std::make_shared<LivePageManager>(impl->stores->livePages());
    auto memory = std::make_shared<PersistentMemoryService>(impl->stores->database());
    auto initializing = memory->initialize();
    co_await std::move(initializing);
    // Two first uses that overlap both get here; the later one's services are equivalent.
    impl->livePages = std::move(livePages);
    impl->memory = std::move(memory);
    impl->started = true;
}

ToolService::ToolService(std::shared_ptr<AppStores> stores, Options options)
    : m_impl(std::make_shared<Impl>(std::move(stores), options)) {}

ToolService::~ToolService() = default;

Json ToolService::tryDecode(const QString& text) {
    // The text [1,2] gives an array and 42 gives a number, while hello fails to parse and comes
    // back as a JSON string.
    const auto decoded = parseJson(text);
    return decoded ? *decoded : Json(toStd(text));
}

AgentToolList ToolService::getBasicTools() const {
    return {createCalculatorTool(), createWebScrapingTool(), createCalendarReadTool(), createCalendarWriteTool(),
            createListCalendarsTool()};
}

QCoro::Task<AgentToolList> ToolService::getChatBasicTools(QString chatId) const {
    const std::shared_ptr<Impl> impl = m_impl;
    AgentToolList tools = getBasicTools();
    tools << createDatabaseQueryTool(chatId) << createCharacterNotebookTool(chatId) << createSceneNotebookTool(chatId)
          << createItemNotebookTool(chatId) << createCustomNotebookTool(chatId) << createImageGenerationTool(chatId)
          << createGetLivePageListTool() << createGetLivePageDetailTool() << createUpsertLivePageTool()
          << createLivePageByPromptTool();
    // A failed read is logged and costs the list just the photo search tool; the tools gathered
    // above are still returned.
    try {
        auto reading = impl->stores->preferences().getMomentsConfig();
        const Json moments = co_await std::move(reading);
        const QString key = jsonString(moments, "unsplashAccessKey");
        if (!key.isEmpty()) tools << createUnsplashSearchTool(key);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ToolService - reading the moments settings failed: ") + errorText(e));
    }
    co_return tools;
}

QCoro::Task<bool> ToolService::isFullTextSearchAvailable(QString chatId) const {
    const std::shared_ptr<Impl> impl = m_impl;
    try {
        // impl->memory is null until ensureStarted has finished, so this must come before the
        // count.
        auto starting = Impl::ensureStarted(impl);
        co_await std::move(starting);
        auto counting = impl->memory->getChatIndexCount(chatId);
        co_return co_await std::move(counting) > 0;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ToolService - checking the full-text index failed: ") + errorText(e));
    }
    co_return false;
}

}  // namespace vorel
