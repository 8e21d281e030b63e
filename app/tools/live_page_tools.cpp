// The LivePage tools and the image generation tool.
#include "ai/ai_message.h"
#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "ai/api_config.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/picture_bytes.h"
#include "livepage/live_page_form.h"
#include "livepage/live_page_manager.h"
#include "platform/log.h"
#include "prompt/prompt_templates.h"
#include "prompt/think_tag_filter.h"
#include "storage/image_cache_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "tools/tool_arguments.h"
#include "tools/tool_service.h"
#include "tools/tool_service_p.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

using tools::failure;
using tools::success;

// These texts are functions, not constants, so pickText runs at each use. The two tools that save
// pages share them and report the same trouble in the same words.
QString invalidSlug() { return pickText("无效的 slug 格式", "Invalid slug format"); }
QString saveFailed() { return pickText("保存 LivePage 失败", "Failed to save LivePage"); }

QString slugDescription() {
    return pickText("LivePage 的唯一标识符 (slug)", "The unique identifier (slug) of the LivePage");
}

// Holds the Impl by shared pointer, taken by value, so it stays alive while the coroutine is
// suspended. The other tool coroutines here do the same, and like this one they turn exceptions
// into failure answers.
QCoro::Task<Json> livePageList(std::shared_ptr<ToolService::Impl> impl) {
    try {
        // Start-up has to finish before impl->livePages is used. The task is kept in a local, so
        // it lives in this frame until the await is over; the awaits further down follow the same
        // pattern.
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        auto reading = impl->livePages->getAllLivePages();
        const QList<LivePageConfig> pages = co_await std::move(reading);
        Json list = Json::array();
        // The list leaves out the HTML and data of the pages; get_livepage_detail returns a page
        // in full. A page without a note gets a null description.
        for (const LivePageConfig& p : pages)
            list.push_back(Json{{"slug", toStd(p.slug)},
                                {"name", toStd(p.name)},
                                {"description", p.note ? Json(toStd(*p.note)) : Json()}});
        // Counted before the list is moved into the answer: braces evaluate from left to right, so
        // a size() taken inside them would come after the move.
        const size_t count = list.size();
        co_return success(Json{{"livepages", std::move(list)}, {"count", count}});
    } catch (const std::exception& e) {
        co_return failure(errorText(e));
    }
}

QCoro::Task<Json> livePageDetail(std::shared_ptr<ToolService::Impl> impl, Json arguments) {
    try {
        // Read before start-up, so a call without a slug fails without starting anything.
        const QString slug = ToolArguments(arguments).requiredText("slug");
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        auto reading = impl->livePages->getLivePageBySlug(slug);
        const std::optional<LivePageConfig> page = co_await std::move(reading);
        // An unknown slug is an ordinary outcome, reported as a failure rather than thrown.
        if (!page) co_return failure(pickText("未找到 LivePage", "LivePage not found"));
        co_return success(Json{{"livepage", page->toJson()}});
    } catch (const std::exception& e) {
        co_return failure(errorText(e));
    }
}

// The slug decides between the two outcomes: if no page has it, one is created, otherwise the
// existing page is updated.
QCoro::Task<Json> saveLivePage(std::shared_ptr<ToolService::Impl> impl, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString slug = args.requiredText("slug");
        const QString name = args.requiredText("name");
        const QString html = args.requiredText("html_code");
        const std::optional<QString> icon = args.text("icon");
        const std::optional<QString> dataDefine = args.text("data_define");
        const std::optional<QString> dataDemo = args.text("data_demo");
        const std::optional<QString> note = args.text("note");
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        // The format is checked before the lookup, so a malformed slug reaches neither the lookup
        // nor the create call.
        if (!LivePageManager::isValidSlug(slug)) co_return failure(invalidSlug());
        LivePageManager& pages = *impl->livePages;
        auto reading = pages.getLivePageBySlug(slug);
        const std::optional<LivePageConfig> existing = co_await std::move(reading);
        if (!existing) {
            // The literal true stands where livePageByPrompt passes its ShowIcon value: this tool
            // has no argument for it, so new pages start with the icon shown.
            auto creating = pages.createLivePage(name, slug, html, icon, true, dataDefine, dataDemo, note);
            if (!co_await std::move(creating)) co_return failure(saveFailed());
            co_return success(Json{{"message", "LivePage created"}, {"slug", toStd(slug)}});
        }
        // Name and HTML are required arguments and so are set at every update; the other fields
        // take the optional as it was read, empty where the caller left the argument out.
        LivePageConfig::Changes changes;
        changes.name = name;
        changes.htmlCode = html;
        changes.icon = icon;
        changes.dataDefine = dataDefine;
        changes.dataDemo = dataDemo;
        changes.note = note;
        auto updating = pages.updateLivePage(existing->copyWith(changes));
        // The manager reports a failed save by returning false, not only by throwing, so the
        // result has to be tested.
        if (!co_await std::move(updating)) co_return failure(saveFailed());
        co_return success(Json{{"message", "LivePage updated"}, {"slug", toStd(slug)}});
    } catch (const std::exception& e) {
        co_return failure(errorText(e));
    }
}

