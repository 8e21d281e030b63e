#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "plugins/json_preference_store.h"
#include "storage/path_utils.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <functional>

namespace vorel {
namespace {

// Counts the paint events of one widget and what lies inside it while it lives, and those of the
// widget itself.
class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget* target) : m_target(target) { qApp->installEventFilter(this); }
    ~PaintCount() override { qApp->removeEventFilter(this); }
    [[nodiscard]] int paints() const { return m_paints; }
    [[nodiscard]] int ownPaints() const { return m_ownPaints; }
    // Paints into a picture (a grab) while this is false do not count.
    bool counting = true;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (counting && e->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w == m_target || m_target->isAncestorOf(w)) ++m_paints;
            if (w == m_target) ++m_ownPaints;
        }
        return false;
    }

private:
    QWidget* m_target;
    int m_paints = 0;
    int m_ownPaints = 0;
};

class BubbleTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        PathUtils::reset();
        AppTest::TearDown();
    }

    // `count` one-line messages, user and assistant in turn; the last one says `last` when given.
    static ChatMessageListArgs oneLineMessages(int count, const char* last = nullptr) {
        ChatMessageListArgs a;
        for (int i = 0; i < count; ++i)
            a.messages.push_back({{"id", "m" + std::to_string(i)},
                                  {"role", i % 2 ? "assistant" : "user"},
                                  {"content", last && i == count - 1 ? last : "a message of one line"}});
        return a;
    }
};

ChatBubbleArgs userArgs(const Json& record) {
    ChatBubbleArgs a;
    a.message = {{"role", "user"}, {"content", "hello"}, {"id", "m1"}, {"timestamp", "t"}};
    a.isUser = true;
    a.showRoleName = false;
    a.showMaskAvatar = false;
    a.display = BubbleDisplaySettings::fromRecord(record);
    return a;
}

// The colour painted in the middle of the bubble's left margin, over a black window.
QColor paintedBubble(ChatBubble& bubble) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, Qt::black);
    host.setPalette(pal);
    bubble.setParent(&host);
    host.resize(500, 200);
    bubble.resize(500, bubble.sizeHint().height());
    host.show();
    EXPECT_TRUE(test::waitForLaidOut(&host));
    const QImage img = host.grab().toImage();
    QWidget* frame = bubble.bubbleFrame();
    const QPoint at = frame->mapTo(&host, QPoint(4, frame->height() / 2));
    const QColor c = img.pixelColor(at);
    bubble.setParent(nullptr);
    return c;
}

TEST_F(BubbleTest, BubbleColourFollowsCustomColourAndOpacity) {
    struct Case {
        const char* name;
        Json record;
        QColor expected;  // over black
    } cases[] = {
        {"default user bubble: black at 0.6", Json::object(), QColor(0, 0, 0)},
        {"opaque custom colour at user_bubble_opacity",
         {{"user_bubble_color", 0xFFFF0000u}, {"use_custom_user_bubble_color", true}, {"user_bubble_opacity", 0.5}},
         QColor(128, 0, 0)},
        {"half-alpha custom colour drawn as stored, opacity ignored",
         {{"user_bubble_color", 0x80FF0000u}, {"use_custom_user_bubble_color", true}, {"user_bubble_opacity", 1.0}},
         QColor(128, 0, 0)},
        {"custom flag off: the default",
         {{"user_bubble_color", 0xFFFF0000u}, {"use_custom_user_bubble_color", false}},
         QColor(0, 0, 0)},
        {"opaque green at the default 0.6",
         {{"user_bubble_color", 0xFF00FF00u}, {"use_custom_user_bubble_color", true}},
         QColor(0, 153, 0)},
    };
    for (const auto& c : cases) {
        ChatBubble bubble(userArgs(c.record));
        const QColor got = paintedBubble(bubble);
        EXPECT_NEAR(got.red(), c.expected.red(), 3) << c.name;
        EXPECT_NEAR(got.green(), c.expected.green(), 3) << c.name;
        EXPECT_NEAR(got.blue(), c.expected.blue(), 3) << c.name;
    }
}

