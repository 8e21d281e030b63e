#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace vorel {

class PreferenceStore;

// One list of records with an `id` each, kept as compact JSON text under one preference key (the
// roles, the masks, the injected prompts). Every write is an edit of the list as it is stored at
// that moment: it is read, changed and written back in one step on the store's thread, with no
// wait in between, so a write made elsewhere is never undone by a copy someone read earlier.
// Each record added, changed or removed is announced by its id.
// The stored text is decoded once and the decoded list kept while the preference holds that same
// text (a library of ten thousand roles is tens of megabytes of it): reads and finds answer from
// it, and a write of one record changes that record alone. A large list's text is then made on a
// worker thread and handed to the preference store when it is ready; until then this list answers
// with the new records, and a write of the key by someone else meanwhile wins. The text is made at
// once on the calling thread for a list that flushes each write, by finishPendingWrite(), before
// the application quits and when the list goes.
class VOREL_EXPORT PreferenceRecordList final {
public:
    // How a stored text that is not a list of objects reads: as an error (`Strict`, the records
    // are copied into text-to-text maps) or as an empty list (`Lenient`, records as stored).
    enum class Reading { Strict, Lenient };
    // Where a record that is not stored yet goes.
    enum class Place { End, Front };
    using ListEdit = std::function<bool(Json& list)>;
    using RecordEdit = std::function<bool(Json& record)>;

    // `flushEachWrite`: the preference file is written at once, and a write answers whether it
    // reached the disk.
    PreferenceRecordList(PreferenceStore& prefs, QString key, Reading reading, ChangeNotices<QString>& notices,
                         bool flushEachWrite = false);
    ~PreferenceRecordList();
    PreferenceRecordList(const PreferenceRecordList&) = delete;
    PreferenceRecordList& operator=(const PreferenceRecordList&) = delete;

    // Stored text longer than this (in characters) is made again on a worker thread after a write.
    static constexpr qsizetype kTextOffThreadAbove = 1 << 20;

    [[nodiscard]] const QString& key() const { return m_key; }
    // Throws StorageError for an unreadable `Strict` list.
    [[nodiscard]] Json read() const;
    // The list as stored now, shared instead of copied: it stays as it is (a later write makes a
    // list of its own). Throws as read().
    [[nodiscard]] std::shared_ptr<const Json> view() const;
    // The stored record of `id`; nothing when there is none.
    [[nodiscard]] std::optional<Json> find(const QString& id) const;

    // Runs `edit` on the list as stored now and writes the result when it answers true. False when
    // nothing was written: the edit declined, or the stored text cannot be read (it is then kept
    // as it is, never replaced by an edit of nothing), or the file could not be written.
    bool edit(const ListEdit& edit);
    // Replaces the stored record of the record's id where it stands, else adds it at `place`;
    // false only when it could not be written.
    bool put(const Json& record, Place place = Place::End);
    // Runs `edit` on the stored record of `id`; false when there is none or the edit declines.
    bool editOne(const QString& id, const RecordEdit& edit);
    // Removes every record of `id`; false when there was none.
    bool remove(const QString& id);

    // The text of the last write handed to the preference store now, for a reader of the
    // preference store itself (a backup, the file written at the end).
    void finishPendingWrite();
    // Whether the text of a write is being made.
    [[nodiscard]] bool writePending() const { return m_textPending; }

    // Announces how the list differs from `before` (a list as it was stored earlier), for a write
    // that reached the preference store past this class (a backup restore).
    void announceSince(const Json& before);

private:
    // The decoded list of the stored text (throws as read()). `editable`, when given, receives
    // whether the stored text may be edited (it is missing, empty or a readable list).
    [[nodiscard]] std::shared_ptr<const Json> decoded(bool* editable = nullptr) const;
    // The list as stored now for a write, or null (logged) when it may not be edited.
    [[nodiscard]] std::shared_ptr<const Json> forWrite() const;
    // `list` to change in place: the decoded list itself while nobody else holds it, else a copy.
    [[nodiscard]] std::shared_ptr<Json> ownCopy(std::shared_ptr<const Json> list) const;
    // Writes `after` (the list as it is to be stored) and keeps it decoded; false when it did not
    // reach the disk while each write is flushed.
    bool store(std::shared_ptr<Json> after);
    // A record as a `Strict` list reads it back (its values all texts).
    [[nodiscard]] Json asStored(const Json& record) const;
    // Hands `text`, made of the decoded list, to the preference store, unless someone else
    // wrote the key since.
    void commitText(const QString& text);

    PreferenceStore& m_prefs;
    QString m_key;
    Reading m_reading;
    ChangeNotices<QString>& m_notices;
    bool m_flush;
    // The stored text last decoded (kept so that the same text is known again by its data), its
    // list and whether it may be edited.
    mutable QString m_decodedText;
    mutable std::shared_ptr<const Json> m_decoded;
    mutable bool m_decodedEditable = true;
    // The decoded list is newer than the stored text, whose new text a worker is making (the
    // generation tells its answer from that of a write it was overtaken by).
    mutable bool m_textPending = false;
    mutable quint64 m_textGeneration = 0;
    // Where the worker's answers and the quit notice arrive; goes with the list.
    std::unique_ptr<QObject> m_context;
};

}  // namespace vorel
