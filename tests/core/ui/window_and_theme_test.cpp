/*
 * Checks how the window is placed, remembered, dragged and resized, and how theme colours are
 * stored, derived and painted. Placement cases write preferences, start the window service and
 * read what reached a fake window manager held in the plugin registry. Strip and grip cases send
 * mouse events to a real frameless window; dragging the strip still shows up in the fake, while
 * the grips change the real window. Colour cases compare numbers for the scheme and the CSS text,
 * then read pixels from grabbed pictures of themed buttons.
 */
#include "core/theme/tonal_palette.h"
#include "core/theme_service.h"
#include "core/ui/app_theme.h"
#include "core/ui/app_window_listener.h"
#include "core/ui/window_drag_strip.h"
#include "core/ui/window_manager_service.h"
#include "core/ui/window_resize_frame.h"
#include "plugins/json_preference_store.h"
#include "plugins/qt_screen_info.h"
#include "plugins/qt_window_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using namespace vorel;

namespace {
// Fixture whose fake window manager is shared with the plugin registry. Cases that need a fresh
// one assign a new value to the same object, so the registered pointer stays valid and the
// counters return to their defaults.
class WindowTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        wm = std::make_shared<test::FakeWindowManager>();
        // Registered before start() is called, so that the service finds the fake when it
        // initialises.
        pluginRegistry().add<WindowManager>(wm);
    }
    // Runs the service's start and waits until the window is shown. A failed wait leaves only this
    // helper, not the calling case, whose own checks still run.
    void start() {
        QCoro::waitFor(WindowManagerService::initialize(env->stores().preferences()));
        ASSERT_TRUE(test::waitUntil([&] { return wm->visible; }));
    }
    std::shared_ptr<test::FakeWindowManager> wm;
};
}  // namespace

TEST_F(WindowTest, FirstStartIs400By800CentredFramelessNotOnTop) {
    start();
    EXPECT_EQ(wm->applied.size, QSize(400, 800));
    EXPECT_TRUE(wm->applied.center);
    EXPECT_TRUE(wm->frameless);
    EXPECT_FALSE(wm->onTop);
    EXPECT_TRUE(wm->focused);
    // Centring was asked for in the options, so no separate move may be counted.
    EXPECT_EQ(wm->moves, 0);
}