TEST_F(BubbleTest, SyncedValuesAndTheCloudSwitch) {
    struct Case {
        Json value;
        bool synced;
    } cases[] = {{1, true},    {true, true}, {"true", true}, {"yes", true}, {0, false},
                 {"0", false}, {"", false},  {false, false}, {1.5, false},  {Json(), false}};
    for (const auto& c : cases) {
        Json m = {{"is_synced", c.value}};
        EXPECT_EQ(ChatBubble::isMessageSynced(m), c.synced) << c.value.dump();
    }
    EXPECT_TRUE(ChatBubble::isMessageSynced({{"Is_synced", 1}}));
    EXPECT_FALSE(ChatBubble::isMessageSynced(Json::object()));

    ChatBubbleArgs a = userArgs(Json::object());
    a.message["is_synced"] = 1;
    EXPECT_FALSE(ChatBubble(a).showsSyncedMark());  // cloud sync off
    a.cloudSyncEnabled = true;
    ChatBubble synced(a);
    EXPECT_TRUE(synced.showsSyncedMark());
    ASSERT_NE(synced.nameTag(), nullptr);
    EXPECT_EQ(synced.nameTag()->objectName(), QStringLiteral("syncedMark"));
}

TEST_F(BubbleTest, NameTagsAndActions) {
    ChatBubbleArgs role;
    role.message = {{"role", "assistant"}, {"content", "hi"}, {"id", "r1"}};
    role.showRoleName = false;
    role.showRoleAvatar = true;
    role.api = {{"speechModel", "tts-1"}};
    role.role = {{"name", "Alice"}, {"language_params", "en"}};
    int spoken = 0;
    QStringList undone;
    role.onSpeak = [&](const Json&) { ++spoken; };
    role.onUndoOrBacktrack = [&](const QString& id) { undone << id; };
    role.onContinue = [] {};
    role.isLastMessage = true;
    ChatBubble last(role);
    ASSERT_NE(last.nameTag(), nullptr);  // only the voice mark
    EXPECT_FALSE(last.nameTag()->text().contains(QStringLiteral("Alice")));
    QTest::mouseClick(last.nameTag(), Qt::LeftButton);
    EXPECT_EQ(spoken, 1);
    EXPECT_EQ(last.actionLabels(),
              (QStringList{QStringLiteral("Copy"), QStringLiteral("Undo"), QStringLiteral("Continue")}));
    last.triggerAction(QStringLiteral("Undo"));
    EXPECT_EQ(undone, QStringList{QStringLiteral("r1")});

    role.isLastMessage = false;
    EXPECT_EQ(ChatBubble(role).actionLabels(),
              (QStringList{QStringLiteral("Copy"), QStringLiteral("Backtrack"), QStringLiteral("Continue")}));

    ChatBubbleArgs user = userArgs(Json::object());
    user.showRoleName = true;
    user.onUndoOrBacktrack = [](const QString&) {};
    user.mask = {{"name", "Bob"}};
    ChatBubble mine(user);
    EXPECT_EQ(mine.actionLabels(), QStringList{QStringLiteral("Copy")});
    ASSERT_NE(mine.nameTag(), nullptr);
    EXPECT_EQ(mine.nameTag()->text(), QStringLiteral("Bob"));
    user.message["user_mask"] = "Carol";
    EXPECT_EQ(ChatBubble(user).nameTag()->text(), QStringLiteral("Carol"));
}

// The action bar is built when a click first opens it: it must then show under the frame and
// work, on a bubble that was on screen already, and close again.
TEST_F(BubbleTest, ABarOpenedTheFirstTimeShowsAndWorks) {
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "the person's bubble" : "a reply");
        ChatBubbleArgs a = userArgs(Json::object());
        a.isUser = user;
        a.message = {{"role", user ? "user" : "assistant"}, {"content", "copied text"}, {"id", "b1"}};
        QWidget host;
        host.resize(500, 300);
        auto* bubble = new ChatBubble(a, &host);
        bubble->resize(500, bubble->sizeHint().height());
        host.show();
        ASSERT_TRUE(test::waitForLaidOut(&host));
        const int closedHeight = bubble->sizeHint().height();
        QWidget* frame = bubble->bubbleFrame();
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(4, frame->height() / 2));
        ASSERT_TRUE(bubble->isActionBarOpen());
        QPushButton* copy = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto* b : bubble->findChildren<QPushButton*>())
                if (b->property("actionLabel").toString() == QStringLiteral("Copy")) copy = b;
            return copy && copy->isVisible() && bubble->sizeHint().height() >= closedHeight + 30;
        }));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied text"));
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(4, frame->height() / 2));
        EXPECT_FALSE(bubble->isActionBarOpen());
        EXPECT_TRUE(test::waitUntil([&] { return bubble->sizeHint().height() == closedHeight; }));
    }
}

