/*
 * Keeps the data of a group chat's message column in m_args and turns it into rows on demand. The
 * setters store new data there and call rekey(), which hands the base list one key per row;
 * buildRow() later reads m_args to make the widget for a row. While older messages can be loaded,
 * row 0 is the load-more row and the messages start at row 1, so rekey(), calculateItemCount(),
 * firstMessageRow() and buildRow() have to agree on that shift. Keys do not cover message content,
 * the record or the roles, so changes there also need dropRow() or resetRows().
 */
#include "chat/ui/group/group_chat_message_list.h"

#include "chat/ui/group/group_chat_bubble.h"
#include "core/ui/busy_spinner.h"
#include "core/l10n.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

namespace vorel {
namespace {

constexpr int kKeepBeyond = 1000;
constexpr int kEstimatedRow = 80;

bool hasValue(const Json& map, const char* key) { return jsonMember(map, key) != nullptr; }

// A reply counts as pending while its content is missing or an empty string. Content of another
// type, such as an array, is not pending, and neither is a user message.
bool isPending(const Json& m, bool isUser) {
    if (isUser) return false;
    const Json* content = jsonMember(m, "content");
    return !content || (content->is_string() && content->get_ref<const std::string&>().empty());
}

// The first match wins when two roles share a name. The pointer leads into `roles`, so it is good
// only while that array stays alive and unchanged. A role without a name is skipped and cannot
// match an empty search name.
const Json* roleNamed(const Json& roles, const QString& name) {
    if (!roles.is_array()) return nullptr;
    for (const Json& r : roles)
        if (r.is_object() && hasValue(r, "name") && jsonText(r, "name") == name) return &r;
    return nullptr;
}

// Empty strings, arrays and objects count as empty, but a number or a bool counts as filled even
// when it is 0 or false.
bool nonEmpty(const Json& map, const char* key) {
    const Json* v = jsonMember(map, key);
    if (!v) return false;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_object() || v->is_array()) return !v->empty();
    return true;
}

}  // namespace

