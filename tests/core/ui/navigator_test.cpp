/*
 * Drives a page navigator inside a 400 by 800 window and checks its route stack, the events its
 * observers see, the answers waiting callers get, and how dialogs and pages stack over one
 * another. Calls that wait for an answer are started first and kept as a task; the test then pops,
 * clicks or closes something, and takes the answer with waitFor, which runs the event loop.
 * Showing and deleting widgets also depends on that loop, so such states are polled with
 * waitUntil. The error view, confirm-word dialog and swipe tests share the fixture but build their
 * own widgets for much of their work.
 */
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/error_view_widget.h"
#include "core/ui/floating_layer_observer.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/swipe_gesture.h"
#include "support/core_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace vorel;

namespace {
// Gives a test a fresh window and navigator with the home page already open, so route lists in the
// tests begin with "/". The window is not shown here; tests that need real input or visible
// windows call root->show() themselves.
class NavigatorTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        root = std::make_unique<QWidget>();
        root->resize(400, 800);
        nav = new AppNavigator(root.get());
        nav->resize(400, 800);
        // The label's text is the route name followed by the argument, so "/a" pushed with "1"
        // reads "/a1", while the object name stays "/a". The lambda keeps just the pointer, which
        // holds because it points at a string literal that outlives the loop.
        for (const char* name : {"/", "/a", "/b"})
            nav->registerRoute(name, [name](const QVariant& args) {
                auto* w = new QLabel(QString::fromLatin1(name) + args.toString());
                w->setObjectName(QString::fromLatin1(name));
                return w;
            });
        // The throw comes when the page is built, not at registration, so a push of this name
        // shows what the navigator does with a failing builder.
        nav->registerRoute("/broken", [](const QVariant&) -> QWidget* { throw std::runtime_error("bad build"); });
        nav->pushNamed("/");
    }
    // Owns the navigator through Qt's parent link, and with it the pages still inside.
    std::unique_ptr<QWidget> root;
    // Borrowed from root: valid as long as root lives, and not to be deleted by a test.
    AppNavigator* nav = nullptr;
};

// Turns navigator events into short texts in the order they arrive, so a test can compare a whole
// sequence at once. A popup is written without its name.
struct Recorder : NavigatorObserver {
    QStringList events;
    void didPush(const Route& r, const Route*) override { events << (r.isPopup ? "push popup" : "push " + r.name); }
    void didPop(const Route& r, const Route*) override { events << (r.isPopup ? "pop popup" : "pop " + r.name); }
    void didRemove(const Route& r) override { events << "remove " + r.name; }
    // The new route comes first in the call but last in the text: /b taking the place of /a reads
    // "replace /a>/b".
    void didReplace(const Route& n, const Route& o) override { events << "replace " + o.name + ">" + n.name; }
};
}  // namespace

// The stack goes from "/", "/a" to "/", "/b" and back to "/". The exact event list also shows that
// the refused pop and the unknown name told the observer nothing.
TEST_F(NavigatorTest, PushPopReplaceAndObservers) {
    Recorder rec;
    nav->addObserver(&rec);
    // A QPointer turns null when its widget is deleted, which is how the end of the test sees the
    // deletion; a plain pointer would dangle.
    QPointer<QWidget> a = nav->pushNamed("/a", "1");
    EXPECT_EQ(nav->routeNames(), (QStringList{"/", "/a"}));
    EXPECT_EQ(qobject_cast<QLabel*>(nav->currentPage())->text(), "/a1");
    nav->pushReplacementNamed("/b");
    EXPECT_EQ(nav->routeNames(), (QStringList{"/", "/b"}));
    EXPECT_TRUE(nav->pop());
    EXPECT_FALSE(nav->pop()) << "the last page stays";
    EXPECT_EQ(nav->pushNamed("/missing"), nullptr);
    EXPECT_EQ(rec.events, (QStringList{"push /a", "replace /a>/b", "pop /b"}));
    // The page left the stack at the replacement, but a deferred delete waits for an event loop
    // that a test body does not run by itself. Sending those events by hand on each try lets the
    // deletion happen.
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return a.isNull();
    })) << "a popped page is deleted";
    // The recorder lives on this function's stack and the navigator outlives it, so it is taken
    // off before it goes.
    nav->removeObserver(&rec);
}

