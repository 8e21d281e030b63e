#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/background_video.h"
#include "chat/ui/views/processing_border_overlay.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/background_image.h"
#include "plugins/json_preference_store.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/hold_menu.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace vorel {
namespace {

class InputBoxTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        ChatInputBox::resetQuickActionState();
    }
    void TearDown() override {
        PathUtils::reset();
        AppTest::TearDown();
    }
};

ChatInputState chatting() {
    ChatInputState s;
    s.hasNoMessages = false;
    s.messageCount = 3;
    s.hasRegenerate = true;
    s.allowNewTopic = true;
    return s;
}

TEST(ChatInputBoxRules, TruthTables) {
    struct Case {
        const char* name;
        std::function<void(ChatInputState&)> change;
        QString text;
        bool send, regenerate, suggest, newTopic, sendButton;
    } cases[] = {
        {"idle chat, empty field", [](auto&) {}, QString(), false, true, false, true, true},
        {"text typed", [](auto&) {}, QStringLiteral("hi"), true, true, false, true, true},
        {"only blanks", [](auto&) {}, QStringLiteral("   "), false, true, false, true, true},
        {"picture only", [](auto& s) { s.selectedImages = {QStringLiteral("/a.png")}; }, QString(), true, true, false,
         true, true},
        {"sending", [](auto& s) { s.isSending = true; }, QStringLiteral("hi"), false, false, false, false, true},
        {"requesting", [](auto& s) { s.isRequesting = true; }, QStringLiteral("hi"), false, false, false, true, true},
        {"role play, empty field", [](auto& s) { s.rolePlayEnabled = true; }, QString(), false, true, true, true,
         false},
        {"role play, one blank typed", [](auto& s) { s.rolePlayEnabled = true; }, QStringLiteral(" "), false, true,
         false, true, true},
        {"role play, concise", [](auto& s) { s.rolePlayEnabled = s.conciseInputMode = true; }, QString(), false, true,
         true, true, true},
        {"role play, generating", [](auto& s) { s.rolePlayEnabled = s.isGeneratingSuggestions = true; }, QString(),
         false, true, false, true, false},
        {"one message", [](auto& s) { s.messageCount = 1; }, QString(), false, false, false, true, true},
        {"no regenerate offered", [](auto& s) { s.hasRegenerate = false; }, QString(), false, false, false, true, true},
        {"empty chat",
         [](auto& s) {
             s.hasNoMessages = true;
             s.messageCount = 0;
             s.rolePlayEnabled = true;
         },
         QString(), false, false, false, false, true},
        {"new topics off", [](auto& s) { s.allowNewTopic = false; }, QString(), false, true, false, false, true},
    };
    for (const auto& c : cases) {
        ChatInputState s = chatting();
        c.change(s);
        EXPECT_EQ(ChatInputBox::canSend(s, c.text), c.send) << c.name;
        EXPECT_EQ(ChatInputBox::canRegenerate(s), c.regenerate) << c.name;
        EXPECT_EQ(ChatInputBox::canSuggest(s, c.text), c.suggest) << c.name;
        EXPECT_EQ(ChatInputBox::canStartNewTopic(s), c.newTopic) << c.name;
        EXPECT_EQ(ChatInputBox::showsSendButton(s, c.text), c.sendButton) << c.name;
    }
}

TEST_F(InputBoxTest, CtrlEnterSendsOnlyRealText) {
    int sent = 0;
    ChatInputActions actions;
    actions.onSend = [&] { ++sent; };
    ChatInputBox box(actions);
    box.setState(chatting());
    box.show();
    box.field()->setPlainText(QStringLiteral("   \n "));
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(box.field()->toPlainText().contains(u'\n'));
    box.field()->setPlainText(QStringLiteral("hello"));
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(box.field()->toPlainText(), QStringLiteral("hello"));  // consumed, no new line
    QTest::keyClick(box.field(), Qt::Key_Return);
    EXPECT_EQ(sent, 1);
    ChatInputState busy = chatting();
    busy.isRequesting = true;
    box.setState(busy);
    QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent, 1);
}

