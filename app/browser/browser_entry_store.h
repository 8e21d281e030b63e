#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDate>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

class PreferenceStore;

// The browser's two lists of places, each a JSON array of entries {url, title, timestamp} kept as
// one text value in the preference store: the history (newest first, at most 100, unique by
// address) and the bookmarks (the person's order). Reading and writing catch their own failures:
// a load that fails answers nullopt (the caller keeps its list), a save that fails answers false.
class VOREL_EXPORT BrowserEntryStore final {
public:
    static constexpr const char* kHistoryKey = "browser_history";
    static constexpr const char* kBookmarksKey = "browser_bookmarks";
    static constexpr int kHistoryLimit = 100;

    // `now` gives the current time in epoch milliseconds (a test sets the clock).
    explicit BrowserEntryStore(PreferenceStore& prefs, std::function<qint64()> now = {});

    [[nodiscard]] std::optional<Json> loadHistory() const;
    bool saveHistory(const Json& history);
    // The stored bookmarks; when none were ever stored, the built-in list, which is stored now.
    [[nodiscard]] std::optional<Json> loadBookmarks();
    bool saveBookmarks(const Json& bookmarks);

    [[nodiscard]] qint64 now() const;

    // An entry's text field ("" when missing or not text) and its time (0 when missing).
    [[nodiscard]] static QString entryText(const Json& entry, const char* key);
    [[nodiscard]] static qint64 entryTime(const Json& entry);

    // A visit: the entry goes to the front, older entries of the address go, the list keeps 100.
    // An empty title is recorded as the address.
    void addToHistory(Json& history, const QString& url, const QString& title) const;
    // Inserts a bookmark at the front; false (nothing changed) when the address is bookmarked
    // already or the address or title is empty.
    enum class BookmarkResult { Added, Exists, Refused };
    BookmarkResult addBookmark(Json& bookmarks, const QString& url, const QString& title) const;

    [[nodiscard]] Json builtInBookmarks() const;
    // What the empty bookmark manager offers to import.
    [[nodiscard]] Json importBookmarks() const;

    // The history page's day groups: the label ("Today", "Yesterday", else the date) and the
    // entries of that day, each with `_originalIndex` (its place in `history`), newest day first.
    struct DayGroup {
        QString label;
        QDate day;
        QList<Json> entries;
    };
    [[nodiscard]] static QList<DayGroup> groupHistoryByDate(const Json& history, const QList<int>& indexes,
                                                            QDate today);
    // The places of the entries whose title or address holds `text` (any case); all for "".
    [[nodiscard]] static QList<int> filterHistory(const Json& history, const QString& text);

private:
    PreferenceStore& m_prefs;
    std::function<qint64()> m_now;
};

}  // namespace vorel