// The timers are set before the push and fire inside waitFor, so the page is already on the stack
// when they act. The value given to pop becomes the caller's answer.
TEST_F(NavigatorTest, AwaitedPushGetsThePopResult) {
    QTimer::singleShot(10, nav, [this] { nav->pop(QVariant(42)); });
    const QVariant result = QCoro::waitFor(nav->pushNamedForResult("/a"));
    EXPECT_EQ(result.toInt(), 42);

    // Nothing pops /b here: the stack is cleared for a new home page. The waiting call must still
    // end, with an invalid QVariant, or waitFor would hang.
    QTimer::singleShot(10, nav, [this] { nav->pushNamedAndRemoveAll("/"); });
    EXPECT_FALSE(QCoro::waitFor(nav->pushNamedForResult("/b")).isValid()) << "a removed page answers nothing";
    EXPECT_EQ(nav->routeNames(), QStringList{"/"});
}

// The third argument asks for the page to be kept after its pop. Pushed with it again, the route
// gives back the same widget with the text set on it, instead of running the builder.
TEST_F(NavigatorTest, KeepAlivePageComesBackAsItWas) {
    auto* page = qobject_cast<QLabel*>(nav->pushNamed("/a", {}, true));
    page->setText("typed state");
    nav->pop();
    // Deferred deletes are carried out before the second push, so a page that had been scheduled
    // for deletion would be gone by now and could not be mistaken for a kept one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* again = qobject_cast<QLabel*>(nav->pushNamed("/a", {}, true));
    EXPECT_EQ(again, page);
    EXPECT_EQ(again->text(), "typed state");
}

// The exception does not reach the caller: pushNamed returns an error view that shows the
// exception's message. Retry clears the stack down to "/", so /a, which had built without trouble,
// goes too.
TEST_F(NavigatorTest, FailedBuildShowsTheErrorViewAndRetryLeavesOnlyHome) {
    nav->pushNamed("/a");
    QWidget* page = nav->pushNamed("/broken");
    auto* errorView = qobject_cast<ErrorViewWidget*>(page);
    ASSERT_NE(errorView, nullptr);
    EXPECT_EQ(errorView->findChild<QLabel*>("errorText")->text(), "bad build");
    QTest::mouseClick(errorView->findChild<QPushButton*>("errorRetry"), Qt::LeftButton);
    EXPECT_EQ(nav->routeNames(), QStringList{"/"});
}

// Holds the exact text of the report, with a line of 37 dashes above and below the error and the
// stack trace, and the escaping of the mail link made from the same two parts.
TEST_F(NavigatorTest, ErrorReportTextAndMailAddress) {
    const QString report = ErrorViewWidget::reportText("boom", "at main");
    const QString rule(37, '-');
    EXPECT_EQ(report, "Please describe the steps to reproduce the error and the application version information:\n\n" +
                          rule + "\nError information:\nboom\n\nStack trace:\nat main\n" + rule);
    const QUrl mail = ErrorViewWidget::reportMailUrl("help@example.org", "a&b=c", "x y");
    EXPECT_EQ(mail.scheme(), "mailto");
    // Spaces have to be %20: in a mailto link a plus sign is a plus sign, not a space.
    EXPECT_TRUE(mail.toString(QUrl::FullyEncoded).contains("subject=VOrel%20Application%20Error%20Report&body="));
    // Left bare, the & would end the body after "a" and the rest would be taken for another field
    // named b.
    EXPECT_TRUE(mail.toString(QUrl::FullyEncoded).contains("a%26b%3Dc"));
    // A stored address is the one used; the next test stores none and sees a different one.
    env->preferences().setString("support_email", "ops@example.org");
    EXPECT_EQ(ErrorViewWidget::supportAddress(), "ops@example.org");
}

