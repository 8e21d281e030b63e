/*
 * Prepares the JSON a chat works with: the role and mask of its record, with picture paths turned
 * into file addresses, and LivePage configurations keyed by slug. Both loaders go through
 * loadConfigs(), which reads the rows from LivePageStore and converts each with
 * livePageConfigFromRow(). pinnedRowConfigs() then picks from such a map in the order of the pins.
 * Path and store exceptions caught here are logged and give an empty value, so the caller can
 * carry on without that picture or those pages.
 */
#include "chat/chat_environment.h"

#include "platform/log.h"
#include "storage/path_utils.h"
#include "storage/stores/live_page_store.h"

namespace vorel {

namespace {

// Changes the map in place. A missing, non-string or empty value stays as it is.
void rewritePath(Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string() || it->get<std::string>().empty()) return;
    *it = toStd(ChatEnvironment::localFileUrl(toQ(it->get<std::string>())));
}

// Returns a copy, so rewriting paths in it leaves the caller's record untouched. Anything but an
// object under the key gives null.
Json copyOf(const Json& record, const char* key) {
    if (!record.is_object()) return Json();
    auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : Json();
}

// Without a value, `only` lets every slug through; an empty set lets none through. A failed read
// returns the same empty object as a store without pages.
QCoro::Task<Json> loadConfigs(LivePageStore& pages, std::optional<QSet<QString>> only) {
    Json out = Json::object();
    Json rows;
    try {
        auto task = pages.getLivePages();
        rows = co_await std::move(task);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatEnvironment - loading LivePages failed: ") + QString::fromUtf8(e.what()));
        co_return out;
    }
    if (!rows.is_array()) co_return out;
    for (const Json& row : rows) {
        const Json config = ChatEnvironment::livePageConfigFromRow(row);
        const QString slug = jsonText(config, "slug");
        // Rows without a slug have no key to be stored under. If two rows share a slug, the later
        // one replaces the earlier.
        if (slug.isEmpty() || (only && !only->contains(slug))) continue;
        out[toStd(slug)] = config;
    }
    co_return out;
}

}  // namespace

// Relative stored paths are resolved first, then absolute ones get kFilePrefix. For example,
// "/a/b.png" becomes the prefix followed by "/a/b.png", while a web address is returned unchanged.
QString ChatEnvironment::localFileUrl(const QString& p) {
    if (p.startsWith(PathUtils::kRelativePrefix)) {
        QString a;
        try {
            a = PathUtils::getAbsolutePath(p);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ChatEnvironment - resolving a picture path failed: ") +
                    QString::fromUtf8(e.what()));
            a.clear();
        }
        // A path that already carries the prefix must not get it twice.
        if (a.startsWith(PathUtils::kFilePrefix)) return a;
        if (a.startsWith(u'/')) return PathUtils::kFilePrefix + a;
        return a;
    }
    if (p.startsWith(u'/')) return PathUtils::kFilePrefix + p;
    return p;
}

// "role" and "mask" are both present in the result, null when the record has no such object.
Json ChatEnvironment::build(const Json& chatRecord) {
    Json role = copyOf(chatRecord, "role");
    if (role.is_object()) {
        rewritePath(role, "avatar");
        rewritePath(role, "background");
    }
    Json mask = copyOf(chatRecord, "mask");
    if (mask.is_object()) rewritePath(mask, "avatar");
    Json env = Json::object();
    env["role"] = std::move(role);
    env["mask"] = std::move(mask);
    return env;
}

// Renames columns to the keys used in configurations. Null columns are left out, so a reader has
// to expect missing keys; only "showIcon" is set for every object row.
Json ChatEnvironment::livePageConfigFromRow(const Json& row) {
    Json config = Json::object();
    if (!row.is_object()) return config;
    static const std::pair<const char*, const char*> kKeys[] = {{"id", "id"},
                                                                {"slug", "slug"},
                                                                {"name", "name"},
                                                                {"icon", "icon"},
                                                                {"html_code", "htmlCode"},
                                                                {"data_define", "dataDefine"},
                                                                {"data_demo", "dataDemo"},
                                                                {"note", "note"},
                                                                {"created_at", "createdAt"},
                                                                {"updated_at", "updatedAt"}};
    for (const auto& [column, key] : kKeys) {
        auto it = row.find(column);
        if (it != row.end() && !it->is_null()) config[key] = *it;
    }
    // The flag may arrive in several forms. Missing or null means shown, the number 0 and the
    // texts "0" and "false" mean hidden, and other texts, even an empty one, mean shown.
    auto show = row.find("show_icon");
    if (show == row.end() || show->is_null()) {
        config["showIcon"] = true;
    } else if (show->is_boolean()) {
        config["showIcon"] = show->get<bool>();
    } else if (show->is_number()) {
        config["showIcon"] = show->get<double>() != 0;
    } else {
        config["showIcon"] =
            show->is_string() && show->get<std::string>() != "0" && show->get<std::string>() != "false";
    }
    return config;
}

// The result is keyed by slug and does not carry the pin order; pinnedRowConfigs() restores it.
QCoro::Task<Json> ChatEnvironment::loadPinnedLivePages(LivePageStore& pages, QSet<QString> pinnedSlugs) {
    auto task = loadConfigs(pages, std::move(pinnedSlugs));
    co_return co_await std::move(task);
}

QCoro::Task<Json> ChatEnvironment::loadAllLivePages(LivePageStore& pages) {
    auto task = loadConfigs(pages, std::nullopt);
    co_return co_await std::move(task);
}

// Pins "b", "x", "a" with configurations for "a" and "b" give b, then a: the unknown slug is
// skipped. A slug pinned twice is listed twice.
QList<Json> ChatEnvironment::pinnedRowConfigs(const QStringList& pinnedSlugs, const Json& configs) {
    QList<Json> out;
    if (!configs.is_object()) return out;
    for (const QString& slug : pinnedSlugs) {
        auto it = configs.find(toStd(slug));
        if (it == configs.end() || !it->is_object()) continue;
        out << *it;
    }
    return out;
}

}  // namespace vorel