TEST_F(BubbleTest, DragRightAsksBeforeDeleting) {
    for (const bool confirm : {true, false}) {
        ChatBubbleArgs a = userArgs(Json::object());
        int deleted = 0;
        a.onDelete = [&](const Json&) { ++deleted; };
        a.onEdit = [](const Json&) {};
        auto* bubble = new ChatBubble(a);
        bubble->resize(500, 100);
        bubble->show();
        QWidget* frame = bubble->bubbleFrame();
        const QPoint start(10, frame->height() / 2);
        QTest::mousePress(frame, Qt::LeftButton, {}, start);
        for (int dx = 20; dx <= 160; dx += 20) {
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                             frame->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(frame, &move);
        }
        QTest::mouseRelease(frame, Qt::LeftButton, {}, start + QPoint(160, 0));
        QDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("confirmDeleteDialog") && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
            return dialog != nullptr;
        }));
        dialog->findChild<QPushButton*>(confirm ? QStringLiteral("confirmButton") : QStringLiteral("cancelButton"))
            ->click();
        // Answered, the dialog closes and what the answer started runs to its end.
        QPointer<QDialog> answered(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return !answered || !answered->isVisible(); }));
        ASSERT_TRUE(test::waitForDetachedWork());
        EXPECT_EQ(deleted, confirm ? 1 : 0);
        EXPECT_EQ(bubble->isVisible(), !confirm);
        delete bubble;
    }
}

TEST_F(BubbleTest, ListRowsAndChatEnvironment) {
    ChatMessageList list;
    list.resize(400, 600);
    ChatMessageListArgs a;
    a.hasTopicHistories = true;
    list.setArgs(a);
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.rowKind(1), ChatMessageList::RowKind::TopicsButton);
    a.hasMore = true;
    list.setArgs(a);
    EXPECT_EQ(list.rowKind(1), ChatMessageList::RowKind::LoadMore);
    a.hasTopicHistories = false;
    a.hasMore = false;
    list.setArgs(a);
    EXPECT_EQ(list.rowCount(), 1);

    a.messages = Json::array({{{"role", "user"}, {"content", "a"}}, {{"role", "assistant"}, {"content", ""}}});
    a.hasMore = true;
    list.setArgs(a);
    int index = -1;
    EXPECT_EQ(list.rowKind(2, &index), ChatMessageList::RowKind::Message);
    EXPECT_EQ(index, 0);

    const Json env =
        ChatMessageList::chatEnvironment({{"role", {{"avatar", "rel://a.png"}, {"background", "/abs/b.png"}}},
                                          {"mask", {{"avatar", "https://x/y.png"}}}});
    EXPECT_EQ(env["role"]["avatar"],
              toStd(QStringLiteral("file://") + PathUtils::documentsPath() + QStringLiteral("/a.png")));
    EXPECT_EQ(env["role"]["background"], "file:///abs/b.png");
    EXPECT_EQ(env["mask"]["avatar"], "https://x/y.png");
}

TEST_F(BubbleTest, LongListBuildsOnlyRowsNearTheViewport) {
    ChatMessageList list;
    list.resize(400, 600);
    list.show();
    ChatMessageListArgs a;
    for (int i = 0; i < 1000; ++i)
        a.messages.push_back(
            {{"role", i % 2 ? "assistant" : "user"}, {"content", QStringLiteral("message %1").arg(i).toStdString()}});
    list.setArgs(a);
    const int nearTop = list.builtRowCount();
    EXPECT_GT(nearTop, 5);
    EXPECT_LT(nearTop, 100);
    list.scrollToBottom();
    EXPECT_LT(list.builtRowCount(), 100);
    EXPECT_NE(list.bubbleForMessage(999), nullptr);
    EXPECT_EQ(list.bubbleForMessage(0), nullptr);
}