// The current page as the modifier prompt shows it.
Json currentConfig(const LivePageConfig& p) {
    // The two data fields are stored as text and pass through tryDecode on their way into the
    // prompt; an absent one shows as null.
    auto decoded = [](const std::optional<QString>& text) { return text ? ToolService::tryDecode(*text) : Json(); };
    return Json{{"name", toStd(p.name)},
                {"slug", toStd(p.slug)},
                {"icon", p.icon ? Json(toStd(*p.icon)) : Json()},
                {"showIcon", p.showIcon},
                {"htmlCode", toStd(p.htmlCode)},
                {"dataDefine", decoded(p.dataDefine)},
                {"dataDemo", decoded(p.dataDemo)},
                {"note", p.note ? Json(toStd(*p.note)) : Json()}};
}

// Asks a chat model for a page and stores the answer. The steps depend on each other: the base
// page picks the system prompt, the configuration and pictures pick the model, and the slug in the
// model's answer, not base_slug, decides which page is created or updated.
QCoro::Task<Json> livePageByPrompt(std::shared_ptr<ToolService::Impl> impl, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString prompt = args.requiredText("prompt");
        const std::optional<QString> baseSlug = args.text("base_slug");
        QStringList imageUrls;
        if (const std::optional<Json> urls = args.array("image_urls"))
            for (const Json& u : *urls) imageUrls << jsonAsText(u);
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        LivePageManager& pages = *impl->livePages;
        const std::shared_ptr<AppStores> stores = impl->stores;

        const Json overrides = stores->prompts().getCustomPrompts();
        std::optional<LivePageConfig> base;
        // A base_slug that matches no page is not an error: base stays empty and the request goes
        // on as one for a new page.
        if (baseSlug && !baseSlug->isEmpty()) {
            auto reading = pages.getLivePageBySlug(*baseSlug);
            base = co_await std::move(reading);
        }
        QString systemPrompt;
        if (base) {
            // A custom prompt wins over the built-in one, and an empty custom text counts as none.
            systemPrompt = jsonString(overrides, "livePageModifierPrompt");
            if (systemPrompt.isEmpty()) systemPrompt = PromptTemplates::livePageModifierPrompt();
            // Filled in after the choice, so a custom prompt can use the placeholder too; one that
            // lacks it is sent as it is, without the page's current state.
            systemPrompt.replace(QStringLiteral("{{current_config}}"), dumpCompact(currentConfig(*base)));
        } else {
            systemPrompt = jsonString(overrides, "livePageGeneratorPrompt");
            if (systemPrompt.isEmpty()) systemPrompt = PromptTemplates::livePageGeneratorPrompt();
        }

        auto chosen = stores->apiConfigs().getConfigOrActive(stores->preferences().getLivePageApiConfigId());
        Json config = co_await std::move(chosen);
        // Reached when the configuration looked up above is missing or empty; the default one
        // takes its place.
        if (!config.is_object() || config.empty()) {
            auto fallback = stores->apiConfigs().getDefaultApiConfig();
            config = co_await std::move(fallback);
        }
        // Pictures move the request to the vision model, but only if one is configured; otherwise
        // they go to the normal chat model. Endpoint, model and, where set, API format are
        // switched together, as a model name is of use only at the service that offers it.
        if (!imageUrls.isEmpty() && !jsonText(config, "visionModel").isEmpty()) {
            config = ApiConfig::withPurposeEndpoint(std::move(config), "visionApiUrl", "visionApiKey");
            config["chatModel"] = config["visionModel"];
            if (!jsonText(config, "visionApiSpec").isEmpty()) config["apiSpec"] = config["visionApiSpec"];
        }
        const Json* model = jsonMember(config, "chatModel");
        // Checked by hand for a readable message, as get<std::string>() on another type would
        // throw a plain JSON type error.
        if (!model || !model->is_string())
            throw ToolArgumentError("the API configuration has no chat model (\"chatModel\")");
        AIChatRequest request;
        request.model = toQ(model->get<std::string>());
        request.messages.append(AIMessage{AIMessageRole::system, systemPrompt, std::nullopt});
        request.messages.append(AIMessage{AIMessageRole::user, prompt,
                                          imageUrls.isEmpty() ? std::nullopt : std::optional<QStringList>(imageUrls)});
        if (jsonText(config, "enableTemperature") == QLatin1String("true")) {
            bool ok = false;
            const double t = jsonText(config, "temperature").toDouble(&ok);
            if (!ok) throw ToolArgumentError("the temperature of the API configuration is not a number");
            request.temperature = t;
        }
        // Owned by this frame, so the service outlives the wait for its reply; it is disposed of
        // once the reply has been stored in a local.
        std::shared_ptr<AIService> service(AIServiceFactory::createChatService(config));
        auto asking = service->createChatCompletion(request);
        const AIChatResponse reply = co_await std::move(asking);
        service->dispose();

        // The filter runs before the tags are read. An answer that cannot be parsed becomes an
        // empty table, so both cases end in the one check below.
        const QHash<QString, QString> fields = LivePageForm::readTaggedAnswer(ThinkTagFilter::filter(reply.content)).value_or(QHash<QString, QString>());
        if (fields.isEmpty())
            co_return Json{{"error", toStd(pickText("无法从 AI 响应中生成 LivePage",
                                                    "Failed to generate LivePage from AI response"))},
                           {"ai_response", toStd(reply.content)},
                           {"success", false}};
        const QString slug = fields.value(QStringLiteral("Slug"));
        // The slug is text the model made up, so it must pass the same check as one a caller
        // types; a bad one is returned with the error. A missing Slug tag reads as an empty string
        // and ends here too.
        if (slug.isEmpty() || !LivePageManager::isValidSlug(slug))
            co_return Json{{"error", toStd(invalidSlug())}, {"slug", toStd(slug)}, {"success", false}};
        const QString name = fields.value(QStringLiteral("Name"));
        const QString html = fields.value(QStringLiteral("HtmlCode"));
        const QString icon = fields.value(QStringLiteral("Icon"));
        const QString dataDefine = fields.value(QStringLiteral("DataDefine"));
        const QString dataDemo = fields.value(QStringLiteral("DataDemo"));
        const QString note = fields.value(QStringLiteral("Note"));
        const QString show = fields.value(QStringLiteral("ShowIcon")).toLower();
        // Three outcomes: "true" and "false" in any letter case set the value, and anything else
        // leaves it open. A new page then shows its icon, while an update passes the open value
        // on.
        const std::optional<bool> showIcon =
            show == QLatin1String("true")
                ? std::optional<bool>(true)
                : (show == QLatin1String("false") ? std::optional<bool>(false) : std::nullopt);
        // A tag missing from the answer reads as an empty string, and this turns it into "not
        // given".
        auto unlessEmpty = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };

        auto reading = pages.getLivePageBySlug(slug);
        const std::optional<LivePageConfig> existing = co_await std::move(reading);
        if (!existing) {
            auto creating = pages.createLivePage(name, slug, html, unlessEmpty(icon), showIcon.value_or(true),
                                                 unlessEmpty(dataDefine), unlessEmpty(dataDemo), unlessEmpty(note));
            if (!co_await std::move(creating)) co_return failure(saveFailed());
            co_return success(Json{{"message", toStd(pickText("LivePage 创建成功", "LivePage created successfully"))},
                                   {"slug", toStd(slug)}});
        }
        // Name, HTML and the two data fields are set only if the answer has text for them. Icon
        // and note are set in any case, so an answer without them puts an empty string there.
        LivePageConfig::Changes changes;
        changes.name = unlessEmpty(name);
        changes.htmlCode = unlessEmpty(html);
        changes.dataDefine = unlessEmpty(dataDefine);
        changes.dataDemo = unlessEmpty(dataDemo);
        changes.icon = icon;
        changes.note = note;
        changes.showIcon = showIcon;
        auto updating = pages.updateLivePage(existing->copyWith(changes));
        if (!co_await std::move(updating)) co_return failure(saveFailed());
        co_return success(Json{{"message", toStd(pickText("LivePage 更新成功", "LivePage updated successfully"))},
                               {"slug", toStd(slug)}});
    } catch (const std::exception& e) {
        co_return failure(errorText(e));
    }
}

