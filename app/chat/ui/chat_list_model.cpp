/*
 * Keeps the chats in display order and tells the views about each change as narrowly as it can.
 * rowFrom() turns a summary into a row; m_rows owns the rows, while m_shown and m_byId only point
 * at them, so a row must leave both before it is destroyed. setChats() rebuilds everything, and
 * applyChanges() hands single changes to putChat() and removeChat() unless there are too many. The
 * message line and the time are computed in data(), when a row's stamp differs from m_texts;
 * refreshing them means raising that counter and announcing the roles.
 */
#include "chat/ui/chat_list_model.h"

#include "chat/ui/views/bubble_text_splitter.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "core/l10n.h"
#include "core/time_ago_utils.h"
#include "prompt/think_tag_filter.h"
#include "storage/record_clock.h"

#include <algorithm>

namespace vorel {

namespace {

// The name a LivePage card shows, or its slug while the name is not known.
QString livePageLabel(const QString& slug, LivePageConfigCache* livePages) {
    if (livePages) {
        // Only an unknown slug is requested. The slug stands in until the cache emits settled(),
        // on which setLivePages() has the lines computed again.
        if (livePages->state(slug) == LivePageConfigCache::State::Unknown) livePages->request(slug);
        if (const std::optional<Json> config = livePages->config(slug)) {
            const QString name = jsonText(*config, "name").trimmed();
            if (!name.isEmpty()) return name;
        }
    }
    return slug;
}

// The message as its bubble shows it, where it shows more than Markdown: a card for each LivePage
// tag, the title of each collapsed details block.
QString asTheBubbleShows(const QString& line, LivePageConfigCache* livePages) {
    if (!line.contains(QLatin1String("<livepage"), Qt::CaseInsensitive) &&
        !line.contains(QLatin1String("<details"), Qt::CaseInsensitive))
        return line;
    // Empty pieces are dropped so that they leave no double blanks: the text "Hi", a page named
    // Map and the text "bye" read "Hi [Map] bye".
    QStringList parts;
    for (const BubblePiece& piece : BubbleTextSplitter::split(line)) {
        QString part;
        switch (piece.kind) {
        case BubblePiece::Kind::Markdown:
            part = piece.text.trimmed();
            break;
        case BubblePiece::Kind::Details:
            part = piece.summary.trimmed();
            break;
        case BubblePiece::Kind::LivePage:
            part = QLatin1Char('[') + livePageLabel(piece.slug, livePages) + QLatin1Char(']');
            break;
        case BubblePiece::Kind::Think:
            break;  // already filtered out; a fragment left over shows nothing either
        }
        if (!part.isEmpty()) parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

QString subtitleFor(const std::optional<std::string>& lastMessage, LivePageConfigCache* livePages) {
    if (!lastMessage) return pickText("无消息", "No message");
    // Thinking is removed first and page names are put in before the cut, so the limit counts what
    // the reader sees. A line of 30 characters stays whole; one of 31 becomes 30 and the dots.
    QString line = asTheBubbleShows(ThinkTagFilter::filter(toQ(*lastMessage), true), livePages);
    if (line.size() > ChatListModel::kSubtitleLength)
        line = line.left(ChatListModel::kSubtitleLength) + QStringLiteral("...");
    return line;
}

std::optional<std::string> lastMessageOf(const Json& summary) {
    const Json* last = jsonMember(summary, "last_message");
    if (!last) return std::nullopt;
    // A message stored as something other than a string is shown as its JSON text.
    return last->is_string() ? last->get<std::string>() : last->dump();
}

// Above this many changes at once, building every row anew is cheaper than moving them one by one.
constexpr qsizetype kRowByRowLimit = 256;

}  // namespace

ChatListModel::ChatListModel(QObject* parent)
    : QAbstractListModel(parent), m_now(QDateTime::currentDateTime()), m_locale(TimeAgoUtils::getCurrentLocale()) {}

ChatListModel::~ChatListModel() = default;

QString ChatListModel::subtitleOf(const Json& summary, LivePageConfigCache* livePages) {
    return subtitleFor(lastMessageOf(summary), livePages);
}

void ChatListModel::setLivePages(LivePageConfigCache* cache) {
    if (cache == m_livePages) return;
    // Without this the former cache would go on refreshing the lines, which no longer read from
    // it.
    if (m_livePages) disconnect(m_livePages, nullptr, this, nullptr);
    m_livePages = cache;
    if (cache)
        connect(cache, &LivePageConfigCache::settled, this, [this] {
            ++m_texts;  // the lines again, with the name now known; the times stay as they were
            if (!m_shown.empty()) Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), {SubtitleRole});
        });
    refreshTexts(m_now);
}

QStringList ChatListModel::avatarsOf(const Json& summary, bool* stacked) {
    *stacked = false;
    QStringList out;
    if (!summary.is_object()) return out;
    // Read as Json and tested afterwards, because asking for a bool directly would throw on a
    // member of another type.
    const Json group = summary.value("is_group_chat", Json(false));
    if (group.is_boolean() && group.get<bool>() && summary.contains("roles") && summary["roles"].is_array()) {
        for (const Json& role : summary["roles"])
            if (role.is_object() && role.contains("avatar") && !role["avatar"].is_null())
                out << jsonText(role, "avatar");
        // A group in which no role has an avatar falls through to the single `role` below and is
        // not stacked.
        if (!out.isEmpty()) {
            *stacked = true;
            return out;
        }
    }
    if (summary.contains("role") && summary["role"].is_object() && !summary["role"].empty()) {
        const Json avatar = summary["role"].value("avatar", Json());
        if (avatar.is_string() && !avatar.get<std::string>().empty()) out << toQ(avatar.get<std::string>());
    }
    return out;
}

ChatListModel::Row ChatListModel::rowFrom(const Json& summary) {
    // The row starts hidden and with stamp 0. As m_texts starts at 1, its texts are computed on
    // first use.
    Row row;
    row.id = jsonText(summary, "id");
    row.hasTitle = jsonMember(summary, "title") != nullptr;
    row.title = jsonText(summary, "title");
    row.titleLower = row.title.toLower();
    row.pinned = ChatMetaManager::isPinned(summary);
    row.order = ChatMetaManager::updatedAtOrder(summary);
    if (const Json* updated = jsonMember(summary, "updated_at"); updated && updated->is_string())
        row.updatedAt = updated->get<std::string>();
    row.lastMessage = lastMessageOf(summary);
    row.avatars = avatarsOf(summary, &row.stacked);
    return row;
}

// The order of m_rows, which placeFor() relies on: a pinned chat of order 5 comes before an
// unpinned one of order 9, and among equals neither is before the other.
bool ChatListModel::before(const Row& a, const Row& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.order > b.order;
}

bool ChatListModel::matches(const Row& row) const {
    // Every string contains the empty needle, so a query of blanks would match untitled chats too
    // if hasTitle were not tested.
    return !m_filtering || (row.hasTitle && row.titleLower.contains(m_needle));
}

void ChatListModel::follow(ChatMetaManager* meta) {
    if (meta && meta == m_meta) return;  // the rows are already following it
    if (m_meta) disconnect(m_meta, nullptr, this, nullptr);
    m_meta = meta;
    // With no manager the rows stay as they are and just stop following.
    if (!meta) return;
    connect(meta, &ChatMetaManager::chatsChanged, this, &ChatListModel::applyChanges);
    setChats(meta->chatRecords());
    // The list just read holds the changes up to this revision, so an announcement of them that
    // arrives later is skipped by applyChanges().
    m_seenRevision = meta->revision();
}

void ChatListModel::applyChanges(const QList<ChatMetaManager::Change>& changes) {
    if (!m_meta) return;
    // Rows built from the list as it is now already hold every change announced so far.
    if (m_meta->revision() == m_seenRevision) return;
    m_seenRevision = m_meta->revision();
    // The limit grows with the list: 400 chats allow 256 single changes, 2000 allow 500, and one
    // more rebuilds everything.
    const bool wholeList = changes.size() > std::max(kRowByRowLimit, qsizetype(m_rows.size() / 4)) ||
                           std::any_of(changes.begin(), changes.end(), [](const ChatMetaManager::Change& c) {
                               return c.kind == ChatMetaManager::ChangeKind::Reloaded;
                           });
    if (wholeList) {
        setChats(m_meta->chatRecords());
        return;
    }
    for (const ChatMetaManager::Change& change : changes) {
        // The summary is the manager's current one, not a copy from the time of the change. A chat
        // the manager no longer has gives null, and its row is removed.
        const Json* summary =
            change.kind == ChatMetaManager::ChangeKind::Removed ? nullptr : m_meta->chatSummary(change.chatId);
        if (summary)
            putChat(*summary);
        else
            removeChat(change.chatId);
    }
    // A change refreshed every relative time before, as a new list did; it still does.
    refreshTexts();
}

void ChatListModel::setChats(const Json& summaries) {
    beginResetModel();
    m_rows.clear();
    m_shown.clear();
    m_byId.clear();
    if (summaries.is_array()) {
        m_rows.reserve(summaries.size());
        m_byId.reserve(qsizetype(summaries.size()));
        for (const Json& s : summaries) {
            // Each row has its own allocation, so the pointers in m_byId and m_shown survive the
            // sorting and any growth of m_rows.
            auto row = std::make_unique<Row>(rowFrom(s));
            // A chat listed twice keeps its first row, as a keyed list would.
            if (m_byId.contains(row->id)) continue;
            m_byId.insert(row->id, row.get());
            m_rows.push_back(std::move(row));
        }
    }
    // Stable, so chats of equal rank keep the order they have in `summaries`.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const auto& a, const auto& b) { return before(*a, *b); });
    m_shown.reserve(m_rows.size());
    for (const auto& row : m_rows) {
        row->shown = matches(*row);
        if (row->shown) m_shown.push_back(row.get());
    }
    m_now = m_clock();
    m_locale = TimeAgoUtils::getCurrentLocale();
    ++m_texts;
    endResetModel();
}

// The binary search needs m_rows sorted and `row` itself not in it. The place is ahead of equals:
// among orders 9, 7, 7, 3 a new 7 goes to index 1.
size_t ChatListModel::placeFor(const Row& row) const {
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                     [](const std::unique_ptr<Row>& a, const Row& b) { return before(*a, b); });
    return size_t(at - m_rows.begin());
}