TEST_F(InputBoxTest, SuggestionButtonTurnsIntoSendWhenTyping) {
    ChatInputBox box({});
    ChatInputState s = chatting();
    s.rolePlayEnabled = true;
    box.setState(s);
    box.show();
    auto* send = box.findChild<QToolButton*>(QStringLiteral("sendButton"));
    auto* suggest = box.findChild<QToolButton*>(QStringLiteral("suggestButton"));
    EXPECT_TRUE(suggest->isVisible());
    EXPECT_FALSE(send->isVisible());
    QTest::keyClick(box.field(), Qt::Key_Space);
    EXPECT_TRUE(send->isVisible());
    EXPECT_FALSE(send->isEnabled());
    QTest::keyClick(box.field(), Qt::Key_A);
    EXPECT_TRUE(send->isEnabled());
}

// The row's frame is drawn from pictures made once per size and state: after a request starts and
// ends, and after the box is resized, it draws what a box made afresh in that state draws (a picture
// kept from before would show the old outline).
TEST_F(InputBoxTest, TheRowsFrameFollowsTheRequestAndTheSize) {
    const auto frame = [](ChatInputBox& box) {
        QWidget* row = box.findChild<QWidget*>(QStringLiteral("chatInputRow"));
        QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 30, 20));
        row->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());  // the frame alone
        return image;
    };
    ChatInputBox changing({});
    changing.resize(400, 200);
    changing.setState(chatting());
    changing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&changing));
    ASSERT_TRUE(test::waitForLaidOut(&changing));
    (void)frame(changing);
    const struct {
        const char* name;
        bool requesting;
        int width;
    } steps[] = {{"a request runs", true, 400}, {"the box is wider", true, 460}, {"the request ended", false, 460}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ChatInputState s = chatting();
        s.isRequesting = step.requesting;
        changing.setState(s);
        changing.resize(step.width, 200);
        ASSERT_TRUE(test::waitForLaidOut(&changing));
        ChatInputBox fresh({});
        fresh.resize(step.width, 200);
        fresh.setState(s);
        fresh.show();
        ASSERT_TRUE(test::waitForLaidOut(&fresh));
        const QImage drawn = frame(changing);
        ASSERT_EQ(drawn.size(), frame(fresh).size());
        EXPECT_TRUE(drawn == frame(fresh));
        (void)frame(changing);
    }
}

// Suggestions still being made show a busy mark each, and every page starts with two of them, not
// shown: the marks run only while the suggestions show (a closed box would spin them, unseen, a few
// times a second for as long as the page is open).
// The request's outline repaints only where its comet was and is, and its glow's band: whatever a
// step changes must lie inside what the step repaints, or the comet leaves a trail of old pixels
// on the screen. Checked at every step of a lap, the corners and the glow's steps included.
TEST_F(InputBoxTest, EachStepOfTheRequestsOutlineRepaintsAllItChanges) {
    struct PaintedRegion : QObject {
        QRegion region;
        bool rendering = false;  // the pictures taken below paint the whole overlay
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && !rendering) region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } painted;
    // Over a row, as in the input box: a window of its own would be painted whole on every step.
    QWidget row;
    row.resize(464, 48);
    auto& overlay = *new ProcessingBorderOverlay(8, &row);
    overlay.setGeometry(row.rect());
    overlay.installEventFilter(&painted);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const auto picture = [&overlay, &painted] {
        QImage image(overlay.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        painted.rendering = true;
        overlay.render(&image);
        painted.rendering = false;
        return image;
    };
    constexpr int kSteps = ProcessingBorderOverlay::kLapMs / ProcessingBorderOverlay::kStepMs;  // a lap
    for (int step = 0; step <= kSteps; ++step) {
        test::endEventLoopTurn(1);
        // What shows now (the overlay's own clock may have moved it since the last step).
        const QImage before = picture();
        painted.region = QRegion();
        overlay.setProgress((step + 0.5) / kSteps);
        const QImage after = picture();
        // The paint the step asked for (a step of the overlay's own clock only adds to it).
        ASSERT_TRUE(test::waitUntil([&] { return !painted.region.isEmpty(); })) << "step " << step;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    ASSERT_TRUE(painted.region.contains(QPoint(x, y)))
                        << "step " << step << ": (" << x << ", " << y << ") changed outside the repaint";
    }
}