// A new window hands the list the whole window again: the rows of messages that came, went or
// changed are built, every other bubble stays the widget it was. A changed record builds all.
TEST_F(BubbleTest, ANewWindowBuildsOnlyTheRowsThatChanged) {
    ChatMessageList list;
    list.resize(400, 600);
    list.show();
    const auto message = [](int i, const char* text) {
        return Json{{"id", "m" + std::to_string(i)}, {"role", i % 2 ? "assistant" : "user"}, {"content", text}};
    };
    ChatMessageListArgs a;
    a.chatRecord = {{"id", "c1"}};
    for (int i = 0; i < 6; ++i) a.messages.push_back(message(i, "text"));
    list.setArgs(a);
    const auto bubbles = [&] {
        QList<ChatBubble*> shown;
        for (int i = 0; i < int(list.args().messages.size()); ++i) shown << list.bubbleForMessage(i);
        return shown;
    };
    const QList<ChatBubble*> first = bubbles();
    ASSERT_FALSE(first.contains(nullptr));

    const struct {
        const char* name;
        std::function<void(ChatMessageListArgs&)> change;
        QList<int> rebuilt;  // messages (new indexes) whose bubble is new
        QList<int> keptFrom; // for each other message, its index before
    } rows[] = {
        {"a message is added", [&](ChatMessageListArgs& x) { x.messages.push_back(message(6, "new")); }, {5, 6},
         {0, 1, 2, 3, 4}},
        {"a message changes", [](ChatMessageListArgs& x) { x.messages[2]["content"] = "edited"; }, {2}, {0, 1, 3, 4, 5}},
        {"a message goes", [](ChatMessageListArgs& x) { x.messages.erase(x.messages.begin() + 1); }, {}, {0, 2, 3, 4, 5}},
        {"older messages come on top", [&](ChatMessageListArgs& x) {
             x.messages.insert(x.messages.begin(), message(-1, "older"));
             x.hasMore = true;
         }, {0}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChatMessageListArgs b = a;
        list.setArgs(a);
        const QList<ChatBubble*> before = bubbles();
        row.change(b);
        list.setArgs(b);
        const QList<ChatBubble*> after = bubbles();
        ASSERT_FALSE(after.contains(nullptr));
        int kept = 0;
        for (int i = 0; i < after.size(); ++i) {
            if (row.rebuilt.contains(i)) {
                EXPECT_FALSE(before.contains(after[i])) << "message " << i << " is built anew";
            } else {
                EXPECT_EQ(after[i], before[row.keptFrom[kept++]]) << "message " << i << " keeps its bubble";
            }
        }
        EXPECT_EQ(jsonText(list.args().messages.back(), "content"), jsonText(b.messages.back(), "content"));
    }

    list.setArgs(a);
    const QList<ChatBubble*> before = bubbles();
    ChatMessageListArgs renamed = a;
    renamed.chatRecord["title"] = "Renamed";
    list.setArgs(renamed);
    for (ChatBubble* b : bubbles()) EXPECT_FALSE(before.contains(b)) << "a new record builds every row";
}

// The list fades out at its edges through masks on the rows that meet the fading bands; the rows
// between keep no effect, and a view at the end shows the newest row whole.
TEST_F(BubbleTest, OnlyRowsAtTheEdgesFade) {
    ChatMessageList list;
    list.setEdgeFade(50, 32);
    list.resize(400, 600);
    list.show();
    list.setArgs(oneLineMessages(60));
    list.scrollToBottom();
    const int viewH = list.viewport()->height();
    int faded = 0;
    int clear = 0;
    for (const int row : list.builtRows()) {
        QWidget* w = list.rowWidget(row);
        const QRect r = w->geometry();
        if (r.bottom() < 0 || r.top() >= viewH) continue;
        const bool inBand = r.top() < 50 || r.top() + r.height() > viewH - 32;
        EXPECT_EQ(w->graphicsEffect() != nullptr, inBand) << "row " << row << " at " << r.top();
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()))
            EXPECT_EQ(fade->opacity(), 1.0) << "only the mask fades, the rest of the row is whole";
        (inBand ? faded : clear) += 1;
    }
    EXPECT_GT(faded, 0);
    EXPECT_GT(clear, 5);
    QWidget* newest = list.bubbleForMessage(59);
    ASSERT_NE(newest, nullptr);
    EXPECT_LE(newest->geometry().bottom(), viewH - 32) << "the newest message ends above the fade";
    EXPECT_EQ(newest->graphicsEffect(), nullptr);
    EXPECT_EQ(list.graphicsEffect(), nullptr) << "no effect over the whole list";
}

}  // namespace
}  // namespace vorel

