/*
 * Keeps a list of prompt records, edited through m_injected, and a map of override texts handled
 * here. A list change runs as a callback on the list m_injected passes in, and its answer tells
 * whether anything changed. A map change builds the new map beside the old one and gives both to
 * writeCustomPrompts, which stores, flushes and notes the differing keys. Map text that cannot be
 * parsed makes a read throw and stops a single change, but a clear replaces it.
 */
#include "storage/stores/prompt_store.h"

#include "storage/stores/prompt_store_backup.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_json_p.h"

namespace vorel {

namespace {

const QString kInjectedPrompts = QStringLiteral("injected_prompts");
const QString kCustomPrompts = QStringLiteral("custom_prompts");

}  // namespace

// m_injected is given m_injectedNotices, so the header must keep the notices declared before it:
// members are built in declaration order.
PromptStore::PromptStore(PreferenceStore& prefs, QObject* parent)
    : QObject(parent), m_prefs(prefs),
      m_injectedNotices(this, [this](const QString& id, StoreChanges kinds) { emit injectedPromptChanged(id, kinds); }),
      m_customNotices(this, [this](const QString& key, StoreChanges kinds) { emit customPromptChanged(key, kinds); }),
      // Screens report a library change that did not reach the disk, so each write goes there now.
      m_injected(prefs, kInjectedPrompts, PreferenceRecordList::Reading::Lenient, m_injectedNotices, true) {
    m_backup = std::make_unique<PromptStoreBackup>(*this);
}

// Defaulted here, where PromptStoreBackup is a complete type, because destroying the unique_ptr
// needs one.
PromptStore::~PromptStore() = default;

BackupSection& PromptStore::backupSection() { return *m_backup; }

Json PromptStore::getInjectedPrompts() const { return m_injected.read(); }

bool PromptStore::addInjectedPrompt(Json prompt) {
    if (!prompt.is_object()) return false;
    // The id is made inside the edit, so it is checked against the very list being changed. It
    // overwrites any id the prompt came with.
    return m_injected.edit([&prompt](Json& list) {
        prompt["id"] = toStd(RecordClock::uniqueMillisId(
            [&list](const QString& id) { return !findRecordById(list, id, Json()).is_null(); }));
        list.push_back(prompt);
        return true;
    });
}

bool PromptStore::updateInjectedPrompt(const Json& prompt) {
    return m_injected.editOne(jsonText(prompt, "id"), [&prompt](Json& stored) {
        stored = prompt;
        return true;
    });
}

bool PromptStore::deleteInjectedPrompt(const QString& promptId) { return m_injected.remove(promptId); }

bool PromptStore::reorderInjectedPrompts(const QStringList& ids) {
    return m_injected.edit([&ids](Json& list) {
        Json ordered = Json::array();
        // Marks records already placed, so an id named twice does not copy its record twice.
        // Stored A, B, C with ids C, X, A gives C, A and then the leftover B; the unknown X is
        // skipped.
        std::vector<bool> taken(list.size(), false);
        for (const QString& id : ids)
            for (size_t i = 0; i < list.size(); ++i)
                if (!taken[i] && list[i].is_object() && jsonText(list[i], "id") == id) {
                    ordered.push_back(list[i]);
                    taken[i] = true;
                }
        for (size_t i = 0; i < list.size(); ++i)
            if (!taken[i]) ordered.push_back(list[i]);
        if (ordered == list) return false;
        list = std::move(ordered);
        return true;
    });
}

bool PromptStore::editInjectedPrompts(const ListEdit& edit) { return m_injected.edit(edit); }

Json PromptStore::getCustomPrompts() const {
    const auto text = m_prefs.getString(kCustomPrompts);
    if (!text) return Json::object();
    const auto map = parseJson(*text);
    if (!map) throw StorageError(QStringLiteral("Stored custom_prompts cannot be read"));
    return prefjson::toTextMap(*map);
}

std::optional<QString> PromptStore::customPromptsText() const { return m_prefs.getString(kCustomPrompts); }

bool PromptStore::writeCustomPrompts(const Json& before, const Json& prompts) {
    prefjson::write(m_prefs, kCustomPrompts, prompts);
    const bool written = m_prefs.flush();
    // Runs also when the flush failed, because the new map has already been handed to m_prefs.
    announceOverrides(before, prompts);
    return written;
}

void PromptStore::announceOverrides(const Json& before, const Json& now) {
    // Before {a: 1, b: 2} and now {b: 3, c: 4} notes b as Updated and c as Added here, then a as
    // Removed in the second loop.
    for (auto it = now.begin(); it != now.end(); ++it) {
        const auto old = before.find(it.key());
        if (old == before.end())
            m_customNotices.note(toQ(it.key()), StoreChange::Added);
        else if (*old != *it)
            m_customNotices.note(toQ(it.key()), StoreChange::Updated);
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!now.contains(it.key())) m_customNotices.note(toQ(it.key()), StoreChange::Removed);
}

bool PromptStore::setCustomPrompt(const QString& key, const std::optional<QString>& text) {
    Json before;
    try {
        before = getCustomPrompts();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("修改自定义提示词失败: ") + errorText(e));
        return false;
    }
    Json after = before;
    if (text)
        after[toStd(key)] = toStd(*text);
    else
        after.erase(toStd(key));
    // Equal maps skip the write only while the key is stored: removing an override when the key is
    // missing still writes an empty map.
    if (after == before && m_prefs.contains(kCustomPrompts)) return true;
    return writeCustomPrompts(before, after);
}

bool PromptStore::clearCustomPrompts() {
    // getCustomPrompts would throw on unreadable text and stop the clear. A stored value that is
    // no object counts as an empty map, so no Removed notices come from it.
    const auto stored = prefjson::read(m_prefs, kCustomPrompts);
    const Json before = stored && stored->is_object() ? *stored : Json::object();
    return writeCustomPrompts(before, Json::object());
}

}  // namespace vorel