// Anything that names neither JPEG nor WebP counts as PNG, an empty type included.
QString extensionFor(const QString& mime) {
    if (mime.contains(QLatin1String("jpeg")) || mime.contains(QLatin1String("jpg"))) return QStringLiteral("jpg");
    if (mime.contains(QLatin1String("webp"))) return QStringLiteral("webp");
    return QStringLiteral("png");
}

// With its default options fromBase64 skips characters outside the alphabet, so line breaks in the
// text do no harm. Bytes that turn out not to be a picture are rejected later by writeImage.
QByteArray decodeBase64(const QString& text) { return QByteArray::fromBase64(text.toLatin1()); }

// One of the two is filled: the file name after success, or the reason for the failure. The caller
// tests failure first.
struct Written {
    QString fileName;
    QString failure;
};

// Runs on a worker thread: decoding a large picture takes longer than a frame. Only bytes that
// decode as a picture are written.
Written writeImage(QByteArray bytes, QString extension, QString folder) {
    if (PictureBytes::decode(bytes).isNull()) return {{}, QStringLiteral("the image data is not a picture")};
    if (!QDir().mkpath(folder)) return {{}, QStringLiteral("the image cache folder cannot be made")};
    // A fresh UUID for each picture, so images written at the same time do not collide and nothing
    // from the service gets into the name but the extension.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + extension;
    QSaveFile out(folder + QLatin1Char('/') + name);
    // QSaveFile writes to a temporary file and puts it under its final name only at commit, so a
    // full disk or a short write leaves no partial picture behind. The tests run in this order and
    // the first that fails ends the chain.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return {{}, QStringLiteral("the image cannot be written: ") + out.errorString()};
    // Comes after the commit, because the file does not exist under this name before; it leaves
    // access to the owner alone.
    QFile::setPermissions(folder + QLatin1Char('/') + name, QFile::ReadOwner | QFile::WriteOwner);
    return {name, {}};
}

