#include "chat/ui/chat_list_model.h"

#include "core/l10n.h"
#include "core/time_ago_utils.h"
#include "prompt/think_tag_filter.h"
#include "storage/chat_meta_manager.h"
#include "storage/record_clock.h"

namespace vorel {

ChatListModel::ChatListModel(QObject* parent) : QAbstractListModel(parent) {}

QString ChatListModel::subtitleOf(const Json& summary) {
    if (!summary.is_object() || !summary.contains("last_message") || summary["last_message"].is_null())
        return pickText("无消息", "No message");
    QString line = ThinkTagFilter::filter(jsonText(summary, "last_message"), true);
    if (line.size() > kSubtitleLength) line = line.left(kSubtitleLength) + QStringLiteral("...");
    return line;
}

QStringList ChatListModel::avatarsOf(const Json& summary, bool* stacked) {
    *stacked = false;
    QStringList out;
    if (!summary.is_object()) return out;
    const Json group = summary.value("is_group_chat", Json(false));
    if (group.is_boolean() && group.get<bool>() && summary.contains("roles") && summary["roles"].is_array()) {
        for (const Json& role : summary["roles"])
            if (role.is_object() && role.contains("avatar") && !role["avatar"].is_null())
                out << jsonText(role, "avatar");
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

void ChatListModel::setChats(const Json& chats) {
    beginResetModel();
    m_chats = chats.is_array() ? chats : Json::array();
    m_rows.clear();
    m_rows.reserve(m_chats.size());
    const QDateTime now = QDateTime::currentDateTime();
    for (const Json& c : m_chats) {
        Row row;
        row.id = jsonText(c, "id");
        row.title = jsonText(c, "title");
        row.subtitle = subtitleOf(c);
        const QDateTime updated = RecordClock::parseIso(jsonText(c, "updated_at"));
        row.time = updated.isValid() ? TimeAgoUtils::format(updated, now) : QString();
        row.pinned = ChatMetaManager::isPinned(c);
        row.avatars = avatarsOf(c, &row.stacked);
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

int ChatListModel::rowOf(const QString& id) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return int(i);
    return -1;
}

int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size())) return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case IdRole:
        return row.id;
    case SubtitleRole:
        return row.subtitle;
    case TimeRole:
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
