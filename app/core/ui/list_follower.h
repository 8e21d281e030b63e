#pragma once

#include "core/async.h"
#include "core/error_text.h"
#include "core/json.h"
#include "platform/log.h"
#include "storage/stores/store_change.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vorel {

// A value already at hand as a task: the reads of a store that answers at once (the preference
// stores), for ListFollower's rules.
template <typename T>
[[nodiscard]] QCoro::Task<T> readyTask(T value) {
    co_return value;
}

// The rows of a list page as its store holds them. The page loads them once, hands each change
// notice of its store to note() and draws from rows(); the follower does the rest the same way
// for every list:
// - notices are gathered and handled once per event-loop turn, so a burst of writes costs one
//   read of the rows they name and one redraw;
// - each named row is read again and updated where it stands, inserted (in the list's order) or
//   removed; a row the notice says was only removed goes without a read; a row stored as it is
//   listed (the page's own write coming back) changes nothing;
// - a notice that names the whole family (noteAll) loads the list again;
// - a whole load supersedes the reads under way, and notices that arrive during a load are read
//   again once it ends, so nothing written meanwhile is missed;
// - reads run one batch at a time, so an older read never lands over a newer one;
// - nothing runs once the page is gone.
template <typename Row, typename Key = QString>
class ListFollower final {
public:
    using Stored = std::vector<std::pair<Key, std::optional<Row>>>;

    struct Rules {
        // The rules are called from the follower's own coroutines. A read that waits is a
        // coroutine function taking its arguments by value, never a lambda coroutine: the lambda's
        // captures would go with the page while it waits.
        std::function<Key(const Row&)> keyOf;
        // Every row of the list as stored now. Throws what the store throws.
        std::function<QCoro::Task<std::vector<Row>>()> readAll;
        // The stored rows of `keys`, each with nothing when it is gone (a key left out counts as
        // gone). Without it every notice loads the whole list again.
        std::function<QCoro::Task<Stored>(std::vector<Key> keys)> read;
        // Whether a stored row is the listed one unchanged (nothing: the rows' ==).
        std::function<bool(const Row& listed, const Row& stored)> same;
        // The list's order. Without it a new row joins at the end and the others stay in place.
        std::function<bool(const Row& a, const Row& b)> before;
        // Whether `before` depends on the two rows alone, so the rows stay in order between changes:
        // a change then moves only the rows it touched (a few comparisons each) instead of sorting
        // the whole list again (a library of ten thousand rows).
        bool orderOfRowsAlone = false;
        // Whether a notice is about this list (one chat's entries, say); without it, every one.
        std::function<bool(const Key& key)> wants;
        // The rows changed: `keys` were updated, inserted or removed; empty after a whole load.
        std::function<void(const std::vector<Key>& keys)> shown;
        // A whole load failed; the rows stay as they were.
        std::function<void(const QString& error)> failed;
    };

    // `page` owns the follower: the hand-over of notices runs on its thread and ends with it.
    ListFollower(QObject* page, Rules rules) : m_page(page), m_rules(std::move(rules)) {}
    ListFollower(const ListFollower&) = delete;
    ListFollower& operator=(const ListFollower&) = delete;

    [[nodiscard]] const std::vector<Row>& rows() const { return m_rows; }
    // Whether a whole load has ended well at least once.
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool loading() const { return m_loading; }
    // Whether a whole load has ended at least once, well or not (a page stops its spinner).
    [[nodiscard]] bool settled() const { return m_settled; }
    [[nodiscard]] const Row* find(const Key& key) const {
        const auto it = position(key);
        return it == m_rows.end() ? nullptr : &*it;
    }

    // Reads the whole list (the page's first load, or a refresh the person asks for).
    void load() { fireAndForget(loadAll()); }
    [[nodiscard]] QCoro::Task<void> loadAll() {
        QPointer<QObject> page(m_page);
        const quint64 generation = ++m_generation;
        m_loading = true;
        // The load reads after every write noted so far.
        m_pending.clear();
        m_pendingSet.clear();
        m_pendingKinds.clear();
        m_all = false;
        std::vector<Row> rows;
        QString failure;
        bool ok = true;
        try {
            auto reading = m_rules.readAll();
            rows = co_await std::move(reading);
        } catch (const std::exception& e) {
            ok = false;
            failure = errorText(e);
        }
        // A newer load started meanwhile: it reads later and so knows more.
        if (!page || generation != m_generation) co_return;
        m_loading = false;
        m_settled = true;
        if (!ok) {
            logLine(QStringLiteral("列表加载失败: ") + failure);
            if (m_rules.failed) m_rules.failed(failure);
            scheduleIfPending();
            co_return;
        }
        m_rows = std::move(rows);
        if (m_rules.before) std::stable_sort(m_rows.begin(), m_rows.end(), m_rules.before);
        m_loaded = true;
        if (m_rules.shown) m_rules.shown({});
        scheduleIfPending();
    }