TEST_F(WindowTest, StoredPositionIsUsedOnlyWhenPlausible) {
    struct Row {
        const char* name;
        // An empty value means the key is not written at all, as in the row that stores x alone.
        std::optional<double> x, y;
        bool restored;
    };
    // With a width of 400, x = -300 still leaves 100 pixels right of the origin and is kept. At x
    // = -500 the whole window lies left of it, so the position is dropped and the window centred.
    const Row rows[] = {
        {"slightly left of the origin", -300, 50, true},
        {"more than a window left", -500, 50, false},
        {"far right", 6000, 10, false},
        {"only x stored", 100, std::nullopt, false},
        {"ordinary", 120, 80, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Keys of the previous row must go, or the row without y would find the old one and look
        // complete.
        env->preferences().clear();
        env->preferences().setDouble("window_width", 400);
        if (r.x) env->preferences().setDouble("window_x", *r.x);
        if (r.y) env->preferences().setDouble("window_y", *r.y);
        *wm = test::FakeWindowManager();
        start();
        if (r.restored) {
            EXPECT_EQ(wm->pos, QPoint(int(*r.x), int(*r.y)));
            EXPECT_EQ(wm->centerCalls, 0);
        } else {
            EXPECT_EQ(wm->centerCalls, 1);
            // A rejected position is not tried first and corrected afterwards: no move is made at
            // all.
            EXPECT_EQ(wm->moves, 0);
        }
    }
}

TEST_F(WindowTest, BoundsAreSavedOnMoveAndAlwaysOnTopSurvivesARestart) {
    start();
    AppWindowListener listener(env->stores().preferences());
    wm->pos = QPoint(33, 44);
    listener.onWindowMoved();
    EXPECT_EQ(env->preferences().getDouble("window_x"), 33.0);
    EXPECT_EQ(env->preferences().getDouble("window_y"), 44.0);
    // The width is stored as a double although window sizes are whole numbers. The stored type is
    // checked too, as an integer of the same value would be a different kind of preference.
    EXPECT_TRUE(std::holds_alternative<double>(*env->preferences().get("window_width")));

    WindowManagerService::toggleAlwaysOnTop(env->stores().preferences());
    EXPECT_TRUE(wm->onTop);
    EXPECT_TRUE(WindowManagerService::isAlwaysOnTop(env->stores().preferences()));
    listener.onWindowClose();
    // Reopened preferences and a fresh fake stand for a new run: the position and the flag checked
    // below can no longer come from the old fake.
    env->reopenPreferences();
    *wm = test::FakeWindowManager();
    start();
    EXPECT_TRUE(wm->applied.alwaysOnTop);
    EXPECT_EQ(wm->pos, QPoint(33, 44));
}

TEST_F(WindowTest, QtWindowManagerMakesAFramelessSizedWindowAndReportsEvents) {
    QMainWindow window;
    QtScreenInfo screens;
    QtWindowManager qwm(&window, &screens);
    // Counts the events passed on. Moves and resizes are checked as more than zero, since a
    // platform may report several for one change, but a close has to arrive exactly once.
    struct Counter : WindowListener {
        int resized = 0, moved = 0, closed = 0;
        void onWindowResized() override { ++resized; }
        void onWindowMoved() override { ++moved; }
        void onWindowClose() override { ++closed; }
    } counter;
    qwm.addListener(&counter);
    qwm.applyOptions({QSize(400, 800), true, true, true});
    qwm.show();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(qwm.size(), QSize(400, 800));
    // Qt hides a widget when its window flags change, so the manager has to show it again; the
    // next check depends on that.
    qwm.setAlwaysOnTop(false);
    EXPECT_TRUE(window.isVisible()) << "changing a flag keeps the window shown";
    window.resize(500, 700);
    qwm.setPosition(QPoint(10, 20));
    // Geometry events can arrive after the call that caused them, hence the wait before the window
    // is closed.
    ASSERT_TRUE(test::waitUntil([&] { return counter.resized > 0 && counter.moved > 0; }));
    window.close();
    EXPECT_GT(counter.resized, 0);
    EXPECT_GT(counter.moved, 0);
    EXPECT_EQ(counter.closed, 1);
}

// The frameless main window as the runner makes it, with the root view's strip and border.
struct FramelessWindow {
    // The order of the members matters: the manager takes pointers to the window and the screen
    // info, and the strip needs the root widget, so those are built first. Destruction runs in
    // reverse, so the manager goes before the window it points to.
    QMainWindow window;
    QtScreenInfo screens;
    QtWindowManager qwm{&window, &screens};
    QWidget* root = new QWidget;
    WindowDragStrip* strip = new WindowDragStrip(root);
    WindowResizeFrame* frame = nullptr;
    FramelessWindow() {
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(strip);
        column->addStretch(1);
        frame = new WindowResizeFrame(root);
        qwm.setContent(root);
        // This minimum is the limit the resize case runs into when it pulls the right edge far to
        // the left.
        window.setMinimumSize(300, 400);
        qwm.applyOptions({QSize(400, 800), false, false, true});
        // Keeps the window off the screen's corner, so that the left and top edges have room to
        // move outwards.
        window.move(200, 100);
        qwm.show();
    }
    QToolButton* button(const char* name) const { return strip->findChild<QToolButton*>(QLatin1String(name)); }
    // Finds a grip by the exact set of edges in its property. A corner combines two flags, for
    // example right (4) and bottom (8) as 12, so asking for the right edge does not return a
    // corner. Gives null if no grip matches.
    QWidget* grip(Qt::Edges edges) const {
        for (QWidget* g : frame->grips())
            if (g->property("edges").toInt() == int(edges)) return g;
        return nullptr;
    }
};

// Sends one mouse event straight to a widget. A move names no button as its cause but still
// reports the left one as held, which is what makes it a drag; for a release the caller passes no
// held buttons. The global point is worked out from where the widget is at that moment, so it
// shifts if the widget has moved since the press.
void sendMouse(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButtons buttons = Qt::LeftButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(to->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

TEST_F(WindowTest, TheStripKeepsTheHiddenTitleBarsControlsInBothLanguages) {
    FramelessWindow w;
    ASSERT_TRUE(test::waitUntil([&] { return w.button("windowClose")->isVisible(); }));
    const struct {
        const char* language;
        QString minimize, maximize, restore, close;
    } languages[] = {{"en", "Minimize", "Maximize", "Restore", "Close"}, {"zh", "最小化", "最大化", "还原", "关闭"}};
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        useLanguage(l.language);
        // The strip is told of the new language directly, as its tooltips were set in the old one.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w.strip, &change);
        EXPECT_EQ(w.button("windowMinimize")->toolTip(), l.minimize);
        EXPECT_EQ(w.button("windowMaximize")->toolTip(), l.maximize);
        EXPECT_EQ(w.button("windowClose")->toolTip(), l.close);
        // Maximising swaps the button's tooltip to the restore text. The double click further down
        // undoes it, so the next language starts from a normal window again.
        QTest::mouseClick(w.button("windowMaximize"), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return w.window.isMaximized(); }));
        EXPECT_EQ(w.button("windowMaximize")->toolTip(), l.restore);
        // A double click on the strip itself restores, as a title bar's would.
        QTest::mouseDClick(w.strip, Qt::LeftButton, {}, QPoint(20, 15));
        ASSERT_TRUE(test::waitUntil([&] { return !w.window.isMaximized(); }));
        EXPECT_EQ(w.button("windowMaximize")->toolTip(), l.maximize);
    }
    // The controls sit at the right end of the strip, in the usual order.
    const int right = w.strip->width();
    // A rectangle's right() is its last pixel, one less than the width: 399 in a strip 400 wide.
    // The wait gives the layout time to settle after the window was restored.
    EXPECT_TRUE(test::waitUntil([&] { return w.button("windowClose")->geometry().right() == right - 1; }))
        << w.button("windowClose")->geometry().right();
    EXPECT_LT(w.button("windowMaximize")->x(), w.button("windowClose")->x());
    EXPECT_LT(w.button("windowMinimize")->x(), w.button("windowMaximize")->x());

    // Dragging the strip moves the window (here the desktop leaves the move to the strip); a
    // shake below the drag distance does not.
    const QPoint before = wm->pos;
    sendMouse(w.strip, QEvent::MouseButtonPress, QPoint(20, 15));
    // One pixel is less than the distance Qt asks for before a press becomes a drag, so the
    // position must not change yet.
    sendMouse(w.strip, QEvent::MouseMove, QPoint(21, 15));
    EXPECT_EQ(wm->pos, before);
    sendMouse(w.strip, QEvent::MouseMove, QPoint(70, 45));
    sendMouse(w.strip, QEvent::MouseMove, QPoint(90, 55));
    sendMouse(w.strip, QEvent::MouseButtonRelease, QPoint(90, 55), Qt::NoButton);
    // The move is measured from the press, not from where the drag was recognised: (90, 55) less
    // (20, 15) is (70, 40). The real window stays put because the move goes to the fake, so local
    // points keep their meaning during the drag.
    EXPECT_EQ(wm->pos, before + QPoint(70, 40));

    QTest::mouseClick(w.button("windowMinimize"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return w.window.isMinimized(); }));
    w.window.showNormal();
    QTest::mouseClick(w.button("windowClose"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !w.window.isVisible(); }));

    // A window with its own title bar has the controls there.
    w.qwm.setTitleBarHidden(false);
    // The window was closed just above, so it has to be shown again before its buttons can be
    // judged.
    w.qwm.show();
    ASSERT_TRUE(test::waitUntil([&] { return w.window.isVisible(); }));
    EXPECT_FALSE(w.button("windowClose")->isVisible());
}