// A fake launcher is registered for the system's, so the test can read the link that would have
// been opened and decide whether opening it works.
TEST_F(NavigatorTest, ErrorViewCopiesItsReportAndSaysWhenNoMailProgramOpens) {
    toastHost();
    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    pluginRegistry().add<UrlLauncher>(launcher);
    ErrorViewWidget view("boom", "trace");
    QTest::mouseClick(view.findChild<QPushButton*>("errorCopy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ErrorViewWidget::reportText("boom", "trace"));
    EXPECT_EQ(toastText(visibleToast()), "Error information copied to clipboard");

    QTest::mouseClick(view.findChild<QPushButton*>("errorSend"), Qt::LeftButton);
    // The launch is not finished when the click returns, so its arrival is polled.
    ASSERT_TRUE(test::waitUntil([&] { return launcher->launched.size() == 1; }));
    EXPECT_EQ(launcher->launched.first().path(), "support@vorel.app");
    // The same button again, now with a launcher that reports failure. Just the start of the
    // message is compared, since more text may follow it.
    launcher->succeed = false;
    QTest::mouseClick(view.findChild<QPushButton*>("errorSend"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return toastText(visibleToast()).startsWith("Failed to launch email"); }));
}

// The first dialog closes the open panel, which is change 1. The second finds it closed already
// and changes nothing. When the last dialog ends the panel opens again, which is change 2.
TEST_F(NavigatorTest, PanelClosesOnceForStackedDialogsAndReopensAfterTheLast) {
    bool panelOpen = true;
    int panelChanges = 0;
    // One callback reads the panel's state and the other sets it. Both work on the same variable,
    // so what the observer sets is what it reads next, as with a real panel.
    FloatingLayerObserver observer({[&] { return panelOpen; },
                                    [&](bool open) {
                                        panelOpen = open;
                                        ++panelChanges;
                                    }});
    nav->addObserver(&observer);
    // showDialog returns a task at once instead of blocking, so both dialogs can be open together
    // and checked in between. They live on the stack, so their tasks are awaited before the test
    // ends.
    QDialog first(root.get()), second(root.get());
    auto t1 = nav->showDialog(&first);
    EXPECT_FALSE(panelOpen);
    auto t2 = nav->showDialog(&second);
    EXPECT_EQ(panelChanges, 1);
    second.accept();
    EXPECT_EQ(QCoro::waitFor(std::move(t2)), QDialog::Accepted);
    EXPECT_FALSE(panelOpen) << "still one dialog open";
    first.reject();
    EXPECT_EQ(QCoro::waitFor(std::move(t1)), QDialog::Rejected);
    EXPECT_TRUE(panelOpen);
    EXPECT_EQ(panelChanges, 2);

    // The observer has to remember how the panel stood before the first dialog. It was closed this
    // time, so the end of the last dialog must not open it.
    panelOpen = false;
    QDialog third(root.get());
    auto t3 = nav->showDialog(&third);
    third.accept();
    (void)QCoro::waitFor(std::move(t3));
    EXPECT_FALSE(panelOpen) << "a panel that was closed stays closed";
    nav->pushNamed("/a");
    EXPECT_EQ(observer.openPopups(), 0) << "pages do not count";
    nav->removeObserver(&observer);
}

// A click as the window system delivers it: through the window, where modality applies.
void systemClick(QWidget* widget) {
    // The position is mapped into the native window and Qt picks the receiver, so a window blocked
    // by a modal dialog gets nothing. The widget form of mouseClick hands the event straight to
    // the widget and skips that. The window must have been shown, as windowHandle() is null
    // before.
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// An editor dialog as large as the window (over the strip above the navigator too): a page it
// opens lies exactly over it, not a strip lower.
TEST_F(NavigatorTest, APageOpenedFromAWindowSizedDialogCoversThatDialog) {
    // The window is 800 high and the navigator covers 30 to 800, so a page laid over the
    // navigator's own area would begin 30 pixels below the editor's top edge.
    nav->setGeometry(0, 30, 400, 770);  // under a 30-pixel strip, as in the application
    root->show();
    QDialog editor(root.get());
    editor.resize(root->size());
    auto shown = nav->showDialog(&editor);
    ASSERT_TRUE(test::waitUntil([&] { return editor.isVisible(); }));
    QPointer<QWidget> over = nav->push(new QWidget, "/over");
    ASSERT_TRUE(test::waitUntil([&] { return over && over->isVisible(); }));
    // The page sits in a window of its own here, so its geometry and the editor's are both in
    // screen coordinates and can be compared.
    const QRect page = over->window()->geometry();
    EXPECT_EQ(page.top(), editor.geometry().top()) << "level with the editor, not a strip lower";
    EXPECT_TRUE(page.contains(editor.geometry())) << "the editor is covered whole";
    // Closed from the top down. Waiting for the task afterwards keeps the editor, a stack object,
    // alive until the navigator is done with it.
    nav->pop();
    editor.reject();
    QCoro::waitFor(std::move(shown));
}

// Builds a chain of windows: a modal dialog over the main window, a page over the dialog, and a
// second page over the first. The parent links matter, because a modal window blocks other windows
// but not its own child windows. Then the chain is taken down again, and the page at the bottom
// must take clicks as before.
TEST_F(NavigatorTest, APageOpenedFromADialogSitsAboveItAndTakesInput) {
    root->show();
    // Makes a page with one button that counts its clicks, so a blocked click shows as an
    // unchanged number. The counter is kept by pointer and must be valid while the button can be
    // clicked.
    auto buttonPage = [](const char* name, int* taps) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        auto* button = new QPushButton(QStringLiteral("tap"), page);
        button->resize(100, 40);
        QObject::connect(button, &QPushButton::clicked, [taps] { ++*taps; });
        return page;
    };
    int belowTaps = 0, overTaps = 0;
    QWidget* below = nav->push(buttonPage("below", &belowTaps), "/below");
    QDialog dialog(root.get());
    auto dialogShown = nav->showDialog(&dialog);
    ASSERT_TRUE(test::waitUntil([&] { return dialog.isVisible(); }));
    systemClick(below->findChild<QPushButton*>());
    EXPECT_EQ(belowTaps, 0) << "the page under the modal dialog is blocked";

    // Added after the dialog was shown, so the dialog's own popup event is not in the list.
    Recorder rec;
    nav->addObserver(&rec);
    QPointer<QWidget> over = buttonPage("over", &overTaps);
    // The task is kept and awaited after the pop further down, which shows that a page in a window
    // of its own still hands its result back.
    auto waiting = nav->pushForResult(over, "/over");
    ASSERT_TRUE(test::waitUntil([&] { return over->isVisible(); }));
    EXPECT_EQ(nav->currentPage(), over.data());
    EXPECT_NE(over->window(), root.get()) << "a window of its own";
    EXPECT_EQ(over->window()->parentWidget(), &dialog) << "over the dialog that opened it";
    EXPECT_EQ(QApplication::activeModalWidget(), over->window());
    EXPECT_EQ(over->window()->geometry().size(), nav->size());
    systemClick(over->findChild<QPushButton*>());
    EXPECT_EQ(overTaps, 1) << "it takes input";
    EXPECT_EQ(rec.events, QStringList{"push /over"}) << "an ordinary route";

    // A page opened from it goes on top of it, and Escape goes back like the back control.
    QPointer<QWidget> next = nav->pushNamed("/a");
    ASSERT_TRUE(test::waitUntil([&] { return next && next->isVisible(); }));
    EXPECT_EQ(next->window()->parentWidget(), over->window());
    // Sent to the native window, as a key from the keyboard would be, so the page's window has to
    // handle it without help from the test.
    QTest::keyClick(next->window()->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !next; }));
    EXPECT_EQ(nav->currentPage(), over.data());

    EXPECT_TRUE(nav->pop(QStringLiteral("done")));
    EXPECT_EQ(QCoro::waitFor(std::move(waiting)).toString(), QStringLiteral("done"));
    ASSERT_TRUE(test::waitUntil([&] { return !over; }));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog waits where it was";
    // A dialog is no page, so with /over gone the current page is the one beneath the dialog.
    EXPECT_EQ(nav->currentPage(), below);
    dialog.reject();
    (void)QCoro::waitFor(std::move(dialogShown));
    nav->removeObserver(&rec);

    // Without a dialog, pages stay in the navigator's own window.
    QWidget* plain = nav->pushNamed("/b");
    EXPECT_EQ(plain->window(), root.get());
    nav->pop();
    systemClick(below->findChild<QPushButton*>());
    EXPECT_EQ(belowTaps, 1) << "and take input once the dialog is gone";
}

