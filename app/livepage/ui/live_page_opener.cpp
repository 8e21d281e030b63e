/*
 * Gathers what a LivePage needs into overlay inputs and starts the overlay without waiting for it
 * to close. A stored configuration and a reply's card take separate ways in but meet in show,
 * which needs the stores to be still alive. Where a configuration comes without usable data,
 * savedData supplies a substitute.
 */
#include "livepage/ui/live_page_opener.h"

#include "core/async.h"
#include "core/ui/app_theme.h"
#include "platform/log.h"
#include "storage/stores/app_stores.h"

namespace vorel {

namespace {

// Turns anything but an object, a null or an array for instance, into "none", the form the overlay
// inputs use for an absent value.
std::optional<Json> objectOrNone(const Json& value) {
    if (value.is_object()) return value;
    return std::nullopt;
}

}  // namespace

LivePageOpener::LivePageOpener(std::weak_ptr<AppStores> stores) : m_stores(std::move(stores)) {}

LivePageCardInputs LivePageOpener::cardInputs(const Json& config, const Json& data) {
    LivePageCardInputs in;
    in.slug = jsonText(config, "slug");
    in.name = jsonText(config, "name");
    in.icon = jsonString(config, "icon");
    // A configuration without the key shows its icon.
    in.showIcon = config.value("showIcon", true) == true;
    in.htmlCode = jsonString(config, "htmlCode");
    in.data = data.is_object() ? data : Json::object();
    return in;
}

// A blank sample, one that does not parse and one that parses to something else, such as [1], all
// end at the preview marker. Without a chat id the temp file is not looked up at all.
Json LivePageOpener::savedData(const QString& chatId, const Json& config) {
    const QString slug = jsonText(config, "slug");
    if (!chatId.isEmpty())
        if (std::optional<Json> saved = LivePageCardWidget::loadFromTempFile(chatId, slug)) return *saved;
    const QString demo = jsonString(config, "dataDemo").trimmed();
    if (!demo.isEmpty())
        if (std::optional<Json> parsed = parseJson(demo); parsed && parsed->is_object()) return *parsed;
    return Json{{"preview", true}};
}

void LivePageOpener::open(QWidget* context, const Json& config, std::optional<Json> data, const QString& chatId,
                          const Json& chatEnvironment, const Json& api) const {
    LivePageOverlayInputs in;
    in.slug = jsonText(config, "slug");
    in.name = jsonText(config, "name");
    in.htmlCode = jsonString(config, "htmlCode");
    // Data that is present but not an object counts as missing.
    in.data = data && data->is_object() ? *data : savedData(chatId, config);
    in.chatId = chatId;
    in.chatEnvironment = objectOrNone(chatEnvironment);
    in.api = objectOrNone(api);
    show(context, std::move(in));
}

void LivePageOpener::openCard(QWidget* context, const LivePageCardInputs& card) const {
    LivePageOverlayInputs in;
    in.slug = card.slug;
    in.name = card.name;
    in.htmlCode = card.htmlCode;
    in.data = card.data;
    in.chatId = card.chatId;
    in.chatEnvironment = objectOrNone(card.chatEnvironment);
    in.api = objectOrNone(card.api);
    show(context, std::move(in));
}

void LivePageOpener::show(QWidget* context, LivePageOverlayInputs inputs) const {
    // The strong pointer moves on into the services, so the stores outlive this call for as long
    // as the overlay holds them.
    const std::shared_ptr<AppStores> stores = m_stores.lock();
    if (!stores) {
        logLine(QStringLiteral("LivePage - no world to open the page in"));
        return;
    }
    LivePageOverlayServices services{stores, []() -> std::optional<QColor> { return AppTheme::seed(); }, {}};
    fireAndForget(openLivePageOverlay(context, std::move(inputs), std::move(services)));
}

}  // namespace vorel