// Draws a picture with the image service and stores it in the cache. The service may answer with
// base64 text, a data URL or a web address, tried in that order; each way ends in bytes plus an
// extension, which writeImage then checks and saves.
QCoro::Task<Json> generateImage(std::shared_ptr<ToolService::Impl> impl, QString chatId, Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString prompt = args.requiredText("prompt");
        const std::optional<Json> options = args.object("options");
        // A prompt of nothing but spaces passes requiredText's result on to here and is turned
        // down before any service starts.
        if (prompt.trimmed().isEmpty()) co_return failure(pickText("提示词不能为空", "Prompt cannot be empty"));
        auto starting = ToolService::Impl::ensureStarted(impl);
        co_await std::move(starting);
        const std::shared_ptr<AppStores> stores = impl->stores;

        // The chat's own configuration (its keys from the secure store), else the default one.
        Json config;
        // Has its own handler, so trouble in reading the chat is only logged and the tool carries
        // on. The default is fetched after the block, since co_await is not permitted inside a
        // catch handler.
        try {
            auto reading = stores->chats().getLatestChatRecordById(chatId, false);
            const Json record = co_await std::move(reading);
            const Json* api = jsonMember(record, "api");
            if (api && api->is_object() && !api->empty()) {
                auto keyed = stores->apiConfigs().withApiKeys(*api);
                config = co_await std::move(keyed);
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ToolService - reading the chat for an image failed: ") + errorText(e));
        }
        // Covers three cases at once: the read failed, the chat has no configuration of its own,
        // or what came back is empty.
        if (!config.is_object() || config.empty()) {
            auto fallback = stores->apiConfigs().getDefaultApiConfig();
            config = co_await std::move(fallback);
        }

        std::shared_ptr<AIService> service(AIServiceFactory::createImageService(config));
        auto drawing = service->createImage(prompt, options);
        const Json answer = co_await std::move(drawing);
        service->dispose();
        // The service's error is passed on in whatever JSON form it has, not reduced to text.
        if (const Json* error = jsonMember(answer, "error")) co_return Json{{"error", *error}, {"success", false}};

        // A first guess from the stated type; the branches below replace it when the data itself
        // says more.
        QString extension = extensionFor(jsonText(answer, "mime"));
        QByteArray bytes;
        const QString base64 = jsonText(answer, "base64");
        const QString url = jsonText(answer, "url");
        if (!base64.isEmpty()) {
            // Accepts bare base64 as well as a full data URL. Without a comma lastIndexOf gives
            // -1, so mid(0) keeps everything; "data:image/png;base64,AAAA" leaves "AAAA".
            bytes = decodeBase64(base64.mid(base64.lastIndexOf(QLatin1Char(',')) + 1));
        } else if (url.startsWith(QLatin1String("data:image"))) {
            // The part before the comma names the type and takes precedence over the service's
            // mime field; if it names none of the three, the first guess stands.
            const qsizetype comma = url.indexOf(QLatin1Char(','));
            const QString head = comma < 0 ? QString() : url.left(comma);
            bytes = decodeBase64(comma < 0 ? url : url.mid(comma + 1));
            if (head.contains(QLatin1String("image/jpeg")))
                extension = QStringLiteral("jpg");
            else if (head.contains(QLatin1String("image/webp")))
                extension = QStringLiteral("webp");
            else if (head.contains(QLatin1String("image/png")))
                extension = QStringLiteral("png");
        } else if (!url.isEmpty()) {
            // The picture's address comes from the image service: fetched with the guard, the
            // service's own endpoints trusted.
            OutsideFetcher::Request request;
            request.url = QUrl(url);
            // Caps the download, whose length is otherwise up to the remote server.
            request.maxBytes = OutsideFetcher::kImageCap;
            // Only endpoints that are filled in are listed, so an empty setting adds no blank
            // address.
            for (const char* key : {"imageApiUrl", "apiBaseUrl"})
                if (!jsonText(config, key).isEmpty()) request.trustedOrigins << QUrl(jsonText(config, key));
            auto fetching = impl->fetcher.fetch(request);
            const OutsideFetcher::Response response = co_await std::move(fetching);
            // fetch can return an error status as a normal response; thrown here, it ends in the
            // handler below and an error page is not taken for a picture.
            if (!response.ok()) throw OutsideFetchError(QStringLiteral("HTTP %1").arg(response.status).toStdString());
            bytes = response.body;
            // The Content-Type header decides first, and the address counts only when the header
            // names none of the three types: "application/octet-stream" with a path ending in
            // ".webp" gives webp. path() leaves out the query, so "/a.png?x=1" still ends in
            // ".png". If neither helps, the first guess stays.
            const QString type = QString::fromLatin1(response.contentType).toLower();
            const QString path = request.url.path().toLower();
            if (type.contains(QLatin1String("jpeg")) || type.contains(QLatin1String("jpg")))
                extension = QStringLiteral("jpg");
            else if (type.contains(QLatin1String("webp")))
                extension = QStringLiteral("webp");
            else if (type.contains(QLatin1String("png")))
                extension = QStringLiteral("png");
            else if (path.endsWith(QLatin1String(".jpg")) || path.endsWith(QLatin1String(".jpeg")))
                extension = QStringLiteral("jpg");
            else if (path.endsWith(QLatin1String(".png")))
                extension = QStringLiteral("png");
            else if (path.endsWith(QLatin1String(".webp")))
                extension = QStringLiteral("webp");
        }

        Json images = Json::array();
        // An answer without picture data gives a success with an empty list, and nothing is
        // written.
        if (!bytes.isEmpty()) {
            // The worker gets its own copies of the bytes and texts, so it shares nothing with
            // this coroutine, which resumes when the future is done.
            QFuture<Written> writing =
                QtConcurrent::run(&writeImage, bytes, extension, ImageCacheService::cacheFolder());
            const Written written = co_await awaitFuture(writing);
            if (!written.failure.isEmpty()) co_return failure(written.failure);
            // The answer refers to the picture by a relative address, so the folder's place on
            // this machine does not appear in it.
            images.push_back(toStd(QStringLiteral("rel://image_cache/") + written.fileName));
        }
        co_return success(Json{{"images", std::move(images)}});
    } catch (const std::exception& e) {
        co_return failure(errorText(e));
    }
}

}  // namespace

