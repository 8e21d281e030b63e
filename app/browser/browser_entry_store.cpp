/*
 * Turns the stored texts of the browser's history and bookmarks into JSON lists and back, and
 * holds the rules for changing and viewing those lists. The lists themselves stay with the caller:
 * a load hands one out, addToHistory or addBookmark changes it in place, and nothing is kept until
 * the matching save is called. Loading and saving go through readList and writeList, which log a
 * failure and report it by their return value. The history page first picks places with
 * filterHistory and then passes them to groupHistoryByDate, so both must be given the same list.
 */
#include "browser/browser_entry_store.h"

#include "core/l10n.h"
#include "platform/preference_store.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>
#include <map>

namespace vorel {

namespace {

// Plain C strings let the site tables be constexpr; they become QString when handed to entry().
struct Site {
    const char* title;
    const char* url;
};

// Picture sources first: an illustration community, a social network, an art-sharing community,
// a picture-pinning board and an AI-picture gallery; then card catalogues and character chats.
constexpr Site kPictureSites[] = {
    {"Pixiv", "https://www.pixiv.net"},
    {"X", "https://x.com"},
    {"DeviantArt", "https://www.deviantart.com"},
    {"Pinterest", "https://www.pinterest.com"},
    {"Civitai Images", "https://civitai.com/images"},
};
// The order matters beyond display: importBookmarks takes places 0, 1 and 2 of this table by
// number, so a site inserted near the front changes what is imported.
constexpr Site kCardSites[] = {
    {"Chub Character Hub", "https://chub.ai"}, {"Character Tavern", "https://character-tavern.com"},
    {"RisuRealm", "https://realm.risuai.net"}, {"JanitorAI", "https://janitorai.com"},
    {"Character.AI", "https://character.ai"},
};

// Builds the one entry shape the rest of this code reads back. The time is an integer in epoch
// milliseconds, as entryTime expects.
Json entry(const QString& url, const QString& title, qint64 timestamp) {
    Json e = Json::object();
    e["url"] = toStd(url);
    e["title"] = toStd(title);
    e["timestamp"] = timestamp;
    return e;
}

// Keeps "nothing stored" apart from "stored but unreadable". A missing key gives an empty list,
// while a value of another kind, broken JSON or JSON that is not a list gives nullopt, so the
// caller can tell that data exists which it could not read.
std::optional<Json> readList(const PreferenceStore& prefs, const char* key, const char* failure) {
    const auto text = prefs.getString(QLatin1String(key));
    if (!text) {
        // getString gave no text, yet the key exists: the value has another type. Answering an
        // empty list here would look like a fresh start and invite a save over it.
        if (prefs.contains(QLatin1String(key))) {
            qWarning().noquote() << failure << "the stored value is not text";
            return std::nullopt;
        }
        return Json::array();
    }
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_array()) {
        qWarning().noquote() << failure << "the stored value is not a JSON list";
        return std::nullopt;
    }
    return parsed;
}

// Both turning the list into text and storing it happen inside the try, so an exception from
// either becomes a logged false and does not reach the user interface code.
bool writeList(PreferenceStore& prefs, const char* key, const Json& list, const char* failure) {
    try {
        prefs.setString(QLatin1String(key), dumpCompact(list));
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << failure << e.what();
        return false;
    }
}

}  // namespace

BrowserEntryStore::BrowserEntryStore(PreferenceStore& prefs, std::function<qint64()> now)
    : m_prefs(prefs), m_now(std::move(now)) {}