// The same stacking for a page that is opened by its own scan() call. That call pushes the page
// before it first waits, so currentPage() is the scan page as soon as it returns.
TEST_F(NavigatorTest, TheQrScanPageOpenedFromAModalDialogShowsAboveIt) {
    root->show();
    QDialog dialog(root.get());
    auto shown = nav->showDialog(&dialog);
    ASSERT_TRUE(test::waitUntil([&] { return dialog.isVisible(); }));
    auto scanning = QRScanPage::scan(nav);
    auto* page = qobject_cast<QRScanPage*>(nav->currentPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->isVisible(); }));
    EXPECT_EQ(page->window()->parentWidget(), &dialog);
    EXPECT_EQ(QApplication::activeModalWidget(), page->window());
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("qrScanBack")), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(std::move(scanning)), std::nullopt);
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
    (void)QCoro::waitFor(std::move(shown));
}

// The text is compared as it stands, with no case folding or trimming: for the word "delete", both
// "Delete" and " delete" are refused.
TEST_F(NavigatorTest, ConfirmWordMustMatchExactly) {
    toastHost();
    struct Row {
        const char* typed;
        bool accepted;
    };
    const Row rows[] = {{"delete", true}, {"Delete", false}, {" delete", false}, {"", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        ToastUtils::clearSnackBars();
        ConfirmWordDialog dialog("delete",
                                 {"Confirm delete", {}, "Please enter \"delete\" to confirm deletion", "Delete", {}});
        dialog.show();
        dialog.field()->setText(r.typed);
        QTest::mouseClick(dialog.findChild<QPushButton*>("confirmWordConfirm"), Qt::LeftButton);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, r.accepted);
        // A dialog that is still open has the result 0, the same as Rejected, so visibility is
        // what tells a refused word from a cancelled dialog.
        EXPECT_EQ(dialog.isVisible(), !r.accepted) << "a wrong word keeps the dialog open";
        if (!r.accepted) EXPECT_EQ(dialog.errorText(), "The input confirmation word is incorrect");
    }
}