    // The page's own change, shown before its store announces it (the list's order is left as the
    // change leaves it): `change` edits the rows; the notice that follows finds them as stored
    // and changes nothing.
    // `redraw` false: the page draws later by itself.
    void adjust(const std::function<void(std::vector<Row>& rows)>& change, bool redraw = true) {
        change(m_rows);
        if (redraw && m_rules.shown) m_rules.shown({});
    }

    // A store's notice about `key` (what happened to it, when the store says).
    void note(const Key& key, StoreChanges kinds = StoreChange::Updated) {
        if (m_rules.wants && !m_rules.wants(key)) return;
        if (m_pendingSet.insert(key).second) m_pending.push_back(key);
        m_pendingKinds[key] |= kinds;
        schedule();
    }
    // A notice about the whole family (a restore that replaced it, say).
    void noteAll() {
        m_all = true;
        schedule();
    }

private:
    typename std::vector<Row>::const_iterator position(const Key& key) const {
        return std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return m_rules.keyOf(r) == key; });
    }

    // Moves the row at `index` to its place in the list's order, the other rows being in it: where
    // a whole stable sort would put it.
    void reposition(size_t index) {
        const bool afterPrevious = index == 0 || !m_rules.before(m_rows[index], m_rows[index - 1]);
        const bool beforeNext = index + 1 >= m_rows.size() || !m_rules.before(m_rows[index + 1], m_rows[index]);
        if (afterPrevious && beforeNext) return;
        Row row = std::move(m_rows[index]);
        m_rows.erase(m_rows.begin() + qsizetype(index));
        // Among rows it ties with, it keeps the side it came from.
        const auto at = !afterPrevious
                            ? std::upper_bound(m_rows.begin(), m_rows.begin() + qsizetype(index), row, m_rules.before)
                            : std::lower_bound(m_rows.begin() + qsizetype(index), m_rows.end(), row, m_rules.before);
        m_rows.insert(at, std::move(row));
    }

    void schedule() {
        if (m_scheduled) return;
        m_scheduled = true;
        QTimer::singleShot(0, m_page, [this] {
            m_scheduled = false;
            runBatch();
        });
    }

    void scheduleIfPending() {
        if (m_all || !m_pending.empty()) schedule();
    }

    void runBatch() {
        // Before the first load there is nothing to update; during a load or a batch, the notices
        // wait for its end.
        if (!m_loaded || m_loading || m_applying) return;
        if (m_all || !m_rules.read) {
            if (m_all || !m_pending.empty()) load();
            return;
        }
        if (m_pending.empty()) return;
        std::vector<Key> keys = std::exchange(m_pending, {});
        const std::map<Key, StoreChanges> kinds = std::exchange(m_pendingKinds, {});
        m_pendingSet.clear();
        // A row that was only removed needs no read.
        std::vector<Key> gone;
        std::vector<Key> toRead;
        for (const Key& key : keys)
            (kinds.at(key) == StoreChanges(StoreChange::Removed) ? gone : toRead).push_back(key);
        std::vector<Key> changed;
        for (const Key& key : gone) {
            const auto at = position(key);
            if (at == m_rows.end()) continue;
            m_rows.erase(at);
            changed.push_back(key);
        }
        if (!changed.empty() && m_rules.shown) m_rules.shown(changed);
        if (!toRead.empty()) fireAndForget(applyBatch(std::move(toRead)));
    }

    QCoro::Task<void> applyBatch(std::vector<Key> keys) {
        QPointer<QObject> page(m_page);
        const quint64 generation = m_generation;
        m_applying = true;
        Stored stored;
        bool ok = true;
        try {
            auto reading = m_rules.read(keys);
            stored = co_await std::move(reading);
        } catch (const std::exception& e) {
            ok = false;
            logLine(QStringLiteral("列表更新失败: ") + errorText(e));
        }
        if (!page) co_return;
        m_applying = false;
        // A whole load started meanwhile and reads these rows itself.
        if (!ok || generation != m_generation) {
            scheduleIfPending();
            co_return;
        }
        std::vector<Key> changed;
        for (const Key& key : keys) {
            const auto found =
                std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.first == key; });
            const std::optional<Row>* row = found == stored.end() ? nullptr : &found->second;
            auto at = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return m_rules.keyOf(r) == key; });
            if (row && *row) {
                if (at != m_rows.end() && (m_rules.same ? m_rules.same(*at, **row) : *at == **row)) continue;
                if (at != m_rows.end())
                    *at = **row;
                else
                    at = m_rows.insert(m_rows.end(), **row);
                if (m_rules.before && m_rules.orderOfRowsAlone) reposition(size_t(at - m_rows.begin()));
            } else {
                if (at == m_rows.end()) continue;
                m_rows.erase(at);
            }
            changed.push_back(key);
        }
        if (!changed.empty()) {
            if (m_rules.before && !m_rules.orderOfRowsAlone)
                std::stable_sort(m_rows.begin(), m_rows.end(), m_rules.before);
            if (m_rules.shown) m_rules.shown(changed);
        }
        scheduleIfPending();
    }

    QObject* m_page;
    Rules m_rules;
    std::vector<Row> m_rows;
    std::vector<Key> m_pending;
    std::set<Key> m_pendingSet;
    std::map<Key, StoreChanges> m_pendingKinds;
    bool m_all = false;
    bool m_scheduled = false;
    bool m_loaded = false;
    bool m_settled = false;
    bool m_loading = false;
    bool m_applying = false;
    quint64 m_generation = 0;
};