// While the window paints for something else (a reply streaming in), a step of the outline that
// is half due goes with that paint instead of waking the thread for a paint of its own. The other
// paint comes five eighths of a step after the outline's last step, before its own next one. The
// machine may be slow enough that its own step comes first now and then: one ride in five tries.
TEST_F(InputBoxTest, TheOutlinesStepRidesAlongWithAnotherPaintOfTheWindow) {
    struct Passes : QObject {
        QWidget* window = nullptr;
        QWidget* overlay = nullptr;
        QWidget* other = nullptr;
        int pass = 0;  // the window's paint passes so far
        int overlayPass = -1;
        int otherPass = -1;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (watched == window && e->type() == QEvent::UpdateRequest) ++pass;
            if (e->type() == QEvent::Paint && watched == overlay) overlayPass = pass;
            if (e->type() == QEvent::Paint && watched == other) otherPass = pass;
            return false;
        }
    } passes;
    QWidget window;
    window.resize(464, 96);
    auto* other = new QLabel(QStringLiteral("streaming"), &window);
    other->setGeometry(0, 0, 464, 48);
    auto* row = new QWidget(&window);
    row->setGeometry(0, 48, 464, 48);
    passes.window = &window;
    passes.other = other;
    window.installEventFilter(&passes);
    other->installEventFilter(&passes);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* overlay = new ProcessingBorderOverlay(8, row);
    overlay->setGeometry(row->rect());
    passes.overlay = overlay;
    overlay->installEventFilter(&passes);
    overlay->show();
    bool rode = false;
    for (int attempt = 0; attempt < 5 && !rode; ++attempt) {
        // The outline's own step, then five eighths of a step.
        const double before = overlay->progress();
        ASSERT_TRUE(test::waitUntil([&] { return overlay->progress() != before; }));
        QElapsedTimer since;
        since.start();
        const double stepped = overlay->progress();
        constexpr int kStep = ProcessingBorderOverlay::kStepMs;
        ASSERT_TRUE(test::waitUntil([&] { return since.elapsed() >= kStep * 5 / 8; }));
        if (overlay->progress() != stepped) continue;  // its own step came first
        const int passBefore = passes.pass;
        other->update();
        ASSERT_TRUE(test::waitUntil([&] { return passes.otherPass > passBefore; }));
        rode = since.elapsed() < kStep - 2 && overlay->progress() != stepped && passes.overlayPass == passes.otherPass;
    }
    EXPECT_TRUE(rode) << "the outline's step never went with the other paint";
}

TEST_F(InputBoxTest, BusyMarksOfSuggestionsRunOnlyWhileTheSuggestionsShow) {
    ChatInputBox box({});
    ChatInputState s = chatting();
    s.suggestions = {QString(), QString()};
    box.setState(s);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const auto spinning = [&box] {
        int shown = 0;
        for (const BusySpinner* mark : box.findChildren<BusySpinner*>()) shown += mark->isVisible() ? 1 : 0;
        return shown;
    };
    ASSERT_EQ(box.findChildren<BusySpinner*>().size(), 2);
    EXPECT_EQ(spinning(), 0);
    s.showSuggestions = true;
    box.setState(s);
    EXPECT_TRUE(test::waitUntil([&] { return spinning() == 2; }));
    s.showSuggestions = false;
    box.setState(s);
    EXPECT_TRUE(test::waitUntil([&] { return spinning() == 0; })) << "the marks stop once the box has closed";
}

// What a phone reaches by holding, the input box offers in context menus its tooltips name: the
// quick button switches its action, a suggestion goes into the input for editing instead of being
// sent.
TEST_F(InputBoxTest, TheQuickButtonAndTheSuggestionsHoldTheirSecondActionInTheirMenus) {
    ChatInputState s = chatting();
    s.conciseInputMode = true;
    s.hasVisionModel = true;
    s.showSuggestions = true;
    s.suggestions = {QStringLiteral("Tell me more")};
    int sent = 0;
    QList<std::pair<QString, bool>> selected;
    ChatInputActions actions;
    actions.onSend = [&] { ++sent; };
    actions.onSuggestionSelected = [&](const QString& text, bool edit) { selected.push_back({text, edit}); };
    ChatInputBox box(actions);
    box.resize(400, 300);
    box.setState(s);
    box.show();

    auto* quick = box.findChild<QToolButton*>(QStringLiteral("quickActionButton"));
    ASSERT_TRUE(quick && quick->isVisible());
    const QString before = ChatInputBox::currentQuickAction();
    EXPECT_TRUE(test::restingToolTip(quick).endsWith(QStringLiteral("\nHold or right-click: Switch the quick button")));
    EXPECT_EQ(test::chooseHoldMenuEntry(quick), QStringLiteral("Switch the quick button"));
    EXPECT_NE(ChatInputBox::currentQuickAction(), before);

    QPushButton* suggestion = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        suggestion = box.findChild<QPushButton*>(QStringLiteral("suggestionItem"));
        return suggestion != nullptr;
    }));
    EXPECT_EQ(test::restingToolTip(suggestion), QStringLiteral("Hold or right-click: Edit before sending"));
    EXPECT_EQ(test::chooseHoldMenuEntry(suggestion), QStringLiteral("Edit before sending"));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], (std::pair{QStringLiteral("Tell me more"), true}));
    EXPECT_EQ(sent, 0) << "put up for editing, not sent";
}