AgentTool ToolService::createGetLivePageListTool() const {
    // The handler captures a copy of the shared pointer, not this, so the tool goes on working
    // after the ToolService that made it is gone. The tools below do likewise.
    return tools::makeTool("get_livepage_list", pickText("获取可用 LivePage 列表", "Get list of available LivePages"),
                           tools::objectSchema(Json::object()), [impl = m_impl](Json) { return livePageList(impl); });
}

AgentTool ToolService::createGetLivePageDetailTool() const {
    // The required slug matches the requiredText call in livePageDetail.
    Json properties{{"slug", tools::property("string", slugDescription())}};
    return tools::makeTool("get_livepage_detail",
                           pickText("根据 slug 获取 LivePage 详情", "Get details of a LivePage by slug"),
                           tools::objectSchema(std::move(properties), {QStringLiteral("slug")}),
                           [impl = m_impl](Json arguments) { return livePageDetail(impl, std::move(arguments)); });
}

AgentTool ToolService::createUpsertLivePageTool() const {
    using tools::property;
    // The required fields are the three that saveLivePage reads with requiredText; keep both sides
    // in step, or a call that fits the schema will fail there.
    Json properties{
        {"slug", property("string", slugDescription())},
        {"name", property("string", pickText("LivePage 的名称", "The name of the LivePage"))},
        {"html_code", property("string", pickText("LivePage 的 HTML 代码", "The HTML code of the LivePage"))},
        {"icon", property("string", pickText("LivePage 的图标（可选）", "The icon of the LivePage (optional)"))},
        {"data_define",
         property("string", pickText("LivePage 的数据定义（可选）", "The data definition of the LivePage (optional)"))},
        {"data_demo",
         property("string", pickText("LivePage 的演示数据（可选）", "The demo data of the LivePage (optional)"))},
        {"note", property("string", pickText("LivePage 的备注（可选）", "Note for the LivePage (optional)"))}};
    return tools::makeTool("save_livepage", pickText("创建或更新 LivePage", "Create or update a LivePage"),
                           tools::objectSchema(std::move(properties), {QStringLiteral("slug"), QStringLiteral("name"),
                                                                       QStringLiteral("html_code")}),
                           [impl = m_impl](Json arguments) { return saveLivePage(impl, std::move(arguments)); });
}

