#include "storage/stores/prompt_store.h"

#include "platform/preference_store.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_json_p.h"

namespace vorel {

namespace {

const QString kInjectedPrompts = QStringLiteral("injected_prompts");
const QString kCustomPrompts = QStringLiteral("custom_prompts");

}  // namespace

PromptStore::PromptStore(PreferenceStore& prefs, QObject* parent)
    : QObject(parent), m_prefs(prefs),
      m_injectedNotices(this, [this](const QString& id, StoreChanges kinds) { emit injectedPromptChanged(id, kinds); }),
      m_customNotices(this, [this](const QString& key, StoreChanges kinds) { emit customPromptChanged(key, kinds); }) {}

PromptStore::~PromptStore() = default;

Json PromptStore::getInjectedPrompts() const {
    const auto list = prefjson::read(m_prefs, kInjectedPrompts);
    if (!list || !list->is_array()) return Json::array();
    return *list;
}

bool PromptStore::saveInjectedPrompts(const Json& prompts) {
    const Json before = getInjectedPrompts();
    prefjson::write(m_prefs, kInjectedPrompts, prompts);
    prefjson::diffById(before, prompts,
                       [this](const QString& id, StoreChange kind) { m_injectedNotices.note(id, kind); });
    // Screens report a library change that did not reach the disk, so it is written now.
    return m_prefs.flush();
}

bool PromptStore::addInjectedPrompt(Json prompt) {
    Json list = getInjectedPrompts();
    prompt["id"] = toStd(RecordClock::uniqueMillisId(
        [&list](const QString& id) { return !findRecordById(list, id, Json()).is_null(); }));
    list.push_back(std::move(prompt));
    return saveInjectedPrompts(list);
}

bool PromptStore::updateInjectedPrompt(const Json& prompt) {
    Json list = getInjectedPrompts();
    const QString id = jsonText(prompt, "id");
    for (auto& p : list) {
        if (p.is_object() && jsonText(p, "id") == id) {
            p = prompt;
            return saveInjectedPrompts(list);
        }
    }
    return false;
}

bool PromptStore::deleteInjectedPrompt(const QString& promptId) {
    Json list = getInjectedPrompts();
    Json kept = Json::array();
    for (const auto& p : list)
        if (!(p.is_object() && jsonText(p, "id") == promptId)) kept.push_back(p);
    return saveInjectedPrompts(kept);
}

bool PromptStore::reorderInjectedPrompts(const Json& prompts) { return saveInjectedPrompts(prompts); }

Json PromptStore::getCustomPrompts() const {
    const auto text = m_prefs.getString(kCustomPrompts);
    if (!text) return Json::object();
    const auto map = parseJson(*text);
    if (!map) throw StorageError(QStringLiteral("Stored custom_prompts cannot be read"));
    return prefjson::toTextMap(*map);
}

std::optional<QString> PromptStore::customPromptsText() const { return m_prefs.getString(kCustomPrompts); }

bool PromptStore::saveCustomPrompts(const Json& prompts) {
    const auto stored = prefjson::read(m_prefs, kCustomPrompts);
    const Json before = stored && stored->is_object() ? *stored : Json::object();
    prefjson::write(m_prefs, kCustomPrompts, prompts);
    const bool written = m_prefs.flush();
    if (!prompts.is_object()) return written;
    for (auto it = prompts.begin(); it != prompts.end(); ++it) {
        const auto old = before.find(it.key());
        if (old == before.end())
            m_customNotices.note(toQ(it.key()), StoreChange::Added);
        else if (*old != *it)
            m_customNotices.note(toQ(it.key()), StoreChange::Updated);
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!prompts.contains(it.key())) m_customNotices.note(toQ(it.key()), StoreChange::Removed);
    return written;
}

}  // namespace vorel