TEST_F(InputBoxTest, QuickActionCyclesAndIsRemembered) {
    ChatInputState s = chatting();
    s.conciseInputMode = true;
    s.hasVisionModel = true;
    EXPECT_EQ(ChatInputBox::availableQuickActions(s, {}),
              (QStringList{QStringLiteral("more"), QStringLiteral("image"), QStringLiteral("new_topic"),
                           QStringLiteral("regenerate")}));
    int regenerated = 0;
    ChatInputActions actions;
    actions.onRegenerate = [&] { ++regenerated; };
    ChatInputBox box(actions, &env->stores().preferences());
    box.setState(s);
    QStringList seen;
    for (int i = 0; i < 4; ++i) {
        box.cycleQuickAction();
        seen << ChatInputBox::currentQuickAction();
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("image"), QStringLiteral("new_topic"), QStringLiteral("regenerate"),
                                 QStringLiteral("more")}));
    box.cycleQuickAction();
    box.cycleQuickAction();
    box.cycleQuickAction();
    EXPECT_EQ(env->preferences().getString(QStringLiteral("concise_left_action_id")), QStringLiteral("regenerate"));
    // No longer available: the button keeps its action, a press still regenerates.
    ChatInputState empty = s;
    empty.messageCount = 0;
    empty.hasNoMessages = true;
    box.setState(empty);
    box.pressQuickAction();
    EXPECT_EQ(regenerated, 1);

    // A stored action that is not on offer at the first concise build becomes "more".
    ChatInputBox::resetQuickActionState();
    env->preferences().setString(QStringLiteral("concise_left_action_id"), QStringLiteral("suggestions"));
    ChatInputBox fresh({}, &env->stores().preferences());
    fresh.setState(s);
    EXPECT_EQ(ChatInputBox::currentQuickAction(), QStringLiteral("more"));
    EXPECT_EQ(env->preferences().getString(QStringLiteral("concise_left_action_id")), QStringLiteral("more"));
    ChatInputBox::resetQuickActionState();
    env->preferences().setString(QStringLiteral("concise_left_action_id"), QStringLiteral("image"));
    ChatInputBox stored({}, &env->stores().preferences());
    stored.setState(s);
    EXPECT_EQ(ChatInputBox::currentQuickAction(), QStringLiteral("image"));
}

TEST_F(InputBoxTest, MissingBackgroundVideoShowsTheFallbackPicture) {
    const QString docs = PathUtils::documentsPath();
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(docs + QStringLiteral("/bg.png")));
    BackgroundVideo video({});
    video.resize(100, 100);
    video.setInputs(QStringLiteral("rel://videos/missing.mp4"), QStringLiteral("rel://bg.png"));
    video.show();
    ASSERT_TRUE(test::waitUntil([&] { return video.hasError(); }));
    EXPECT_TRUE(video.showsFallback());
    EXPECT_TRUE(video.fallback()->isVisible());
    EXPECT_EQ(video.fallback()->state(), BackgroundImage::State::Shown);
    video.play();  // before ready: nothing happens
    EXPECT_EQ(video.player(), nullptr);

    BackgroundImage missing;
    missing.setImagePath(QStringLiteral("rel://nothing.png"));
    EXPECT_EQ(missing.state(), BackgroundImage::State::Error);
    missing.setImagePath(QString());
    EXPECT_EQ(missing.state(), BackgroundImage::State::Empty);
}

}  // namespace
}  // namespace vorel
