#include "storage/stores/preference_record_list.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "storage/stores/preference_json_p.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

bool sameId(const Json& record, const QString& id) { return record.is_object() && jsonText(record, "id") == id; }

// The place of the first record of `id`, or -1.
int placeOf(const Json& list, const QString& id) {
    if (id.isEmpty()) {
        for (size_t i = 0; i < list.size(); ++i)
            if (sameId(list[i], id)) return int(i);
        return -1;
    }
    // Compared as UTF-8, without a text made of every record's id.
    const std::string wanted = id.toStdString();
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& record = list[i];
        if (!record.is_object()) continue;
        const auto it = record.find("id");
        if (it != record.end() && it->is_string() && it->get_ref<const std::string&>() == wanted) return int(i);
        if (it != record.end() && !it->is_string() && sameId(record, id)) return int(i);
    }
    return -1;
}

bool allTexts(const Json& record) {
    for (const auto& value : record)
        if (!value.is_string()) return false;
    return true;
}

}  // namespace

PreferenceRecordList::PreferenceRecordList(PreferenceStore& prefs, QString key, Reading reading,
                                           ChangeNotices<QString>& notices, bool flushEachWrite)
    : m_prefs(prefs), m_key(std::move(key)), m_reading(reading), m_notices(notices), m_flush(flushEachWrite),
      m_context(std::make_unique<QObject>()) {
    // The file is written once more as the application ends: the last write's text is in it.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_context.get(), [this] { finishPendingWrite(); });
}

PreferenceRecordList::~PreferenceRecordList() { finishPendingWrite(); }

void PreferenceRecordList::finishPendingWrite() {
    if (!m_textPending || !m_decoded) return;
    // The worker's answer, when it comes, is that of an older generation.
    ++m_textGeneration;
    commitText(dumpCompact(*m_decoded));
}

void PreferenceRecordList::commitText(const QString& text) {
    m_textPending = false;
    const std::optional<QString> now = m_prefs.getString(m_key);
    const bool untouched = now && now->constData() == m_decodedText.constData() && now->size() == m_decodedText.size();
    if (!untouched) {
        // Written by someone else meanwhile (a restore): that stays, and is decoded when read.
        m_decoded.reset();
        m_decodedText.clear();
        return;
    }
    m_prefs.setString(m_key, text);
    m_decodedText = m_prefs.getString(m_key).value_or(QString());
}

std::shared_ptr<const Json> PreferenceRecordList::decoded(bool* editable) const {
    const std::optional<QString> text = m_prefs.getString(m_key);
    // The same text as last time is known by its data, which the kept copy holds on to.
    const bool same = m_decoded && text && text->constData() == m_decodedText.constData() &&
                      text->size() == m_decodedText.size() && !text->isEmpty();
    if (!same && m_textPending) {
        // Someone else wrote the key while the text of this list's write was being made: theirs
        // stands.
        m_textPending = false;
        ++m_textGeneration;
    }
    if (!same) {
        bool ok = true;
        std::shared_ptr<const Json> list;
        if (m_reading == Reading::Strict) {
            // Missing: no records; anything else must be a list of objects.
            list = std::make_shared<const Json>(prefjson::readTextMapList(m_prefs, m_key));
        } else {
            const auto parsed = text && !text->isEmpty() ? parseJson(*text) : std::optional<Json>();
            ok = !text || text->isEmpty() || (parsed && parsed->is_array());
            list = std::make_shared<const Json>(parsed && parsed->is_array() ? *parsed : Json::array());
        }
        if (!text || text->isEmpty()) {
            // Nothing to know again: not kept.
            if (editable) *editable = true;
            return list;
        }
        m_decodedText = *text;
        m_decoded = std::move(list);
        m_decodedEditable = ok;
    }
    if (editable) *editable = m_decodedEditable;
    return m_decoded;
}

Json PreferenceRecordList::read() const { return *decoded(); }

std::shared_ptr<const Json> PreferenceRecordList::view() const { return decoded(); }

std::optional<Json> PreferenceRecordList::find(const QString& id) const {
    const auto list = decoded();
    const int at = placeOf(*list, id);
    if (at < 0) return std::nullopt;
    return (*list)[size_t(at)];
}

std::shared_ptr<const Json> PreferenceRecordList::forWrite() const {
    try {
        // An edit always starts from what is stored: text that cannot be read stays as it is.
        bool editable = true;
        auto list = decoded(&editable);
        if (!editable) throw StorageError(QStringLiteral("Stored %1 cannot be read").arg(m_key));
        return list;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("修改记录列表失败: ") + m_key + QStringLiteral(", ") + errorText(e));
        return nullptr;
    }
}

std::shared_ptr<Json> PreferenceRecordList::ownCopy(std::shared_ptr<const Json> list) const {
    // Held here and by the kept decoding only: nobody reads it while it changes.
    if (list == m_decoded && list.use_count() == 2) {
        // The text it was decoded from stays known: it is still what the preference holds.
        m_decoded.reset();
        return std::const_pointer_cast<Json>(std::move(list));
    }
    return std::make_shared<Json>(*list);
}