namespace vorel {
namespace {

// A reply with every kind of block renders as one bubble with its pieces in order; with
// VOREL_SCREENSHOT_DIR set the bubble is saved there for a person to look at.
TEST_F(BubbleTest, RendersEveryBlockKindInOneBubble) {
    ChatBubbleArgs a;
    a.message = {{"role", "assistant"},
                 {"id", "r"},
                 {"content",
                  "<think>The user wants a summary.</think>\n"
                  "## Summary\n\nHere is the **plan** with *emphasis* and `inline code`[^1].\n\n"
                  "| Item | Count |\n|------|------:|\n| Apples | 3 |\n| Pears | 12 |\n\n"
                  "- [x] buy fruit\n- [ ] cook\n\n"
                  "```cpp\nint main() { return 0; }\n```\n\n"
                  "> A quoted line.\n\n"
                  "<details><summary>More</summary>Hidden body</details>\n\n"
                  "Recall^^recall slice 2^^ and ~~old~~.\n\n[^1]: A footnote.\n<statusBar><HP>80</HP></statusBar>"}};
    a.role = {{"name", "Alice"}};
    a.showRoleAvatar = true;
    a.showRoleName = true;
    ChatBubble bubble(a);
    bubble.setMaxBubbleWidth(520);
    bubble.resize(620, bubble.sizeHint().height());
    bubble.show();
    ASSERT_TRUE(test::waitForLaidOut(&bubble));
    const auto& pieces = bubble.textView()->pieces();
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].kind, BubblePiece::Kind::Think);
    EXPECT_EQ(pieces[2].kind, BubblePiece::Kind::Details);
    const QImage shot = bubble.grab().toImage();
    EXPECT_GT(shot.height(), 300);
    if (const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(dir + QStringLiteral("/bubble_blocks.png"));
}

// On a plain backdrop the list draws opaque and fades through bands over its edges instead of masks
// on its rows; a reply growing at the end moves the rows above it with it, by a copy: a row clear
// of the bands is not painted again.
TEST_F(BubbleTest, OnAPlainBackdropBandsFadeTheEdgesAndRowsCarryNoEffect) {
    ChatMessageList list;
    list.setEdgeFade(50, 32);
    list.setBackdrop(Qt::black);
    list.resize(400, 600);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setArgs(oneLineMessages(60));
    list.scrollToBottom();
    // The scroll bar shows a loop turn after the rows outgrew the view, narrowing the view.
    ASSERT_TRUE(test::waitUntil([&] { return list.verticalScrollBar()->isVisible(); }));
    ASSERT_TRUE(test::waitForLaidOut(&list));
    list.scrollToBottom();
    QWidget* view = list.viewport();
    const int viewH = view->height();
    EXPECT_TRUE(view->autoFillBackground());
    EXPECT_EQ(view->palette().color(view->backgroundRole()), QColor(Qt::black));
    auto* topBand = view->findChild<QWidget*>(QStringLiteral("edgeFadeTop"), Qt::FindDirectChildrenOnly);
    auto* bottomBand = view->findChild<QWidget*>(QStringLiteral("edgeFadeBottom"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(topBand, nullptr);
    ASSERT_NE(bottomBand, nullptr);
    EXPECT_EQ(topBand->geometry(), QRect(0, 0, view->width(), 50));
    EXPECT_EQ(bottomBand->geometry(), QRect(0, viewH - 32, view->width(), 32));
    // The bands lie over every row.
    const QObjectList children = view->children();
    const qsizetype topAt = children.indexOf(topBand);
    const qsizetype bottomAt = children.indexOf(bottomBand);
    for (const int row : list.builtRows()) {
        QWidget* w = list.rowWidget(row);
        EXPECT_EQ(w->graphicsEffect(), nullptr) << "row " << row;
        EXPECT_LT(children.indexOf(w), std::min(topAt, bottomAt)) << "row " << row;
    }
    ChatBubble* earlier = list.bubbleForMessage(55);
    ChatBubble* last = list.bubbleForMessage(59);
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(last, nullptr);
    // A bubble in the upper half of the view, clear of both bands before and after the move.
    ChatBubble* middle = nullptr;
    for (int i = 58; i >= 0 && !middle; --i) {
        ChatBubble* b = list.bubbleForMessage(i);
        if (b && b->geometry().top() > 150 && b->geometry().bottom() < viewH / 2) middle = b;
    }
    ASSERT_NE(middle, nullptr);
    view->repaint();  // nothing left to paint from before
    const PaintCount middlePaints(middle);
    const PaintCount lastPaints(last);
    const int earlierWas = earlier->y();
    const int middleWas = middle->y();
    const int lastHeight = last->height();
    list.appendToMessageContent(59, QStringLiteral("\n\nA second paragraph.\n\nAnd a third one."));
    ASSERT_TRUE(test::waitUntil([&] { return last->height() > lastHeight && earlier->y() < earlierWas; }));
    EXPECT_EQ(earlier->y(), earlierWas - (last->height() - lastHeight)) << "the rows above moved with the reply";
    EXPECT_EQ(middle->y(), middleWas - (last->height() - lastHeight));
    // Everything the move left to paint is painted now (a repaint paints all that waits), the grown
    // reply with it.
    view->repaint(QRect(0, viewH - 1, view->width(), 1));
    EXPECT_GT(lastPaints.paints(), 0);
    EXPECT_EQ(middlePaints.paints(), 0) << "a row above the reply is copied, not painted again";
    EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum()) << "the view follows the reply";
    for (const int row : list.builtRows()) EXPECT_EQ(list.rowWidget(row)->graphicsEffect(), nullptr) << "row " << row;
    // Back on a clear backdrop the bands go and the rows at the edges fade through their masks again.
    list.setBackdrop(QColor());
    list.layoutRows();
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("edgeFadeTop")), nullptr);
    EXPECT_FALSE(view->autoFillBackground());
    int faded = 0;
    for (const int row : list.builtRows()) faded += list.rowWidget(row)->graphicsEffect() ? 1 : 0;
    EXPECT_GT(faded, 0);
}

