/*
 * Carries a fixed set of typed settings into a backup and lays them over the live ones on a
 * restore. On backup a preference goes out as stored, except the image-search key, which is
 * fetched through the store's asynchronous getter. On restore, plan hands the chosen values to the
 * planner and writes nothing to the store itself. announce has to run after the restore has
 * written, because it compares the values recorded beforehand with the live ones.
 */
#include "storage/stores/preference_value_store_backup.h"

#include "platform/log.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/preference_value_store.h"

#include <QPointer>
#include <algorithm>

namespace vorel {

namespace {

const QString kArchivedAccessKey = QStringLiteral("moments_unsplash_access_key");
const QString kArchivedSources = QStringLiteral("home_api_urls");
const char* const kChatDefaults[] = {"system_prompt", "history_count", "max_tokens", "enable_temperature",
                                     "temperature"};
const char* const kMomentsSettings[] = {"moments_max_chat_records", "moments_enable_image_generation",
                                        "moments_selected_api_id"};

// The arguments are taken by value, so the coroutine keeps its own copies while suspended.
QCoro::Task<QString> accessKeyFor(QPointer<PreferenceValueStore> store, bool withSecrets) {
    if (!withSecrets || !store) co_return QString();
    co_return co_await store->getMomentsUnsplashAccessKey();
}

// No set at all means no detailed choice was made, so everything counts as chosen; an empty set
// chooses nothing.
bool chosen(const std::optional<QSet<QString>>& choices, const QString& id) {
    return !choices || choices->contains(id);
}

void planMoments(RestorePlanner& planner) {
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "momentsConfigs");
    if (!chosen(ids, QStringLiteral("moments_config"))) return;
    for (const char* key : kMomentsSettings) planner.planTyped(QString::fromLatin1(key));
    const Json* member = planner.indexMember(kArchivedAccessKey);
    const auto value = member ? RestorePlanner::typedValue(kArchivedAccessKey, *member) : std::nullopt;
    const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
    // An archive without the key (every unprotected one) keeps the key the user has now.
    if (text && !text->isEmpty()) {
        // The secret travels in the result, while its preference is planned as empty, so the key
        // text does not land among the plain preferences.
        planner.result().momentsAccessKey = *text;
        planner.writePref(kArchivedAccessKey, QString());
    }
}

void planHomeSources(RestorePlanner& planner) {
    const auto archived = planner.archivedList(kArchivedSources);
    if (!archived) return;
    const auto ids = BackupSelection::chosenIds(planner.inputs().detailed, "homeSettings");
    Json picked = Json::array();
    // A source is chosen by its position in the archived list: of three sources, the choices "0"
    // and "2" pick the first and the third.
    for (size_t i = 0; i < archived->size(); ++i)
        if (chosen(ids, QString::number(i))) picked.push_back((*archived)[i]);
    if (picked.empty()) return;
    // With all sources picked, the archived list replaces the live one whole, so live sources
    // missing from the archive are dropped.
    if (picked.size() == archived->size()) {
        planner.writePref(kArchivedSources, dumpCompact(*archived));
        return;
    }
    // Some sources only: they join the live list, replacing a source with the same address.
    const auto live = planner.liveJson(kArchivedSources);
    if (live && !live->is_array()) {
        logLine(QStringLiteral("合并首选项列表数据失败: ") + kArchivedSources +
                QStringLiteral(", the stored list cannot be read"));
        return;
    }
    Json merged = live.value_or(Json::array());
    for (const Json& source : picked) {
        const QString url = jsonText(source, "url");
        // The search covers sources merged a moment ago, so of two picked ones with the same url
        // the later stays. Live A, B with picked B2 (the url of B) and C gives A, B2, C.
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Json& e) { return jsonText(e, "url") == url; });
        if (it != merged.end())
            *it = source;
        else
            merged.push_back(source);
    }
    planner.writePref(kArchivedSources, dumpCompact(merged));
}

}  // namespace

// announce walks this same list, so a setting planned for restore but missing here would change
// without a notice.
QStringList PreferenceValueStoreBackup::preferenceKeys() const {
    QStringList keys;
    for (const char* key : kChatDefaults) keys << QString::fromLatin1(key);
    for (const char* key : kMomentsSettings) keys << QString::fromLatin1(key);
    keys << kArchivedAccessKey << kArchivedSources;
    return keys;
}

QCoro::Task<QString> PreferenceValueStoreBackup::archivedPreference(QString key, QString stored, bool withSecrets) {
    // The image-search key lives in the secure store; only a protected archive carries it.
    if (key != kArchivedAccessKey) co_return stored;
    co_return co_await accessKeyFor(QPointer<PreferenceValueStore>(&m_store), withSecrets);
}

void PreferenceValueStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Preferences) return;
    if (planner.isChosen("systemPrompt"))
        for (const char* key : kChatDefaults) planner.planTyped(QString::fromLatin1(key));
    if (planner.isChosen("momentsConfigs")) planMoments(planner);
    if (planner.isChosen("homeSettings")) planHomeSources(planner);
}

void PreferenceValueStoreBackup::announce(const RestoreOutcome& outcome) {
    for (const QString& key : preferenceKeys()) {
        // No entry means nothing was recorded for this key. An entry without a value means the key
        // did not exist before, so a value found now is Added.
        const auto prior = outcome.priorPrefs.find(key);
        if (prior == outcome.priorPrefs.end()) continue;
        const auto now = m_store.m_prefs.get(key);
        if (now == prior->second) continue;
        m_store.m_notices.note(key, !prior->second ? StoreChange::Added
                                    : !now         ? StoreChange::Removed
                                                   : StoreChange::Updated);
    }
    // The key itself went to the secure store; its preference may read as before.
    if (outcome.momentsAccessKey) m_store.m_notices.note(kArchivedAccessKey, StoreChange::Updated);
}

}  // namespace vorel