// Enter in the field confirms the word; a wrong one keeps the dialog open and says so inside it,
// as a click on the confirm button does.
TEST_F(NavigatorTest, EnterInTheConfirmWordFieldConfirmsAndNeverCancels) {
    root->show();
    for (const char* typed : {"Delete", "delete"}) {
        SCOPED_TRACE(typed);
        ConfirmWordDialog dialog("delete", {"Confirm delete", {}, "delete", "Delete", {}}, root.get());
        dialog.show();
        dialog.field()->setFocus();
        QTest::keyClicks(dialog.field(), QString::fromLatin1(typed));
        // QDialog passes Return on to its default button. If that were Cancel, the dialog would
        // close here without the word being checked, and the visibility check for "Delete" would
        // fail.
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        const bool right = QLatin1String(typed) == QLatin1String("delete");
        EXPECT_EQ(dialog.result(), right ? int(QDialog::Accepted) : int(QDialog::Rejected));
        EXPECT_EQ(dialog.isVisible(), !right) << "a wrong word keeps the dialog open";
        if (!right) EXPECT_EQ(dialog.errorText(), "The input confirmation word is incorrect");
    }
}

// ask() makes its own dialog, so the timer has to look for it among the top-level widgets while
// waitFor runs the event loop. The right word is filled in before Cancel is clicked, so the false
// answer can come from Cancel alone and not from a wrong word.
TEST_F(NavigatorTest, ConfirmWordThroughTheNavigatorAnswersFalseOnCancel) {
    QTimer::singleShot(20, nav, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ConfirmWordDialog*>(w); d && d->isVisible()) {
                d->field()->setText("reset");
                QTest::mouseClick(d->findChild<QPushButton*>("confirmWordCancel"), Qt::LeftButton);
            }
    });
    EXPECT_FALSE(QCoro::waitFor(ConfirmWordDialog::ask(nav, "reset", {"Reset", {}, {}, {}, {}})));
}

