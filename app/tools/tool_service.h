#pragma once

#include "ai/agent/agent_tool.h"
#include "core/json.h"
#include "core/outside_fetcher.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>

namespace vorel {

class AppStores;

// How a ToolService reaches the outside.
struct ToolServiceOptions {
    // Resolves host names for the guarded fetcher (the system resolver unless a test hands one).
    OutsideFetcher::Resolver resolver;
    // The photo search service's API root.
    QUrl imageSearchEndpoint = QUrl(QStringLiteral("https://api.unsplash.com"));
};

// The built-in tools the model may call in agent mode: notebook, LivePage, image, search, web page,
// calculator and calendar tools. One per world, built by the composition root and handed to who
// needs it. It keeps no tool objects: every builder makes a new tool whose handler holds what it
// needs, so a tool keeps working after the service that built it is gone. Handlers never throw: a
// failure is a result map with "success" false and an "error" text (texts chosen by the language at
// the time of the call; descriptions by the language when the tool is built).
class VOREL_EXPORT ToolService final {
public:
    using Options = ToolServiceOptions;

    explicit ToolService(std::shared_ptr<AppStores> stores, Options options = {});
    ~ToolService();
    ToolService(const ToolService&) = delete;
    ToolService& operator=(const ToolService&) = delete;

    // calculator, scrape_webpage, read_calendar_events, add_calendar_event, list_calendars.
    [[nodiscard]] AgentToolList getBasicTools() const;
    // The basic tools, then the chat's query and notebook tools, generate_image, the four LivePage
    // tools and, when the moments feed has an image-search access key, search_unsplash_images.
    [[nodiscard]] QCoro::Task<AgentToolList> getChatBasicTools(QString chatId) const;
    // Whether the chat's full-text index holds at least one message; false on any failure.
    [[nodiscard]] QCoro::Task<bool> isFullTextSearchAvailable(QString chatId) const;

    [[nodiscard]] AgentTool createCalculatorTool() const;
    [[nodiscard]] AgentTool createWebScrapingTool() const;
    [[nodiscard]] AgentTool createCalendarReadTool() const;
    [[nodiscard]] AgentTool createCalendarWriteTool() const;
    [[nodiscard]] AgentTool createListCalendarsTool() const;
    [[nodiscard]] AgentTool createDatabaseQueryTool(QString chatId) const;
    [[nodiscard]] AgentTool createCharacterNotebookTool(QString chatId) const;
    [[nodiscard]] AgentTool createSceneNotebookTool(QString chatId) const;
    [[nodiscard]] AgentTool createItemNotebookTool(QString chatId) const;
    [[nodiscard]] AgentTool createCustomNotebookTool(QString chatId) const;
    [[nodiscard]] AgentTool createImageGenerationTool(QString chatId) const;
    [[nodiscard]] AgentTool createGetLivePageListTool() const;
    [[nodiscard]] AgentTool createGetLivePageDetailTool() const;
    [[nodiscard]] AgentTool createUpsertLivePageTool() const;
    [[nodiscard]] AgentTool createLivePageByPromptTool() const;
    [[nodiscard]] AgentTool createUnsplashSearchTool(QString accessKey) const;
    [[nodiscard]] AgentTool createFullTextSearchTool(QString chatId) const;

    // The JSON value a text encodes, or the text itself when it is not JSON.
    [[nodiscard]] static Json tryDecode(const QString& text);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace vorel