// A bubble paints its box only where a paint asks (a streamed reply's box is far taller than what
// changes in it): any strips of the box, across its rounded ends or between them, come out as those
// pixels of the box painted whole.
TEST_F(BubbleTest, TheBoxPaintedInStripsIsTheBoxPaintedWhole) {
    const QString longText = QStringLiteral("many words that wrap onto more lines of the bubble ").repeated(8);
    const struct {
        const char* name;
        bool user;
        bool nameTag;
        QString text;
    } rows[] = {
        {"a reply under its name tag", false, true, longText},
        {"a message of the person", true, false, longText},
        {"one short line", true, false, QStringLiteral("hi")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChatBubbleArgs args = userArgs(Json::object());
        args.isUser = row.user;
        args.showRoleName = row.nameTag;
        args.message["content"] = toStd(row.text);
        QWidget host;
        host.resize(500, 600);
        auto* bubble = new ChatBubble(args, &host);
        bubble->setGeometry(0, 0, 500, 600);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_TRUE(test::waitForLaidOut(&host));
        QWidget* frame = bubble->bubbleFrame();
        const QRect box = frame->rect();
        const auto painted = [&](const QRegion& region) {
            QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            // A part renders where it lies in the widget: the target offset is the region's corner.
            frame->render(&image, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
            return image;
        };
        const int w = box.width();
        const int h = box.height();
        // The look: one rounded rectangle of the bubble's colour, from under the upper half of the
        // name tag to the bottom.
        QImage whole(box.size(), QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::black);
        {
            QPainter p(&whole);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(bubble->bubbleColor());
            p.drawRoundedRect(QRectF(0, row.nameTag ? 10 : 0, w, h - (row.nameTag ? 10 : 0)), 12, 12);
        }
        ASSERT_TRUE(painted(box) == whole);
        for (const QRegion& strips :
             {QRegion(0, 0, w, 3), QRegion(0, 9, w, 6) + QRegion(0, h - 14, w, 5), QRegion(0, h / 2, w, 20),
              QRegion(w - 14, 0, 14, h), QRegion(0, h - 1, w, 1) + QRegion(3, 2, 30, 30), QRegion(0, 5, w, h - 10),
              QRegion(0, h - 30, w, 30)}) {
            const QImage part = painted(strips);
            for (const QRect& r : strips & box)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << "at " << x << "," << y << " of " << w << "x" << h;
        }
    }
}

// A bubble whose text gets wider, narrower, taller and shorter repaints only its edges that moved;
// what is on screen after each change is what the bubble draws whole.
TEST_F(BubbleTest, ABubbleThatChangesItsSizeShowsOnScreenWhatItDraws) {
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "user message" : "role message");
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, Qt::black);
        host.setPalette(pal);
        host.resize(500, 400);
        ChatBubbleArgs args = userArgs(Json::object());
        args.isUser = user;
        args.showRoleName = true;
        auto* bubble = new ChatBubble(args, &host);
        bubble->setGeometry(0, 0, 500, 400);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        for (const char* text : {"short", "a line that is a good deal longer than the first", "in between",
                                 "many words that wrap onto a second line and then a third line of the bubble "
                                 "because they go on and on for a while",
                                 "a shorter line again"}) {
            SCOPED_TRACE(text);
            bubble->setContent(QString::fromUtf8(text));
            bubble->textView()->flush();
            ASSERT_TRUE(test::waitForLaidOut(&host));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            const QImage shown =
                host.screen()->grabWindow(host.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage whole = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), whole.size());
            EXPECT_TRUE(shown == whole) << "the screen shows other pixels";
        }
    }
}

