/*
 * Builds the rows of a chat's scrolling column and keeps them matched to the message data. setArgs
 * takes a new snapshot, rekey turns it into one key per row for the base list, and rows whose
 * content differs are dropped so that buildRow makes them again from m_args. Streaming text takes
 * a shorter path: the setters write the text into m_args first and then hand it to the live
 * bubble, if there is one. Since m_args is what buildRow reads, a row that has no widget at that
 * moment still gets the current text when it is built.
 */
#include "chat/ui/views/chat_message_list.h"

#include "core/ui/busy_spinner.h"
#include "chat/ui/views/chat_bubble.h"
#include "core/l10n.h"
#include "core/phase_tally.h"
#include "core/ui/plain_text.h"
#include "storage/path_utils.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <utility>

namespace vorel {

namespace {
constexpr int kKeepBeyond = 1000;  // pixels of rows kept built above and below the viewport
constexpr int kEstimatedRow = 80;

QString fileUrl(const QString& stored) {
    if (stored.isEmpty()) return stored;
    if (stored.startsWith(QStringLiteral("rel://"))) {
        QString abs;
        try {
            abs = PathUtils::getAbsolutePath(stored);
        } catch (const std::exception&) {
            // A path that can't be resolved keeps its stored form, so one bad picture path doesn't
            // stop the row from being built.
            return stored;
        }
        return abs.startsWith(u'/') ? QStringLiteral("file://") + abs : stored;
    }
    if (stored.startsWith(u'/')) return QStringLiteral("file://") + stored;
    return stored;
}

// Changes the field in place and leaves it alone when it is missing, empty or not a string, so
// callers need no checks of their own.
void rewrite(Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string() || it->get<std::string>().empty()) return;
    *it = toStd(fileUrl(toQ(it->get<std::string>())));
}

// A reply counts as pending while its content is missing, null or an empty string. Other content,
// such as an array, is dumped to text, and even an empty array dumps as "[]", so it is not
// pending.
bool isPendingReply(const Json& m, bool isUser) {
    if (isUser) return false;
    auto it = m.find("content");
    if (it == m.end() || it->is_null()) return true;
    return it->is_string() ? it->get_ref<const std::string&>().empty() : it->dump().empty();
}

}  // namespace

ChatMessageList::ChatMessageList(QWidget* parent) : WindowedRowList(kKeepBeyond, kEstimatedRow, parent) {
    // A reply streaming in at the end is followed line by line without a scroll animation.
    setStaysAtEnd(true);
    // A bubble's text is laid out once, at the width the list keeps once the scroll bar shows.
    setMeasuresForScrollBar(true);
}

Json ChatMessageList::chatEnvironment(const Json& record) {
    Json env = Json::object();
    if (!record.is_object()) return env;
    if (auto it = record.find("role"); it != record.end() && it->is_object()) {
        // The role is copied before its paths are rewritten, because the record belongs to the
        // caller and must keep its stored paths. setArgs compares records to decide whether every
        // row has to be rebuilt.
        Json role = *it;
        rewrite(role, "avatar");
        rewrite(role, "background");
        env["role"] = std::move(role);
    }
    if (auto it = record.find("mask"); it != record.end() && it->is_object()) {
        Json mask = *it;
        rewrite(mask, "avatar");
        env["mask"] = std::move(mask);
    }
    return env;
}