Json PreferenceRecordList::asStored(const Json& record) const {
    if (m_reading != Reading::Strict || !record.is_object() || allTexts(record)) return record;
    return prefjson::toTextMap(record);
}

bool PreferenceRecordList::store(std::shared_ptr<Json> after) {
    // Records as a read decodes them; a list that would not decode is not kept.
    bool readsBack = after->is_array();
    if (readsBack && m_reading == Reading::Strict)
        for (Json& record : *after) {
            if (!record.is_object()) {
                readsBack = false;
                break;
            }
            if (!allTexts(record)) record = prefjson::toTextMap(record);
        }
    const std::optional<QString> stored = m_prefs.getString(m_key);
    const bool storedKnown = stored && !stored->isEmpty() && stored->constData() == m_decodedText.constData();
    if (readsBack && !m_flush && storedKnown && stored->size() > kTextOffThreadAbove) {
        // The text of tens of megabytes is made on a worker thread from the list as it is now
        // (kept unchanged: a later write changes a copy).
        m_decoded = std::move(after);
        m_decodedEditable = true;
        m_textPending = true;
        const quint64 generation = ++m_textGeneration;
        QFuture<QString> making =
            QtConcurrent::run([list = std::shared_ptr<const Json>(m_decoded)] { return dumpCompact(*list); });
        // Handed over on a later turn of the event loop even when the text is ready before the
        // continuation is attached (which then runs at once): the write answers first.
        making.then(m_context.get(), [this, generation](const QString& text) {
            QMetaObject::invokeMethod(
                m_context.get(),
                [this, generation, text] {
                    if (generation == m_textGeneration && m_textPending) commitText(text);
                },
                Qt::QueuedConnection);
        });
        return true;
    }
    // Any write still being made is overtaken by this one.
    m_textPending = false;
    ++m_textGeneration;
    prefjson::write(m_prefs, m_key, *after);
    const bool written = !m_flush || m_prefs.flush();
    // What was written is known again by its text.
    const std::optional<QString> text = m_prefs.getString(m_key);
    if (readsBack && text && !text->isEmpty()) {
        m_decodedText = *text;
        m_decoded = std::move(after);
        m_decodedEditable = true;
    } else {
        m_decoded.reset();
        m_decodedText.clear();
    }
    return written;
}

bool PreferenceRecordList::edit(const ListEdit& edit) {
    const std::shared_ptr<const Json> before = forWrite();
    if (!before) return false;
    auto after = std::make_shared<Json>(*before);
    if (!edit(*after) || !after->is_array()) return false;
    const bool written = store(after);
    prefjson::diffById(*before, *after, [this](const QString& id, StoreChange kind) { m_notices.note(id, kind); });
    return written;
}

bool PreferenceRecordList::put(const Json& record, Place place) {
    if (!record.is_object()) return false;
    std::shared_ptr<const Json> before = forWrite();
    if (!before) return false;
    const QString id = jsonText(record, "id");
    const int at = id.isEmpty() ? -1 : placeOf(*before, id);
    if (at >= 0 && ((*before)[size_t(at)] == record || (*before)[size_t(at)] == asStored(record))) return true;
    std::shared_ptr<Json> after = ownCopy(std::move(before));
    if (at >= 0)
        (*after)[size_t(at)] = record;
    else if (place == Place::Front)
        after->insert(after->begin(), record);
    else
        after->push_back(record);
    const bool written = store(std::move(after));
    m_notices.note(id, at >= 0 ? StoreChange::Updated : StoreChange::Added);
    return written;
}

bool PreferenceRecordList::editOne(const QString& id, const RecordEdit& edit) {
    std::shared_ptr<const Json> before = forWrite();
    if (!before) return false;
    const int at = placeOf(*before, id);
    if (at < 0) return false;
    // The edit runs on a copy of the record: one that declines leaves the list as it was.
    Json record = (*before)[size_t(at)];
    if (!edit(record)) return false;
    // Stored as it is already: nothing to write.
    if (record == (*before)[size_t(at)]) return true;
    std::shared_ptr<Json> after = ownCopy(std::move(before));
    (*after)[size_t(at)] = std::move(record);
    const bool written = store(std::move(after));
    m_notices.note(id, StoreChange::Updated);
    return written;
}

bool PreferenceRecordList::remove(const QString& id) {
    std::shared_ptr<const Json> before = forWrite();
    if (!before || placeOf(*before, id) < 0) return false;
    std::shared_ptr<Json> after = ownCopy(std::move(before));
    Json kept = Json::array();
    for (Json& stored : *after)
        if (!sameId(stored, id)) kept.push_back(std::move(stored));
    *after = std::move(kept);
    const bool written = store(std::move(after));
    m_notices.note(id, StoreChange::Removed);
    return written;
}

void PreferenceRecordList::announceSince(const Json& before) {
    const auto now = prefjson::read(m_prefs, m_key);
    prefjson::diffById(before, now && now->is_array() ? *now : Json::array(),
                       [this](const QString& id, StoreChange kind) { m_notices.note(id, kind); });
}

}  // namespace vorel