TEST_F(WindowTest, TheFramelessWindowsEdgesAndCornersResizeIt) {
    FramelessWindow w;
    ASSERT_TRUE(test::waitUntil([&] { return w.grip(Qt::RightEdge)->isVisible(); }));
    const QRect start = w.window.geometry();
    ASSERT_EQ(start.size(), QSize(400, 800));
    // Where the grips lie: along each edge and in each corner.
    EXPECT_EQ(w.grip(Qt::RightEdge)->geometry(), QRect(395, 10, 5, 780));
    // Edge grips are 5 pixels thick and stop 10 pixels short of both ends, where the 10 by 10
    // corners sit. So the top one is 400 - 2 * 10 = 380 wide, and the right one starts at 400 - 5
    // = 395.
    EXPECT_EQ(w.grip(Qt::TopEdge)->geometry(), QRect(10, 0, 380, 5));
    EXPECT_EQ(w.grip(Qt::BottomEdge | Qt::LeftEdge)->geometry(), QRect(0, 790, 10, 10));
    EXPECT_EQ(w.grip(Qt::BottomEdge | Qt::RightEdge)->cursor().shape(), Qt::SizeFDiagCursor);

    // An edge follows its own axis only, so the 40 pixels down in the first row change nothing.
    // Pulling a left or top edge moves the origin and keeps the opposite side: (20, 30) on the
    // top-left corner turns 400x800 into 380x770. The last row would give a negative width and
    // stops at 300.
    const struct {
        const char* name;
        Qt::Edges edges;
        QPoint drag;
        QRect expected;
    } drags[] = {
        {"right edge wider", Qt::RightEdge, {60, 40}, start.adjusted(0, 0, 60, 0)},
        {"bottom-right corner", Qt::BottomEdge | Qt::RightEdge, {30, 50}, start.adjusted(0, 0, 30, 50)},
        {"left edge keeps the right one", Qt::LeftEdge, {-50, 0}, start.adjusted(-50, 0, 0, 0)},
        {"top-left corner", Qt::TopEdge | Qt::LeftEdge, {20, 30}, start.adjusted(20, 30, 0, 0)},
        {"never below the minimum size", Qt::RightEdge, {-1000, 0}, QRect(start.topLeft(), QSize(300, 800))},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        w.window.setGeometry(start);
        // The grips are laid out again after the window is reset. Pressing before that would start
        // the drag from the place the previous row left them.
        ASSERT_TRUE(test::waitUntil(
            [&] { return w.window.geometry() == start && w.grip(Qt::RightEdge)->x() == start.width() - 5; }));
        QWidget* grip = w.grip(d.edges);
        sendMouse(grip, QEvent::MouseButtonPress, QPoint(2, 2));
        sendMouse(grip, QEvent::MouseMove, QPoint(2, 2) + d.drag);
        // If the grip has moved along with its edge, this same local point is further off on the
        // screen. The expected sizes come from the move alone, so a release must not resize again.
        sendMouse(grip, QEvent::MouseButtonRelease, QPoint(2, 2) + d.drag, Qt::NoButton);
        EXPECT_TRUE(test::waitUntil([&] { return w.window.geometry() == d.expected; }))
            << w.window.geometry().x() << "," << w.window.geometry().y() << " " << w.window.geometry().width() << "x"
            << w.window.geometry().height();
        EXPECT_TRUE(test::waitUntil([&] { return w.grip(Qt::RightEdge)->x() == w.root->width() - 5; }))
            << "the grips follow the new size";
    }

    // A maximised window has no border to pull.
    w.window.showMaximized();
    ASSERT_TRUE(test::waitUntil([&] { return w.window.isMaximized(); }));
    EXPECT_FALSE(w.grip(Qt::RightEdge)->isVisible());
}