void ChatMessageList::setArgs(ChatMessageListArgs args) {
    // Read before the rows change, since the scroll range moves with them. Within 4 pixels counts
    // as the end: with a maximum of 1000, a value of 996 still follows new messages and 995 stays
    // where it is.
    const bool stickToBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 4;
    ChatMessageListArgs old = std::exchange(m_args, std::move(args));
    // The loops below index messages by number, so anything that is not an array is replaced by an
    // empty one.
    if (!m_args.messages.is_array()) m_args.messages = Json::array();
    // What every bubble shows besides its message: when it changed, every row is built anew.
    const bool sameFrame = m_framed && old.chatRecord == m_args.chatRecord &&
                           old.showRoleAvatar == m_args.showRoleAvatar && old.showMaskAvatar == m_args.showMaskAvatar &&
                           old.showRoleName == m_args.showRoleName && old.fontSize == m_args.fontSize &&
                           old.cloudSyncEnabled == m_args.cloudSyncEnabled;
    m_framed = true;
    if (!sameFrame) resetRows(0);
    // Must come before the comparison below: rowOfMessage gives places in the new arrangement, and
    // rowWidget has to be asked about those same places.
    rekey();
    if (sameFrame) {
        // Rows of messages that changed (or stopped or started being the last) are built again;
        // every other row keeps its widget and its measured height.
        QHash<QString, const Json*> before;
        // The hash holds pointers into old.messages, so old must stay unmodified until the loop is
        // done.
        const QStringList oldKeys = messageKeys(old.messages);
        for (size_t i = 0; i < old.messages.size(); ++i) before.insert(oldKeys[qsizetype(i)], &old.messages[i]);
        const int lastOld = int(old.messages.size()) - 1;
        const int lastNew = int(m_args.messages.size()) - 1;
        const QStringList newKeys = messageKeys(m_args.messages);
        for (int i = 0; i <= lastNew; ++i) {
            const int row = rowOfMessage(i);
            const Json* was = before.value(newKeys[i]);
            // A message with no earlier counterpart has nothing to compare, and a row without a
            // widget will be built from the new data anyway.
            if (!was || !rowWidget(row)) continue;
            // Being last is part of what a bubble is built with. When a fourth message joins
            // three, the third is unchanged as data but its row is still dropped because it is no
            // longer the last.
            const bool wasLast = lastOld >= 0 && was == &old.messages[size_t(lastOld)];
            if (*was != m_args.messages[size_t(i)] || wasLast != (i == lastNew)) dropRow(row);
        }
        // The paging row keeps the same key whether it shows the pill or the spinner, so matching
        // by key would keep the old widget. If the row was just added or removed, the keys alone
        // take care of it.
        if (m_args.hasMore && old.hasMore && old.isLoadingMore != m_args.isLoadingMore) dropRow(1);
    }
    layoutRows();
    if (stickToBottom) scrollToBottom();
}

// Gives unique keys even for faulty ids: "a", "", "a" become "a", "#at1", "#at2". A key made from
// a place can belong to a different message after an insertion, which is why setArgs also compares
// the messages themselves.
QStringList ChatMessageList::messageKeys(const Json& messages) {
    QStringList keys;
    keys.reserve(qsizetype(messages.size()));
    QSet<QString> seen;
    for (size_t i = 0; i < messages.size(); ++i) {
        QString key = jsonText(messages[i], "id");
        if (key.isEmpty() || seen.contains(key)) key = QStringLiteral("#at") + QString::number(i);
        seen.insert(key);
        keys << key;
    }
    return keys;
}

void ChatMessageList::rekey() {
    QStringList keys;
    // calculateItemCount leaves out the notice in row 0, hence the extra one.
    const int rows = calculateItemCount() + 1;
    keys.reserve(rows);
    const QStringList messages = messageKeys(m_args.messages);
    for (int row = 0; row < rows; ++row) {
        int index = -1;
        switch (rowKind(row, &index)) {
        case RowKind::Notice:
            keys << QStringLiteral("#notice");
            break;
        case RowKind::LoadMore:
            keys << QStringLiteral("#loadMore");
            break;
        case RowKind::TopicsButton:
            keys << QStringLiteral("#topics");
            break;
        case RowKind::Empty:
            keys << QStringLiteral("#empty") + QString::number(row);
            break;
        case RowKind::Message:
            keys << messages[index];
            break;
        }
    }
    setRows(keys);
}

// With three messages and more to load this gives 4, and rekey adds the notice for 5 rows. An
// empty chat with topic histories gives 1, for a single row below the notice.
int ChatMessageList::calculateItemCount() const {
    const int n = int(m_args.messages.size());
    if (n > 0 || !m_args.hasTopicHistories) return n + (m_args.hasMore ? 1 : 0);
    return 1;
}

// The order of the tests matters: in an empty chat that has both more to load and topic histories,
// row 1 is the paging row and not the topics button. This numbering must agree with rowOfMessage,
// where message 0 sits in row 2 with a paging row and in row 1 without.
ChatMessageList::RowKind ChatMessageList::rowKind(int row, int* messageIndex) const {
    if (row == 0) return RowKind::Notice;
    if (row == 1 && m_args.hasMore) return RowKind::LoadMore;
    if (row == 1 && m_args.messages.empty() && m_args.hasTopicHistories) return RowKind::TopicsButton;
    const int index = row - (m_args.hasMore ? 2 : 1);
    if (index < 0 || index >= int(m_args.messages.size())) return RowKind::Empty;
    if (messageIndex) *messageIndex = index;
    return RowKind::Message;
}

