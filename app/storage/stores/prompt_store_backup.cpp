/*
 * Turns archived prompt preferences into planned writes and, once a restore has run, tells the
 * prompt store what changed. Planning takes place in the preferences step only, with a separate
 * choice for each key: overrides are merged here as one JSON object, while injected prompts are
 * handed to the planner's record list merge. Announcing compares the prior values kept in the
 * outcome with what is stored, so it must come after the planned writes.
 */
#include "storage/stores/prompt_store_backup.h"

#include "platform/log.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/restore_plan.h"
#include "storage/stores/preference_json_p.h"
#include "storage/stores/prompt_store.h"

namespace vorel {

namespace {

const QString kArchivedOverrides = QStringLiteral("custom_prompts");
const QString kArchivedInjectedPrompts = QStringLiteral("injected_prompts");

void planOverrides(RestorePlanner& planner) {
    const Json* member = planner.indexMember(kArchivedOverrides);
    if (!member) return;
    const auto value = RestorePlanner::typedValue(kArchivedOverrides, *member);
    const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
    if (!text) return;
    const auto archived = parseJson(*text);
    if (!archived || !archived->is_object())
        throw RestorePlanner::damaged(QStringLiteral("preference custom_prompts is not an object"));
    const auto live = planner.liveJson(kArchivedOverrides);
    // Without a live value there is nothing to merge, so the archived text is planned as it stands
    // instead of being dumped again from its parsed form.
    if (!live) {
        planner.writePref(kArchivedOverrides, *text);
        return;
    }
    // A live value of another type has no keys to merge into. It is kept, and the archived
    // overrides are not applied.
    if (!live->is_object()) {
        logLine(QStringLiteral("合并首选项数据失败: ") + kArchivedOverrides +
                QStringLiteral(", the stored value cannot be read"));
        return;
    }
    Json merged = *live;
    // Live {"a":"1","b":"2"} with archived {"b":"3","c":"4"} gives {"a":"1","b":"3","c":"4"}: a
    // key the archive lacks stays.
    for (auto it = archived->begin(); it != archived->end(); ++it) merged[it.key()] = *it;
    if (merged != *live) planner.writePref(kArchivedOverrides, dumpCompact(merged));
}

}  // namespace

QStringList PromptStoreBackup::preferenceKeys() const { return {kArchivedOverrides, kArchivedInjectedPrompts}; }

void PromptStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Preferences) return;
    if (planner.isChosen("customPrompts")) planOverrides(planner);
    if (planner.isChosen("injectedPrompts"))
        planner.planRecordList({"injectedPrompts", kArchivedInjectedPrompts, BackupSelection::injectedPromptItem, {}});
}

void PromptStoreBackup::announce(const RestoreOutcome& outcome) {
    if (outcome.wrote(kArchivedInjectedPrompts))
        m_store.m_injected.announceSince(outcome.priorJson(kArchivedInjectedPrompts));
    if (!outcome.wrote(kArchivedOverrides)) return;
    const Json prior = outcome.priorJson(kArchivedOverrides);
    // A value that is not an object counts as no overrides, here and for the stored side below.
    const Json before = prior.is_object() ? prior : Json::object();
    const auto stored = prefjson::read(m_store.m_prefs, kArchivedOverrides);
    m_store.announceOverrides(before, stored && stored->is_object() ? *stored : Json::object());
}

}  // namespace vorel
