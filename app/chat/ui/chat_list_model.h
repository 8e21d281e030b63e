#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

namespace vorel {

// The rows of the chat list: one chat summary each, in display order, with the texts the cards
// show computed once per row.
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

    void setChats(const Json& chats);
    [[nodiscard]] const Json& chats() const { return m_chats; }
    [[nodiscard]] int rowOf(const QString& id) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    // The last-message line of a summary: "No message" without one, else the text without its
    // thinking, on one line, cut after kSubtitleLength characters.
    [[nodiscard]] static QString subtitleOf(const Json& summary);
    // The avatar texts of a summary and whether they are stacked group avatars.
    [[nodiscard]] static QStringList avatarsOf(const Json& summary, bool* stacked);

private:
    struct Row {
        QString id, title, subtitle, time;
        bool pinned = false, stacked = false;
        QStringList avatars;
    };
    Json m_chats = Json::array();
    std::vector<Row> m_rows;
};

}  // namespace vorel