// Tolerates any JSON value, since stored lists may hold entries that are not objects. The text is
// checked to be a string before get, which would throw on another type.
QString BrowserEntryStore::entryText(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

// An entry without a numeric time counts as 0, the start of 1970, so in the history page it falls
// into the oldest group.
qint64 BrowserEntryStore::entryTime(const Json& entry) {
    if (!entry.is_object()) return 0;
    auto it = entry.find("timestamp");
    return it != entry.end() && it->is_number() ? it->get<qint64>() : 0;
}

qint64 BrowserEntryStore::now() const { return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch(); }

std::optional<Json> BrowserEntryStore::loadHistory() const {
    return readList(m_prefs, kHistoryKey, "加载历史记录失败: ");
}

bool BrowserEntryStore::saveHistory(const Json& history) {
    return writeList(m_prefs, kHistoryKey, history, "保存历史记录失败: ");
}

std::optional<Json> BrowserEntryStore::loadBookmarks() {
    // Tests for the key, not for an empty list: someone who deleted every bookmark has "[]" stored
    // and keeps an empty list, without the built-in sites coming back.
    if (!m_prefs.contains(QLatin1String(kBookmarksKey))) {
        Json builtIn = builtInBookmarks();
        // The result is not checked. If the save fails the built-in list is still returned, and
        // since the key is still missing the next load tries again.
        saveBookmarks(builtIn);
        return builtIn;
    }
    return readList(m_prefs, kBookmarksKey, "加载书签失败: ");
}

bool BrowserEntryStore::saveBookmarks(const Json& bookmarks) {
    return writeList(m_prefs, kBookmarksKey, bookmarks, "保存书签失败: ");
}

// Builds a new list with the visit in front and copies over the older entries of other addresses
// until the limit is reached. With 100 entries and a new address, the visit plus the 99 newest
// remain and the last one drops out. If the address was already among the 100, only its old entry
// goes and the other 99 all stay.
void BrowserEntryStore::addToHistory(Json& history, const QString& url, const QString& title) const {
    if (!history.is_array()) history = Json::array();
    Json kept = Json::array();
    kept.push_back(entry(url, title.isEmpty() ? url : title, now()));
    for (const auto& e : history)
        if (BrowserEntryStore::entryText(e, "url") != url && int(kept.size()) < kHistoryLimit) kept.push_back(e);
    history = std::move(kept);
}

BrowserEntryStore::BookmarkResult BrowserEntryStore::addBookmark(Json& bookmarks, const QString& url,
                                                                 const QString& title) const {
    if (url.isEmpty() || title.isEmpty()) return BookmarkResult::Refused;
    if (!bookmarks.is_array()) bookmarks = Json::array();
    for (const auto& e : bookmarks)
        if (BrowserEntryStore::entryText(e, "url") == url) return BookmarkResult::Exists;
    bookmarks.insert(bookmarks.begin(), entry(url, title, now()));
    return BookmarkResult::Added;
}

Json BrowserEntryStore::builtInBookmarks() const {
    // The clock is read once so that all the built-in entries carry the same time.
    const qint64 at = now();
    Json list = Json::array();
    for (const Site& site : kPictureSites) list.push_back(entry(site.url, site.title, at));
    for (const Site& site : kCardSites) list.push_back(entry(site.url, site.title, at));
    return list;
}

// Gives eight entries: the five picture sites and three of the card sites. It neither reads nor
// stores anything; the caller decides what happens to the list.
Json BrowserEntryStore::importBookmarks() const {
    const qint64 at = now();
    Json list = Json::array();
    for (const Site& site : kPictureSites) list.push_back(entry(site.url, site.title, at));
    // The first three card sites, the catalogue under its short name.
    list.push_back(entry(kCardSites[0].url, QStringLiteral("Chub"), at));
    list.push_back(entry(kCardSites[1].url, kCardSites[1].title, at));
    list.push_back(entry(kCardSites[2].url, kCardSites[2].title, at));
    return list;
}

// Sorts the chosen entries into one group per local calendar day. For a `today` of 10 March 2024,
// visits on the 10th, 9th and 7th get "Today", "Yesterday" and "2024/3/7". Inside a group the
// entries keep the order of `indexes`, so a newest-first history stays newest first.
QList<BrowserEntryStore::DayGroup> BrowserEntryStore::groupHistoryByDate(const Json& history, const QList<int>& indexes,
                                                                         QDate today) {
    QList<DayGroup> groups;
    for (int index : indexes) {
        if (index < 0 || index >= int(history.size())) continue;
        const Json& e = history[size_t(index)];
        const QDate day = QDateTime::fromMSecsSinceEpoch(BrowserEntryStore::entryTime(e)).date();
        auto group = std::find_if(groups.begin(), groups.end(), [&](const DayGroup& g) { return g.day == day; });
        if (group == groups.end()) {
            QString label;
            if (day == today)
                label = pickText("今天", "Today");
            else if (day == today.addDays(-1))
                label = pickText("昨天", "Yesterday");
            else
                label = pickText(QStringLiteral("%1年%2月%3日").arg(day.year()).arg(day.month()).arg(day.day()),
                                 QStringLiteral("%1/%2/%3").arg(day.year()).arg(day.month()).arg(day.day()));
            groups.append(DayGroup{label, day, {}});
            // Appending may move the list's storage, so the iterator is taken afresh and not
            // reused from find_if.
            group = groups.end() - 1;
        }
        // An entry that is not an object becomes an empty one that still carries its place, so it
        // gets a row on the page and can be deleted there.
        Json copy = e.is_object() ? e : Json::object();
        copy["_originalIndex"] = index;
        group->entries.append(copy);
    }
    // The groups were made in order of first appearance, which follows the days only while the
    // history is in time order; a clock set back would break that.
    std::stable_sort(groups.begin(), groups.end(), [](const DayGroup& a, const DayGroup& b) { return a.day > b.day; });
    return groups;
}

// Returns places and not copies, in rising order, so a row can later point back to its entry in
// the full history. The empty search is tested first and lets through even entries without a title
// or address.
QList<int> BrowserEntryStore::filterHistory(const Json& history, const QString& text) {
    QList<int> indexes;
    const QString needle = text.toLower();
    for (int i = 0; i < int(history.size()); ++i) {
        const Json& e = history[size_t(i)];
        if (needle.isEmpty() || BrowserEntryStore::entryText(e, "title").toLower().contains(needle) ||
            BrowserEntryStore::entryText(e, "url").toLower().contains(needle))
            indexes.append(i);
    }
    return indexes;
}

}  // namespace vorel