int ChatListModel::shownIndexOf(const Row* row) const {
    const auto at = std::find(m_shown.begin(), m_shown.end(), row);
    return at == m_shown.end() ? -1 : int(at - m_shown.begin());
}

// The index at which the row belongs in m_shown, counted from its place in m_rows. Behind a shown,
// a hidden and another shown row it is 2.
int ChatListModel::shownCountBefore(const Row* row) const {
    int count = 0;
    for (const auto& r : m_rows) {
        if (r.get() == row) break;
        if (r->shown) ++count;
    }
    return count;
}

void ChatListModel::showRow(Row* row) {
    // The row must already stand at its place in m_rows, since its shown index is derived from
    // there.
    const int at = shownCountBefore(row);
    beginInsertRows({}, at, at);
    m_shown.insert(m_shown.begin() + at, row);
    row->shown = true;
    endInsertRows();
}

void ChatListModel::hideRow(Row* row) {
    const int at = shownIndexOf(row);
    row->shown = false;
    if (at < 0) return;
    beginRemoveRows({}, at, at);
    m_shown.erase(m_shown.begin() + at);
    endRemoveRows();
}

void ChatListModel::putChat(const Json& summary) {
    Row fresh = rowFrom(summary);
    Row* row = m_byId.value(fresh.id);
    if (!row) {
        auto owned = std::make_unique<Row>(std::move(fresh));
        // Taken before ownership moves into m_rows; the index and the shown list keep this
        // pointer.
        row = owned.get();
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(placeFor(*row)), std::move(owned));
        m_byId.insert(row->id, row);
        if (matches(*row)) showRow(row);
        return;
    }
    // Compared before the assignment below overwrites the old values.
    const bool moves = row->pinned != fresh.pinned || row->order != fresh.order;
    const bool wasShown = row->shown;
    const int shownBefore = wasShown ? shownIndexOf(row) : -1;
    // rowFrom() leaves the flag false, but m_shown still lists the row. Assigning into the
    // existing Row keeps all pointers to it valid, and its stamp of 0 has the texts computed anew.
    fresh.shown = wasShown;
    *row = std::move(fresh);
    if (moves) {
        const auto at = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& r) { return r.get() == row; });
        // Moving the pointer out leaves a null slot, which must be erased before placeFor() looks
        // at the rows: it dereferences those it compares, and they must be in order.
        std::unique_ptr<Row> owned = std::move(*at);
        m_rows.erase(at);
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(placeFor(*row)), std::move(owned));
    }
    const bool nowShown = matches(*row);
    if (wasShown && !nowShown) {
        // Where the row stood in the shown list before it moved.
        beginRemoveRows({}, shownBefore, shownBefore);
        m_shown.erase(m_shown.begin() + shownBefore);
        row->shown = false;
        endRemoveRows();
        return;
    }
    if (!wasShown) {
        if (nowShown) showRow(row);
        return;
    }
    if (moves) {
        row->shown = false;  // not counted while its new place is found
        const int to = shownCountBefore(row);
        row->shown = true;
        // Qt refuses a move of a row onto its own place, so a row whose shown index stays the same
        // is only announced as changed.
        if (to != shownBefore) {
            // Qt counts the destination before the row is taken out, the vector calls after.
            // Moving the first of three rows to the end gives `to` 2 and a destination of 3;
            // moving the last to the front gives 0 for both.
            beginMoveRows({}, shownBefore, shownBefore, {}, to > shownBefore ? to + 1 : to);
            m_shown.erase(m_shown.begin() + shownBefore);
            m_shown.insert(m_shown.begin() + to, row);
            endMoveRows();
        }
    }
    // Looked up again because the row may have moved. No roles are named, so views treat all of
    // them as changed.
    const QModelIndex changed = index(shownIndexOf(row));
    Q_EMIT dataChanged(changed, changed);
}

