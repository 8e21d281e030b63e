#include "storage/stores/preference_record_list.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/stores/preference_json_p.h"

namespace vorel {

namespace {

bool sameId(const Json& record, const QString& id) { return record.is_object() && jsonText(record, "id") == id; }

}  // namespace

PreferenceRecordList::PreferenceRecordList(PreferenceStore& prefs, QString key, Reading reading,
                                           ChangeNotices<QString>& notices, bool flushEachWrite)
    : m_prefs(prefs), m_key(std::move(key)), m_reading(reading), m_notices(notices), m_flush(flushEachWrite) {}

Json PreferenceRecordList::read() const {
    if (m_reading == Reading::Strict) return prefjson::readTextMapList(m_prefs, m_key);
    const auto list = prefjson::read(m_prefs, m_key);
    return list && list->is_array() ? *list : Json::array();
}

std::optional<Json> PreferenceRecordList::find(const QString& id) const {
    for (const Json& record : read())
        if (sameId(record, id)) return record;
    return std::nullopt;
}

bool PreferenceRecordList::edit(const ListEdit& edit) {
    Json before;
    try {
        // An edit always starts from what is stored: text that cannot be read stays as it is.
        const auto text = m_prefs.getString(m_key);
        if (text && !text->isEmpty()) {
            const auto parsed = parseJson(*text);
            if (!parsed || !parsed->is_array())
                throw StorageError(QStringLiteral("Stored %1 cannot be read").arg(m_key));
        }
        before = read();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("修改记录列表失败: ") + m_key + QStringLiteral(", ") + errorText(e));
        return false;
    }
    Json after = before;
    if (!edit(after) || !after.is_array()) return false;
    prefjson::write(m_prefs, m_key, after);
    const bool written = !m_flush || m_prefs.flush();
    prefjson::diffById(before, after, [this](const QString& id, StoreChange kind) { m_notices.note(id, kind); });
    return written;
}

bool PreferenceRecordList::put(const Json& record, Place place) {
    if (!record.is_object()) return false;
    const QString id = jsonText(record, "id");
    bool unchanged = false;
    const bool written = edit([&](Json& list) {
        for (Json& stored : list)
            if (!id.isEmpty() && sameId(stored, id)) {
                unchanged = stored == record;
                stored = record;
                return !unchanged;
            }
        if (place == Place::Front)
            list.insert(list.begin(), record);
        else
            list.push_back(record);
        return true;
    });
    return written || unchanged;
}

bool PreferenceRecordList::editOne(const QString& id, const RecordEdit& edit) {
    return this->edit([&](Json& list) {
        for (Json& stored : list)
            if (sameId(stored, id)) return edit(stored);
        return false;
    });
}

bool PreferenceRecordList::remove(const QString& id) {
    return edit([&](Json& list) {
        const auto size = list.size();
        Json kept = Json::array();
        for (Json& stored : list)
            if (!sameId(stored, id)) kept.push_back(std::move(stored));
        list = std::move(kept);
        return list.size() != size;
    });
}

void PreferenceRecordList::announceSince(const Json& before) {
    const auto now = prefjson::read(m_prefs, m_key);
    prefjson::diffById(before, now && now->is_array() ? *now : Json::array(),
                       [this](const QString& id, StoreChange kind) { m_notices.note(id, kind); });
}

}  // namespace vorel