// For a store read whole at once (a list in the preference store): the records of `ids` in
// `list`, matched by their "id".
inline std::vector<std::pair<QString, std::optional<Json>>> recordsById(const Json& list,
                                                                        const std::vector<QString>& ids) {
    std::vector<std::pair<QString, std::optional<Json>>> out;
    for (const QString& id : ids) {
        std::optional<Json> found;
        if (list.is_array())
            for (const Json& record : list)
                if (record.is_object() && jsonText(record, "id") == id) {
                    found = record;
                    break;
                }
        out.emplace_back(id, std::move(found));
    }
    return out;
}

// The order of a list shown as its store keeps it (no order of the page's own): the stored
// positions of the records' ids as last read, for a ListFollower's `before`.
class StoredOrder final {
public:
    void take(const Json& list) {
        m_positions.clear();
        int at = 0;
        if (list.is_array())
            for (const Json& record : list) m_positions.try_emplace(jsonText(record, "id"), at++);
    }
    [[nodiscard]] bool before(const Json& a, const Json& b) const { return position(a) < position(b); }

private:
    [[nodiscard]] int position(const Json& record) const {
        const auto it = m_positions.find(jsonText(record, "id"));
        return it == m_positions.end() ? INT_MAX : it->second;
    }
    std::map<QString, int> m_positions;
};

// A record a store answers as null when there is none, turned into the page's row (or nothing).
template <typename Row, typename Convert>
[[nodiscard]] QCoro::Task<std::optional<Row>> recordAs(QCoro::Task<Json> reading, Convert convert) {
    const Json record = co_await std::move(reading);
    co_return record.is_object() ? std::optional<Row>(convert(record)) : std::nullopt;
}

// The rows of a stored list as the follower holds them.
inline std::vector<Json> rowsOf(const Json& list) {
    return list.is_array() ? std::vector<Json>(list.begin(), list.end()) : std::vector<Json>();
}

// The rows of a list a store reads whole, as the follower holds them, once read.
inline QCoro::Task<std::vector<Json>> rowsWhenRead(QCoro::Task<Json> reading) {
    const Json list = co_await std::move(reading);
    co_return rowsOf(list);
}

// For a store read one record at a time: each key's row from `readOne(key)` (a task answering the
// row or nothing), one after another.
template <typename Row, typename Key, typename ReadOne>
[[nodiscard]] QCoro::Task<std::vector<std::pair<Key, std::optional<Row>>>> readEach(std::vector<Key> keys,
                                                                                    ReadOne readOne) {
    std::vector<std::pair<Key, std::optional<Row>>> out;
    for (const Key& key : keys) {
        auto reading = readOne(key);
        std::optional<Row> row = co_await std::move(reading);
        out.emplace_back(key, std::move(row));
    }
    co_return out;
}

// A record a store answers as null when there is none, as a row or nothing.
inline QCoro::Task<std::optional<Json>> objectOrNothing(QCoro::Task<Json> reading) {
    const Json record = co_await std::move(reading);
    co_return record.is_object() ? std::optional<Json>(record) : std::nullopt;
}

}  // namespace vorel