void ChatListModel::removeChat(const QString& id) {
    Row* row = m_byId.value(id);
    if (!row) return;
    hideRow(row);
    m_byId.remove(id);
    const auto at = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& r) { return r.get() == row; });
    // This destroys the row, so it comes after the shown list and the index have let go of it.
    m_rows.erase(at);
}

void ChatListModel::setFilter(const QString& query) {
    // Taken from the untrimmed query, so blanks count as filtering although their needle is empty.
    const bool filtering = !query.isEmpty();
    const QString needle = query.trimmed().toLower();
    // Queries that differ only in case or outer blanks, such as "Cat" and " cat ", cause no reset.
    if (filtering == m_filtering && needle == m_needle) return;
    beginResetModel();
    m_filtering = filtering;
    m_needle = needle;
    m_shown.clear();
    for (const auto& row : m_rows) {
        row->shown = matches(*row);
        if (row->shown) m_shown.push_back(row.get());
    }
    endResetModel();
}

void ChatListModel::setClock(std::function<QDateTime()> clock) {
    // An empty function is ignored, since calling it on the next refresh would throw. Texts
    // already computed wait for that refresh.
    if (clock) m_clock = std::move(clock);
}

void ChatListModel::refreshTexts(const QDateTime& now) {
    m_now = now;
    m_locale = TimeAgoUtils::getCurrentLocale();
    // Only marks the texts of all rows as stale; rows that no view asks for cost nothing.
    ++m_texts;
    if (!m_shown.empty()) Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1), {SubtitleRole, TimeRole});
}