QWidget* ChatMessageList::buildPill(const QString& text, bool clickable) {
    auto* holder = new QWidget(viewport());
    auto* lay = new QHBoxLayout(holder);
    lay->setContentsMargins(0, 8, 0, 8);
    auto* label = plainLabel(text, holder);
    label->setObjectName(QStringLiteral("listPill"));
    label->setStyleSheet(QStringLiteral(
        "background: rgba(0,0,0,77); color: white; border-radius: 10px; padding: 3px 10px; font-size: 12px;"));
    if (clickable) label->setCursor(Qt::PointingHandCursor);
    lay->addStretch(1);
    lay->addWidget(label);
    lay->addStretch(1);
    return holder;
}

QWidget* ChatMessageList::buildRow(int row) {
    const phase_tally::Step step(phase_tally::Phase::RowBuild);
    int index = -1;
    switch (rowKind(row, &index)) {
    case RowKind::Notice:
        return buildPill(pickText("内容由AI生成，使用时请遵守当地法律", "AI-generated · May contain mistakes"), false);
    case RowKind::LoadMore: {
        if (m_args.isLoadingMore) {
            auto* holder = new QWidget(viewport());
            auto* lay = new QHBoxLayout(holder);
            lay->addWidget(new BusySpinner(16, 2, Qt::gray, holder), 0, Qt::AlignCenter);
            return holder;
        }
        QWidget* pill = buildPill(pickText("加载更多后续消息", "Load more messages"), true);
        // eventFilter recognises the row by this name, so the two must change together. The
        // spinner row above has neither the name nor the filter and so takes no clicks.
        pill->setObjectName(QStringLiteral("loadMoreRow"));
        pill->installEventFilter(this);
        return pill;
    }
    case RowKind::TopicsButton: {
        auto* holder = new QWidget(viewport());
        auto* lay = new QHBoxLayout(holder);
        auto* b = new QPushButton(pickText("设置和查看历史话题", "Set or view topics"), holder);
        b->setObjectName(QStringLiteral("topicsButton"));
        b->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgba(0,0,0,77); color: rgba(255,255,255,153); font-weight: 700; border: none; }"));
        connect(b, &QPushButton::clicked, this, [this] {
            // The handler is looked up at the time of the click, so a button that outlives a later
            // setArgs calls the current one.
            if (m_args.onOpenChatManagement) m_args.onOpenChatManagement();
        });
        lay->addStretch(1);
        lay->addWidget(b);
        lay->addStretch(1);
        return holder;
    }
    case RowKind::Empty: {
        auto* w = new QWidget(viewport());
        // Zero height keeps a row that maps to no message from leaving a gap.
        w->setFixedHeight(0);
        return w;
    }
    case RowKind::Message:
        break;
    }
    const Json& m = m_args.messages[size_t(index)];
    const Json& r = m_args.chatRecord;
    ChatBubbleArgs a;
    a.message = m;
    a.isUser = jsonText(m, "role") == QStringLiteral("user");
    a.isSystem = jsonText(m, "role") == QStringLiteral("system");
    a.isPendingReply = isPendingReply(m, a.isUser);
    if (r.is_object()) {
        if (auto it = r.find("role"); it != r.end()) a.role = *it;
        if (auto it = r.find("mask"); it != r.end()) a.mask = *it;
        if (auto it = r.find("api"); it != r.end()) a.api = *it;
    }
    a.showRoleAvatar = m_args.showRoleAvatar;
    a.showMaskAvatar = m_args.showMaskAvatar;
    a.showRoleName = m_args.showRoleName;
    a.display = BubbleDisplaySettings::fromRecord(r);
    // A font size set by the page wins over the one in the record's display settings.
    a.fontSize = m_args.fontSize ? m_args.fontSize : a.display.fontSize();
    a.chatId = jsonText(r, "id");
    // Here the picture paths are rewritten as file URLs, while a.role and a.mask above keep the
    // stored form.
    a.chatEnvironment = chatEnvironment(r);
    a.livePages = m_args.livePages;
    a.isLastMessage = index == int(m_args.messages.size()) - 1;
    a.cloudSyncEnabled = m_args.cloudSyncEnabled;
    a.onSpeak = m_args.onSpeak;
    a.onEdit = m_args.onEdit;
    a.onDelete = m_args.onDelete;
    a.onUndoOrBacktrack = m_args.onUndoOrBacktrack;
    a.onContinue = m_args.onContinue;
    a.maxBubbleWidth = int(rowWidth() * 0.85);
    // Kept in a local because a is moved from in the next statement.
    const int maxWidth = a.maxBubbleWidth;
    auto* bubble = new ChatBubble(std::move(a), viewport());
    bubble->setMaxBubbleWidth(maxWidth);
    connect(bubble, &ChatBubble::actionBarOpened, this, [this, bubble](QWidget* bar) {
        const QRect inView(bar->mapTo(viewport(), QPoint(0, 0)), bar->size());
        if (inView.top() >= 0 && inView.bottom() <= viewport()->height()) return;
        // Puts the bottom of the bar at 90% of the viewport's height. In a 600 pixel viewport a
        // bar ending at 640 scrolls down by 640 - 540 = 100; one cut off at the top gives a
        // negative step and scrolls up.
        const int target = verticalScrollBar()->value() + inView.bottom() - int(viewport()->height() * 0.9);
        verticalScrollBar()->setValue(target);
        Q_UNUSED(bubble);
    });
    return bubble;
}

