#pragma once

// What the tool builders of ToolService share: the world's stores, the lazily started services and
// the helpers for schemas and result maps.

#include "core/l10n.h"
#include "core/outside_fetcher.h"
#include "tools/tool_service.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vorel {

class LivePageManager;
class PersistentMemoryService;

struct ToolService::Impl {
    std::shared_ptr<AppStores> stores;
    OutsideFetcher fetcher;
    QUrl imageSearchEndpoint;
    // Made at the first call that needs them (ensureStarted).
    std::shared_ptr<LivePageManager> livePages;
    std::shared_ptr<PersistentMemoryService> memory;
    bool started = false;

    Impl(std::shared_ptr<AppStores> s, const ToolService::Options& options);
    ~Impl();

    // Starts the LivePage manager and the full-text index once; a failure is thrown and the next
    // call tries again.
    [[nodiscard]] static QCoro::Task<void> ensureStarted(std::shared_ptr<Impl> impl);
};

namespace tools {

// A property of a tool's schema: its type and description, plus any further keys.
Json property(const char* type, const QString& description, Json extra = Json::object());
// {"type": "object", "properties": …, "required": …} (no "required" when none is).
Json objectSchema(Json properties, const QStringList& required = {});

Json failure(const QString& error);
// The catch-all answer: the prefix and the failure's own description.
Json failure(const QString& prefix, const std::exception& error);
Json success(Json fields);

AgentTool makeTool(const char* name, const QString& description, Json schema, AgentTool::Handler handler);

}  // namespace tools

}  // namespace vorel