void ChatListModel::ensureTexts(const Row& row) const {
    // One stamp covers both texts. When only a page name has settled, the time is computed again
    // too, but against the same m_now and locale.
    if (row.textsOf == m_texts) return;
    row.subtitle = subtitleFor(row.lastMessage, m_livePages);
    row.time.clear();
    // A chat without a readable time keeps an empty text here.
    if (row.order != ChatMetaManager::kUnreadableTime) {
        const QDateTime updated = RecordClock::parseIso(toQ(row.updatedAt));
        if (updated.isValid()) row.time = TimeAgoUtils::format(updated, m_now, m_locale);
    }
    row.textsOf = m_texts;
}

int ChatListModel::rowOf(const QString& id) const {
    const Row* row = m_byId.value(id);
    // Hidden rows are answered from their flag, without searching m_shown.
    return row && row->shown ? shownIndexOf(row) : -1;
}

// The list is flat, so a valid parent has no children.
int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_shown.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_shown.size())) return {};
    const Row& row = *m_shown[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case IdRole:
        return row.id;
    case SubtitleRole:
        // This and the time below are where the texts are really computed, so the views pay only
        // for the rows they ask about.
        ensureTexts(row);
        return row.subtitle;
    case TimeRole:
        ensureTexts(row);
        return row.time;
    case PinnedRole:
        return row.pinned;
    case AvatarsRole:
        return row.avatars;
    case GroupRole:
        return row.stacked;
    default:
        return {};
    }
}

}  // namespace vorel