// Null when the row has no widget at the moment, so callers must check.
ChatBubble* ChatMessageList::bubbleForMessage(int messageIndex) const {
    return qobject_cast<ChatBubble*>(rowWidget(rowOfMessage(messageIndex)));
}

int ChatMessageList::indexOfMessage(const QString& messageId) const {
    if (messageId.isEmpty()) return -1;
    const std::string id = toStd(messageId);
    // Counting down with i-- > 0 ends cleanly at index 0 although size_t is unsigned. If an id is
    // repeated, the later message is found.
    for (size_t i = m_args.messages.size(); i-- > 0;) {
        const auto it = m_args.messages[i].find("id");
        if (it != m_args.messages[i].end() && it->is_string() && it->get_ref<const std::string&>() == id) return int(i);
    }
    return -1;
}

void ChatMessageList::updateMessage(int index, const Json& message) {
    if (index < 0 || index >= int(m_args.messages.size())) return;
    Json& shown = m_args.messages[size_t(index)];
    Json before = shown;
    Json after = message;
    // Both copies lose their text so that the comparison covers everything else. If the rest is
    // equal, the existing bubble can take the new text without a rebuild.
    before.erase("content");
    after.erase("content");
    if (before == after) {
        setMessageContent(index, jsonText(message, "content"));
        return;
    }
    shown = message;
    dropRow(rowOfMessage(index));
}

void ChatMessageList::setMessageContent(int index, const QString& content) {
    if (index < 0 || index >= int(m_args.messages.size())) return;
    Json& shown = m_args.messages[size_t(index)];
    // Has to be read before the new text is stored, or the change from placeholder to bubble would
    // go unnoticed.
    const bool wasPending = isPendingReply(shown, jsonText(shown, "role") == QLatin1String("user"));
    shown["content"] = toStd(content);
    if (wasPending && !content.isEmpty()) {
        // The placeholder becomes a real bubble.
        dropRow(rowOfMessage(index));
    } else if (ChatBubble* b = bubbleForMessage(index)) {
        b->setContent(content);
    }
    scheduleLayout();
}

void ChatMessageList::appendToMessageContent(int index, const QString& delta) {
    // An empty piece must not get through, as it would rebuild a waiting placeholder for nothing.
    if (index < 0 || index >= int(m_args.messages.size()) || delta.isEmpty()) return;
    Json& content = m_args.messages[size_t(index)]["content"];
    // The lookup above creates a null entry when content is missing, and get_ref throws on a value
    // that is not a string.
    if (!content.is_string()) content = std::string();
    const bool wasPending = content.get_ref<const std::string&>().empty();
    content.get_ref<std::string&>() += toStd(delta);
    if (wasPending) {
        // The placeholder becomes a real bubble, built with the whole text so far.
        dropRow(rowOfMessage(index));
    } else if (ChatBubble* b = bubbleForMessage(index)) {
        // The list is laid out again only when the bubble's size changed, not for every piece that
        // fits the lines it has, and then at once: the rows move before the piece is painted, and
        // the piece is painted once, where it ends up.
        if (b->appendContent(delta)) relayoutRowNow(rowOfMessage(index));
    }
}

void ChatMessageList::prepareRow(QWidget* row, int width) {
    // The same 85% share as in buildRow, so a bubble gets the same limit when built and when its
    // width changes. Rows that are not bubbles fail the cast and are left alone.
    if (auto* b = qobject_cast<ChatBubble*>(row)) b->setMaxBubbleWidth(int(width * 0.85));
}

bool ChatMessageList::eventFilter(QObject* watched, QEvent* event) {
    // The loading check keeps a second click from asking for another page while one is on its way.
    if (watched->objectName() == QStringLiteral("loadMoreRow") && event->type() == QEvent::MouseButtonRelease &&
        !m_args.isLoadingMore && m_args.onLoadMore) {
        m_args.onLoadMore();
        return true;
    }
    return WindowedRowList::eventFilter(watched, event);
}

}  // namespace vorel