TEST_F(WindowTest, ThemeHistoryKeepsThreeCustomColoursNewestFirst) {
    PreferenceValueStore& theme = env->stores().preferences();
    EXPECT_EQ(theme.getThemeColor().rgba(), 0xFFD4AF37u);
    theme.addHistoryColor(QColor::fromRgba(0xFF6750A4));
    EXPECT_TRUE(theme.getHistoryColors().isEmpty()) << "preset colours stay out";
    // Adding a known colour again moves it to the front instead of listing it twice: 1, 2, 1
    // leaves 1 before 2.
    for (quint32 c : {0xFF000001u, 0xFF000002u, 0xFF000001u}) theme.addHistoryColor(QColor::fromRgba(c));
    // Colours are stored as decimal text of the full ARGB number, so 0xFF000001 becomes
    // 4278190081.
    EXPECT_EQ(env->preferences().getStringList("history_colors"), (QStringList{"4278190081", "4278190082"}));
    theme.addHistoryColor(QColor::fromRgba(0xFF000003u));
    theme.addHistoryColor(QColor::fromRgba(0xFF000004u));
    QList<quint32> got;
    for (const QColor& c : theme.getHistoryColors()) got << c.rgba();
    // Adding 3 gives 3, 1, 2. Adding 4 then pushes out the oldest, 2, and leaves 4, 3, 1.
    EXPECT_EQ(got, (QList<quint32>{0xFF000004u, 0xFF000003u, 0xFF000001u}));

    // The spy is connected before both calls, so the count of one covers saving and notifying
    // together.
    QSignalSpy spy(&ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged);
    theme.saveThemeColor(QColor::fromRgba(0xFF6750A4));
    ThemeService::notifyThemeColorChanged(theme.getThemeColor());
    // With full alpha the number is above the range of a signed 32-bit integer, so it is compared
    // as a positive 64-bit one.
    EXPECT_EQ(env->preferences().getInt("theme_color"), qint64(0xFF6750A4));
    ASSERT_EQ(spy.count(), 1);
}