AgentTool ToolService::createLivePageByPromptTool() const {
    using tools::property;
    // Only the prompt is required. Giving base_slug is what turns the request from creating a page
    // into modifying one, and image_urls can bring in the vision model.
    Json properties{
        {"prompt", property("string", pickText("要创建或修改的 LivePage 的描述",
                                               "The description of the LivePage to create or modify"))},
        {"base_slug", property("string", pickText("要修改的现有 LivePage 的 slug（可选）",
                                                  "The slug of the existing LivePage to modify (optional)"))},
        {"image_urls",
         property("array", pickText("参考图片 URL 列表（可选）", "List of reference image URLs (optional)"),
                  Json{{"items", Json{{"type", "string"}}}})}};
    return tools::makeTool(
        "create_livepage_by_prompt",
        pickText("使用自然语言描述创建或修改 LivePage", "Create or modify a LivePage using natural language prompt"),
        tools::objectSchema(std::move(properties), {QStringLiteral("prompt")}),
        [impl = m_impl](Json arguments) { return livePageByPrompt(impl, std::move(arguments)); });
}

AgentTool ToolService::createImageGenerationTool(QString chatId) const {
    using tools::property;
    // The options object declares no fields of its own; whatever the caller puts in it goes to the
    // image service as it stands.
    Json properties{
        {"prompt", property("string", pickText("生成图片的文字描述", "The text description of the image to generate"))},
        {"options", property("object", pickText("图片生成的选项参数", "Optional parameters for image generation"),
                             Json{{"properties", Json::object()}})}};
    // The chat's id is fixed when the tool is made, so each tool draws with the configuration of
    // the one chat it was created for.
    return tools::makeTool(
        "generate_image", pickText("根据文字描述生成图片", "Generate an image based on text description"),
        tools::objectSchema(std::move(properties), {QStringLiteral("prompt")}),
        [impl = m_impl, chatId](Json arguments) { return generateImage(impl, chatId, std::move(arguments)); });
}

}  // namespace vorel
