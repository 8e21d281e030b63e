#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_meta_manager.h"

#include <QAbstractListModel>
#include <functional>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorel {

class LivePageConfigCache;

// The rows of the chat list: one chat summary each, pinned chats first and then the most recently
// updated, narrowed to the chats whose title matches the search. It follows the chat-list cache
// row by row: a change of one chat inserts, moves, changes or removes that one row. The last-message
// line and the relative time are computed when a row is first shown and kept until the texts are
// refreshed.
class VOREL_EXPORT ChatListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,  // the last-message line
        TimeRole,      // the relative time of `updated_at`
        PinnedRole,
        AvatarsRole,  // avatar texts: one for a single avatar, several for stacked ones, none for the default
        GroupRole,    // the avatars are stacked group avatars
    };

    // The longest last-message line before it is cut and "..." added.
    static constexpr int kSubtitleLength = 30;

    explicit ChatListModel(QObject* parent = nullptr);
    ~ChatListModel() override;

    // Builds every row from the cache's list now and then follows its announcements; following
    // the cache it already follows changes nothing.
    void follow(ChatMetaManager* meta);
    // Every row anew from `summaries`, in any order.
    void setChats(const Json& summaries);
    // Brings the row of the summary's chat in line with it: added, moved to its place, changed.
    void putChat(const Json& summary);
    void removeChat(const QString& id);
    // Shows only the chats whose title contains the trimmed query, ignoring letter case; an empty
    // query shows all. A query of blanks only shows every chat that has a title.
    void setFilter(const QString& query);
    // The last-message lines and relative times are computed anew, against `now` (the clock's time
    // when none is given) and in the active language.
    void refreshTexts(const QDateTime& now);
    void refreshTexts() { refreshTexts(m_clock()); }
    // The clock of the relative times (the system's unless one is set).
    void setClock(std::function<QDateTime()> clock);

    // Where the names of the LivePages that last messages show are read; the lines show a page's
    // slug until its name is known, then are computed anew.
    void setLivePages(LivePageConfigCache* cache);

    // Whether the list has the chat, shown or filtered out.
    [[nodiscard]] bool contains(const QString& id) const { return m_byId.contains(id); }
    // The chat's title, shown or filtered out; empty for none or an unknown chat.
    [[nodiscard]] QString titleOf(const QString& id) const {
        const Row* row = m_byId.value(id);
        return row ? row->title : QString();
    }
    // The shown row of the chat, -1 when it is not shown.
    [[nodiscard]] int rowOf(const QString& id) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    // The last-message line of a summary: "No message" without one, else the text without its
    // thinking, on one line, cut after kSubtitleLength characters. A LivePage tag or a details
    // block reads as the bubble shows it: "[page name]" (the slug while the name is not known from
    // `livePages`) and the block's title.
    [[nodiscard]] static QString subtitleOf(const Json& summary, LivePageConfigCache* livePages = nullptr);
    // The avatar texts of a summary and whether they are stacked group avatars.
    [[nodiscard]] static QStringList avatarsOf(const Json& summary, bool* stacked);

private:
    struct Row {
        QString id, title, titleLower;
        bool hasTitle = false, pinned = false, stacked = false, shown = false;
        qint64 order = 0;  // ChatMetaManager::updatedAtOrder
        std::string updatedAt;
        std::optional<std::string> lastMessage;
        QStringList avatars;
        // Computed on first use after each refresh of the texts.
        mutable QString subtitle, time;
        mutable quint64 textsOf = 0;
    };
    [[nodiscard]] static Row rowFrom(const Json& summary);
    [[nodiscard]] static bool before(const Row& a, const Row& b);
    [[nodiscard]] bool matches(const Row& row) const;
    [[nodiscard]] int shownIndexOf(const Row* row) const;
    [[nodiscard]] int shownCountBefore(const Row* row) const;
    [[nodiscard]] size_t placeFor(const Row& row) const;
    void showRow(Row* row);
    void hideRow(Row* row);
    void ensureTexts(const Row& row) const;
    void applyChanges(const QList<ChatMetaManager::Change>& changes);

    std::vector<std::unique_ptr<Row>> m_rows;  // every chat, in display order
    std::vector<Row*> m_shown;                 // the rows the filter keeps, in display order
    QHash<QString, Row*> m_byId;
    bool m_filtering = false;
    QString m_needle;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    QDateTime m_now;
    QString m_locale;
    quint64 m_texts = 1;
    QPointer<ChatMetaManager> m_meta;
    QPointer<LivePageConfigCache> m_livePages;
    quint64 m_seenRevision = 0;
};

}  // namespace vorel