TEST_F(WindowTest, DarkSchemeFollowsTheSeed) {
    for (quint32 seed : {0xFFD4AF37u, 0xFF6750A4u, 0xFF16A34Au}) {
        SCOPED_TRACE(seed);
        const ColorScheme s = ColorScheme::darkFromSeed(QColor::fromRgba(seed));
        double seedHue, seedChroma, primaryHue, primaryChroma;
        TonalPalette::hueAndChroma(QColor::fromRgba(seed), &seedHue, &seedChroma);
        TonalPalette::hueAndChroma(s.primary, &primaryHue, &primaryChroma);
        // Hue is an angle, so the difference is taken around the circle: 359 and 2 degrees are 3
        // apart, not 357.
        const double diff = std::fabs(std::remainder(seedHue - primaryHue, 360.0));
        EXPECT_LT(diff, 12.0) << "primary keeps the seed's hue";
        // The lightness of these roles is fixed whatever the seed: 80 for primary, 6 for the
        // surface and 90 for text on it. The tolerance of 1.5 leaves room for rounding to 8-bit
        // channels.
        EXPECT_NEAR(TonalPalette::lightnessOf(s.primary), 80, 1.5);
        EXPECT_NEAR(TonalPalette::lightnessOf(s.surface), 6, 1.5);
        EXPECT_NEAR(TonalPalette::lightnessOf(s.onSurface), 90, 1.5);
        EXPECT_GT(TonalPalette::lightnessOf(s.onPrimaryContainer) - TonalPalette::lightnessOf(s.primaryContainer), 50);
    }
    const QString sheet = AppTheme::styleSheet(ColorScheme::darkFromSeed(QColor::fromRgba(0xFFD4AF37)));
    EXPECT_FALSE(sheet.contains('@')) << "every colour role was filled in";
}

// Style sheets and rich texts read a colour with its alpha as CSS writes it, and the style's parser
// reads it back as the same colour.
TEST(ThemeColours, CssRgbaWritesEveryChannel) {
    // Alpha is written from 0 to 255 like the other channels, so about half transparent is 128 and
    // not 0.5. The rows cover both ends and a value between.
    const struct {
        QColor colour;
        const char* css;
    } rows[] = {{QColor(0, 0, 0, 0), "rgba(0,0,0,0)"},
                {QColor(255, 255, 255), "rgba(255,255,255,255)"},
                {QColor(12, 200, 7, 128), "rgba(12,200,7,128)"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.css);
        EXPECT_EQ(AppTheme::cssRgba(row.colour), QLatin1String(row.css));
        QWidget w;
        w.setStyleSheet(QStringLiteral("QWidget { background: %1; }").arg(AppTheme::cssRgba(row.colour)));
        // A style sheet takes effect when the widget is polished, which normally happens on
        // showing. This widget is never shown, so polishing is forced before its palette is read.
        w.ensurePolished();
        EXPECT_EQ(w.palette().color(QPalette::Window).rgba(), row.colour.rgba());
    }
}