// A drag of 150 pixels to the left and one of 180 to the right run their actions; one of 40 runs
// nothing, so the list ends with two entries.
TEST_F(NavigatorTest, HorizontalDragOnARowRunsItsSwipeAction) {
    QWidget row;
    row.resize(300, 60);
    QStringList ran;
    SwipeGesture gesture(&row, {{SwipeGesture::Direction::Left, "Delete", [&](QPoint) { ran << "left"; }},
                                {SwipeGesture::Direction::Right, "Pin", [&](QPoint) { ran << "right"; }}});
    // Presses, moves in steps of 10 pixels and releases, so 250 to 100 sends 15 moves. The
    // distance must be a multiple of 10, or x steps past the end point and the loop does not stop
    // there.
    auto drag = [&](int fromX, int toX) {
        QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(fromX, 30));
        for (int x = fromX; x != toX; x += (toX > fromX ? 10 : -10)) {
            // Built by hand so that the left button counts as held during the move. The button
            // that caused the event is NoButton, as Qt has it for moves.
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 30), row.mapToGlobal(QPointF(x, 30)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&row, &move);
        }
        QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(toX, 30));
    };
    drag(250, 100);
    drag(20, 200);
    drag(100, 60);  // too short
    EXPECT_EQ(ran, (QStringList{"left", "right"}));
}

// Two navigators share one window: one directly in it, one inside a panel. From a page in the
// panel, of() stops at the nearest and rootOf() goes on to the outer one.
TEST_F(NavigatorTest, AWidgetFindsTheNavigatorItIsShownIn) {
    QWidget window;
    auto* outer = new AppNavigator(&window);
    // A panel with a navigator of its own, as the floating creator panel has.
    auto* panel = new QWidget(&window);
    auto* inner = new AppNavigator(panel);
    inner->setEmbedded(true);
    auto* page = new QWidget();
    inner->push(page, QStringLiteral("/inner"));
    auto* child = new QWidget(page);
    EXPECT_EQ(AppNavigator::of(child), inner);
    EXPECT_EQ(AppNavigator::of(page), inner);
    EXPECT_EQ(AppNavigator::rootOf(child), outer) << "past the panel's: the window's own";
    // Going up from the field meets the dialog and then the window, neither of them a navigator.
    // The lookup has to choose among the window's own children, and must not pick the one in the
    // panel.
    QDialog over(&window);
    auto* field = new QWidget(&over);
    EXPECT_EQ(AppNavigator::of(field), outer) << "a dialog over the window: the window's own, not the panel's";
    QWidget loose;
    EXPECT_EQ(AppNavigator::of(&loose), nullptr) << "in no window with a navigator: none";
    EXPECT_EQ(AppNavigator::of(nullptr), nullptr);
}

TEST_F(NavigatorTest, OfFindsTheNearestNavigatorElseTheWindows) {
    QWidget outside;
    EXPECT_EQ(AppNavigator::of(&outside), nullptr);
    // This navigator sits beside the fixture's under the same window, so the window alone cannot
    // tell which of the two a widget belongs to.
    auto* inner = new AppNavigator(root.get());
    inner->setEmbedded(true);
    inner->registerRoute("/inner", [](const QVariant&) { return new QLabel("inner page"); });
    QWidget* page = inner->pushNamed("/inner");
    auto* deep = new QLabel(page);
    EXPECT_EQ(AppNavigator::of(deep), inner);
    EXPECT_EQ(AppNavigator::of(nav->currentPage()), nav);
    EXPECT_EQ(inner->dialogParent(), inner) << "an embedded navigator's dialogs stay inside it";
    EXPECT_EQ(nav->dialogParent(), root.get());
    EXPECT_EQ(inner->pushNamed("/nowhere"), nullptr) << "no fallback route: an unknown name opens nothing";
    // Set after the first try, so the same unknown name is seen both ways: it opens nothing, then
    // the fallback page. Opening it this way does not register the name, as the last check shows.
    inner->setFallbackRoute([](const QVariant&) { return new QLabel("fallback"); });
    EXPECT_EQ(qobject_cast<QLabel*>(inner->pushNamed("/nowhere"))->text(), "fallback");
    EXPECT_FALSE(inner->hasRoute("/nowhere"));
}