GroupChatMessageList::GroupChatMessageList(QWidget* parent) : WindowedRowList(kKeepBeyond, kEstimatedRow, parent) {
    setObjectName(QStringLiteral("groupChatMessageList"));
    setAnchoredAtBottom(true);
    // Rows out of sight are built on later turns: opening and paging build only what shows.
    setBuildAheadWhenIdle(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(8, 80, 8, 8);
}

QString GroupChatMessageList::displayNameOf(const Json& m, const Json& record) {
    if (jsonText(m, "role") == QLatin1String("user")) {
        // A present mask name counts even when empty: the name the message was sent under.
        if (const Json* own = jsonMember(m, "user_mask")) return jsonAsText(*own);
        const Json* mask = jsonMember(record, "mask");
        if (mask && mask->is_object() && hasValue(*mask, "name")) return jsonText(*mask, "name");
        return pickText("我", "ME");
    }
    return jsonText(m, "sender", QStringLiteral("AI"));
}

// Needs a speech model in the record's api and a role with language_params whose name equals the
// displayed one. A message without a sender is shown as "AI", so it can speak only if a role has
// that name.
bool GroupChatMessageList::canSpeak(const Json& m, const Json& record, const Json& roles) {
    if (jsonText(m, "role") == QLatin1String("user")) return false;
    const Json* api = jsonMember(record, "api");
    if (!api || jsonText(*api, "speechModel").isEmpty()) return false;
    const Json* role = roleNamed(roles, displayNameOf(m, record));
    return role && nonEmpty(*role, "language_params");
}

void GroupChatMessageList::setArgs(GroupChatMessageListArgs args) {
    m_args = std::move(args);
    // rekey() and buildRow() index the messages by position, so anything but an array becomes an
    // empty one first.
    if (!m_args.messages.is_array()) m_args.messages = Json::array();
    resetRows(0);
    rekey();
    layoutRows();
}

void GroupChatMessageList::rekey() {
    QStringList keys;
    // The suffix gives the loading state a key of its own, so the label and the spinner count as
    // different rows.
    if (m_args.hasMore) keys << QStringLiteral("#loadMore") + (m_args.isLoadingMore ? QStringLiteral("…") : QString());
    for (size_t i = 0; i < m_args.messages.size(); ++i) {
        const QString id = jsonText(m_args.messages[i], "id");
        // A message without an id is keyed by its position. With hasMore set and the ids "a" and
        // "", the keys are "#loadMore", "a" and "#unsaved1".
        keys << (id.isEmpty() ? QStringLiteral("#unsaved") + QString::number(i) : id);
    }
    setRows(keys);
}

void GroupChatMessageList::setMessages(const Json& messages, const QString& changedId) {
    m_args.messages = messages.is_array() ? messages : Json::array();
    rekey();
    if (!changedId.isEmpty()) {
        // Looked up after rekey(), so the row number belongs to the new order. The key of an
        // edited message stays the same, so its row has to be dropped to show the new content.
        const int row = rowOf(changedId);
        if (row >= 0) dropRow(row);
    }
    layoutRows();
}

void GroupChatMessageList::setPaging(bool hasMore, bool isLoadingMore) {
    if (hasMore == m_args.hasMore && isLoadingMore == m_args.isLoadingMore) return;
    m_args.hasMore = hasMore;
    m_args.isLoadingMore = isLoadingMore;
    rekey();
}

void GroupChatMessageList::setChatRecord(const Json& record, const Json& roles) {
    if (record == m_args.chatRecord && roles == m_args.roles) return;
    m_args.chatRecord = record;
    m_args.roles = roles.is_array() ? roles : Json::array();
    // Names, avatars and speech settings come from the record and the roles, and no key reflects
    // them, so every row is discarded.
    resetRows(0);
    rekey();
}

int GroupChatMessageList::calculateItemCount() const { return int(m_args.messages.size()) + (m_args.hasMore ? 1 : 0); }

bool GroupChatMessageList::isNearEnd(int pixels) const {
    const QScrollBar* bar = verticalScrollBar();
    // With a maximum of 1000 and a value of 870 the distance is 130, which is within 150. A list
    // too short to scroll has distance 0 and counts as near the end.
    return bar->maximum() - bar->value() <= pixels;
}

GroupChatBubble* GroupChatMessageList::bubbleAt(int messageIndex) const {
    return qobject_cast<GroupChatBubble*>(rowWidget(messageIndex + firstMessageRow()));
}

QWidget* GroupChatMessageList::buildRow(int row) {
    if (m_args.hasMore && row == 0) {
        auto* holder = new QWidget(viewport());
        auto* lay = new QHBoxLayout(holder);
        lay->setContentsMargins(0, 8, 0, 8);
        auto* label = new QLabel(pickText("加载更多后续消息", "Load more messages"), holder);
        label->setObjectName(QStringLiteral("loadMoreRow"));
        label->setStyleSheet(QStringLiteral(
            "background: rgba(0,0,0,77); color: white; border-radius: 10px; padding: 3px 10px; font-size: 12px;"));
        if (m_args.isLoadingMore) {
            // The spinner stands in the label's place at the label's height, so the rows below
            // do not move while the older page loads.
            label->ensurePolished();
            // Measured after polishing, so the style sheet's padding and font size count; 16 is
            // the size of the spinner.
            const int height = std::max(label->sizeHint().height(), 16);
            delete label;
            lay->addSpacerItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed));
            lay->addWidget(new BusySpinner(16, 2, Qt::gray, holder), 0, Qt::AlignCenter);
            return holder;
        }
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
        lay->addStretch(1);
        lay->addWidget(label);
        lay->addStretch(1);
        return holder;
    }
    const int index = row - firstMessageRow();
    const Json& m = m_args.messages[size_t(index)];
    const Json& record = m_args.chatRecord;
    GroupChatBubbleArgs a;
    a.message = m;
    a.isUser = jsonText(m, "role") == QLatin1String("user");
    a.isSystem = jsonText(m, "role") == QLatin1String("system");
    a.isPendingReply = isPending(m, a.isUser);
    a.displayName = displayNameOf(m, record);
    // A sender that matches no role leaves an empty object here, so the speech filter lookup below
    // finds nothing.
    if (!a.isUser && hasValue(m, "sender")) {
        const Json* role = roleNamed(m_args.roles, jsonText(m, "sender"));
        a.senderRole = role ? *role : Json::object();
    }
    a.canSpeak = canSpeak(m, record, m_args.roles);
    if (a.isUser) {
        const Json* mask = jsonMember(record, "mask");
        // The avatar stored with the message goes before the one of the room's current mask; with
        // neither, the bubble is told there is none.
        if (hasValue(m, "user_avatar"))
            a.avatar = jsonText(m, "user_avatar");
        else if (mask && mask->is_object() && !mask->empty() && hasValue(*mask, "avatar"))
            a.avatar = jsonText(*mask, "avatar");
        else
            a.hasAvatar = false;
    } else {
        a.avatar = jsonText(m, "sender_avatar");
    }
    if (a.senderRole.is_object() && hasValue(a.senderRole, "speech_content_filter"))
        a.speechContentFilter = jsonText(a.senderRole, "speech_content_filter");
    if (const Json* api = jsonMember(record, "api")) a.api = *api;
    a.speech = m_args.speech;
    a.livePages = m_args.livePages;
    a.onEdit = m_args.onEdit;
    a.onDelete = m_args.onDelete;
    // Copied out before `a` is moved into the bubble. The handler keeps this name but looks up
    // onMention when the press happens.
    const QString name = a.displayName;
    a.onAvatarLongPress = [this, name] {
        if (m_args.onMention) m_args.onMention(name);
    };
    auto* bubble = new GroupChatBubble(std::move(a), viewport());
    bubble->setMaxBubbleWidth(int(window()->width() * 0.7));
    return bubble;
}

void GroupChatMessageList::prepareRow(QWidget* row, int width) {
    Q_UNUSED(width);
    // Sets the limit again from the window's present width: 1000 pixels give 700. The load-more
    // row fails the cast and is left alone.
    if (auto* b = qobject_cast<GroupChatBubble*>(row)) b->setMaxBubbleWidth(int(window()->width() * 0.7));
}

bool GroupChatMessageList::eventFilter(QObject* watched, QEvent* event) {
    if (watched->objectName() == QLatin1String("loadMoreRow") && event->type() == QEvent::MouseButtonRelease &&
        !m_args.isLoadingMore && m_args.onLoadMore) {
        m_args.onLoadMore();
        return true;
    }
    return WindowedRowList::eventFilter(watched, event);
}

}  // namespace vorel