// A check box and a radio button on a themed page, with where each draws its indicator.
struct IndicatorPage {
    QWidget window;
    // Pairs a button with the style element for its indicator, so that one loop can measure both
    // kinds.
    struct Button {
        QAbstractButton* button;
        QStyle::SubElement indicator;
    };
    std::vector<Button> buttons;
    IndicatorPage() {
        // The theme is applied before the buttons exist, so they are styled with it from the
        // start.
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        window.setObjectName(QStringLiteral("appPage"));
        auto* box = new QCheckBox(QStringLiteral("Keep"), &window);
        auto* radio = new QRadioButton(QStringLiteral("One"), &window);
        // Placed below the check box, as both would otherwise lie at the page's origin and cover
        // each other.
        radio->move(0, 40);
        window.resize(200, 80);
        window.show();
        buttons = {{box, QStyle::SE_CheckBoxIndicator}, {radio, QStyle::SE_RadioButtonIndicator}};
    }
    // The indicator's place inside its button.
    static QRect indicatorOf(const Button& b) {
        // The option carries the button's state and size, from which the style works out the
        // place. The result is relative to the button, so a picture of the whole page needs the
        // button's position added.
        QStyleOptionButton option;
        option.initFrom(b.button);
        return b.button->style()->subElementRect(b.indicator, &option, b.button);
    }
};

// A checked box shows a tick and a checked radio button a dot over the primary fill: the centre of
// the indicator is not the fill alone.
TEST(ThemeMarks, CheckedIndicatorsDrawTheirMark) {
    IndicatorPage page;
    const QColor primary = AppTheme::scheme().primary;
    for (const auto& row : page.buttons) {
        SCOPED_TRACE(row.button->metaObject()->className());
        row.button->setChecked(true);
        const QRect indicator = IndicatorPage::indicatorOf(row);
        const QImage picture = row.button->grab().toImage();
        // Rectangles are in logical pixels but the picture is in device pixels. At a ratio of 2,
        // logical x = 5 is read at 10.
        const qreal ratio = picture.devicePixelRatio();
        // The inner half of the indicator: the fill's colour everywhere but where the mark is.
        const QRect inner = indicator.adjusted(indicator.width() / 4, indicator.height() / 4, -indicator.width() / 4,
                                               -indicator.height() / 4);
        // Cutting a quarter off each side keeps the outline and the page out of the count: of a 16
        // pixel indicator the middle 8 remain.
        int marked = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x) {
                const QColor c = picture.pixelColor(int(x * ratio), int(y * ratio));
                // The three channel differences are added, giving 0 to 765. The threshold of 120
                // passes over slight shade differences in the fill and counts pixels that clearly
                // belong to the mark.
                const int distance = std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                                     std::abs(c.blue() - primary.blue());
                if (distance > 120) ++marked;
            }
        EXPECT_GE(marked, 3) << "no mark inside the checked indicator";
    }
}

// An unchecked box and radio button are drawn with an outline that stands out from the dark page,
// not as a dark square on a dark page.
TEST(ThemeMarks, UncheckedIndicatorsAreVisibleOnTheDarkPage) {
    IndicatorPage page;
    const QColor surface = AppTheme::scheme().surface;
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by
    // how bright it looks to the eye.
    const auto luminance = [](const QColor& k) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(k.redF()) + 0.7152 * channel(k.greenF()) + 0.0722 * channel(k.blueF());
    };
    for (const auto& row : page.buttons) {
        SCOPED_TRACE(row.button->metaObject()->className());
        const QRect area = IndicatorPage::indicatorOf(row).translated(row.button->pos());
        const QImage picture = page.window.grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        // Equal colours give a contrast of 1, the lowest possible, so the search starts there.
        double strongest = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const double a = luminance(picture.pixelColor(int(x * ratio), int(y * ratio))), b = luminance(surface);
                // The WCAG contrast ratio, lighter over darker. The strongest pixel counts and not
                // the average, because the outline is thin and the inside of an unchecked box may
                // match the page.
                strongest = std::max(strongest, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
            }
        EXPECT_GE(strongest, 3.0) << "the unchecked outline is lost on the page";
    }
}