// A small dialog stands apart from the page: raised with an edge, the window dimmed beneath while
// it is open; one that fills the window gets neither. A short list of choices closes on a click
// beside it.
TEST_F(NavigatorTest, SmallDialogsFloatOverADimmedWindowAndAChoiceListClosesOnAClickBesideIt) {
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    // Looked up afresh on each call, because the shade comes and goes with the dialog and a kept
    // pointer would dangle.
    auto scrim = [this] { return root->findChild<QWidget*>(QStringLiteral("floatingDialogScrim")); };
    struct Row {
        const char* name;
        QSize size;
        // Handed to the dialog as a property; `floats` is what is then expected. In the 400 by 800
        // window a 300 by 160 dialog floats, while one of 400 by 800 fills it and does not.
        bool closesOnOutsideClick;
        bool floats;
    };
    const Row rows[] = {{"a question", {300, 160}, false, true},
                        {"an editor over the whole window", {400, 800}, false, false},
                        {"a list of choices", {300, 200}, true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Parented to the window, so a failed ASSERT that leaves the test early does not leak it.
        auto* dialog = new QDialog(root.get());
        dialog->resize(r.size);
        if (r.closesOnOutsideClick) dialog->setProperty("closesOnOutsideClick", true);
        auto shown = nav->showDialog(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
        EXPECT_EQ(dialog->property("floating").toBool(), r.floats);
        EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("floatingDialogEdge")) != nullptr, r.floats);
        ASSERT_EQ(scrim() != nullptr, r.floats);
        if (r.floats) EXPECT_EQ(scrim()->geometry(), root->rect()) << "the whole window is dimmed";
        if (r.closesOnOutsideClick) {
            EXPECT_FALSE(dialog->isModal()) << "the window beneath takes the click";
            QTest::mouseClick(scrim(), Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            dialog->reject();
        }
        // A click beside the dialog counts as a rejection, so both ways of closing give the same
        // answer.
        EXPECT_EQ(QCoro::waitFor(std::move(shown)), int(QDialog::Rejected));
        EXPECT_EQ(scrim(), nullptr) << "the shade goes with the dialog";
        // An invalid value means the property was taken off; toBool() would also be false for one
        // merely set to false.
        EXPECT_FALSE(dialog->property("floating").isValid());
        delete dialog;
    }
}

// Over an editor shown modally over the whole window, a list of choices still takes its own
// clicks, and a click beside it, on the dimmed editor, closes it.
TEST_F(NavigatorTest, AChoiceListOverAModalEditorTakesItsClicksAndClosesOnAClickBesideIt) {
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    auto* editor = new QDialog(root.get());
    editor->resize(root->size());
    auto editing = nav->showDialog(editor);
    // The list must open while the editor is really the active modal window, or there would be no
    // blocking to get past.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeModalWidget() == editor; }));
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick ? "a choice" : "a click beside it");
        auto* list = new QDialog(root.get());
        list->setProperty("closesOnOutsideClick", true);
        list->resize(260, 160);
        auto* choice = new QPushButton(QStringLiteral("One"), list);
        // 7 is neither Accepted (1) nor Rejected (0), so seeing it below proves that the button's
        // own result came through.
        QObject::connect(choice, &QPushButton::clicked, list, [list] { list->done(7); });
        auto shown = nav->showDialog(list);
        ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }));
        // Searched for under the editor, not the main window: the shade belongs to the window
        // directly beneath the list.
        auto* shade = editor->findChild<QWidget*>(QStringLiteral("floatingDialogScrim"));
        ASSERT_TRUE(shade) << "the editor beneath is dimmed";
        // A window the modal editor does not block: its own child (the test's clicks do not go
        // through the blocking, so this is what says a person's click reaches it).
        EXPECT_EQ(list->parentWidget(), editor);
        if (pick) {
            QTest::mouseClick(choice, Qt::LeftButton);
            EXPECT_EQ(QCoro::waitFor(std::move(shown)), 7) << "the choice took the click";
        } else {
            QTest::mouseClick(shade, Qt::LeftButton, {}, QPoint(5, 5));
            EXPECT_EQ(QCoro::waitFor(std::move(shown)), int(QDialog::Rejected));
        }
        EXPECT_EQ(list->parentWidget(), root.get()) << "back with its own parent";
        delete list;
    }
    editor->reject();
    QCoro::waitFor(std::move(editing));
    delete editor;
}