// While a reply grows at the end of the list, what reaches the screen (only the part of the bubble
// that grew painted) is what drawing the whole list shows, on a plain backdrop and on a clear one,
// and each piece reaches it in one paint: the rows move, and the bubble takes its new size, before
// anything is painted (a line painted where it was and then again where it moved to costs twice).
TEST_F(BubbleTest, AGrowingReplyOnScreenIsTheListDrawnWhole) {
    for (const QColor& backdrop : {QColor(Qt::black), QColor()}) {
        SCOPED_TRACE(backdrop.isValid() ? "plain backdrop" : "clear backdrop");
        ChatMessageList list;
        list.setEdgeFade(50, 32);
        list.setBackdrop(backdrop);
        list.resize(400, 600);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        list.setArgs(oneLineMessages(20, "Once upon a time"));
        list.scrollToBottom();
        QScreen* screen = list.screen();
        ASSERT_NE(screen, nullptr);
        // The paints of the list's viewport: every paint of what lies in it paints the viewport too.
        PaintCount paints(list.viewport());
        const auto shownWhole = [&] {
            const QImage shown = screen->grabWindow(list.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            paints.counting = false;
            const QImage whole = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
            paints.counting = true;
            return shown.size() == whole.size() && shown == whole;
        };
        ASSERT_TRUE(test::waitUntil(shownWhole));
        // Words, paragraph ends, and now and then a long word that makes the last line the widest
        // for a moment before it wraps (the bubble widens, then narrows as it grows).
        for (int i = 0; i < 30; ++i) {
            const QString piece = i % 6 == 5   ? QStringLiteral("the end of a paragraph.\n\n")
                                  : i % 4 == 3 ? QStringLiteral("extraordinarily ")
                                               : QStringLiteral("word after word ");
            const int before = paints.ownPaints();
            list.appendToMessageContent(19, piece);
            ASSERT_TRUE(test::waitUntil(shownWhole)) << "after piece " << i;
            test::endEventLoopTurn(2);  // anything else the piece left to paint
            EXPECT_EQ(paints.ownPaints() - before, 1) << "piece " << i;
        }
        test::endEventLoopTurn(3);  // the last layouts and paints
        EXPECT_TRUE(test::waitUntil(shownWhole));
        EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
    }
}

}  // namespace
}  // namespace vorel
