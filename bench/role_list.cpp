// The Roles tab over a library of 10,000 roles (about 5 KB of text and an avatar file each,
// role_library.h), in the application as `vorel` starts it (test::AppWorld: the real preference
// file, the home tabs in a 400×800 window), timed from the person's input to the painted result.
// BM_OpenRoleList: a start, the home screen left to settle (the tabs not shown are built after the
// first frame), then a click on the Roles tab → the first paint of role cards (goal ≤ 100 ms).
// The start's longest turn is printed beside it: a tap during it waits that long.
// BM_SearchKeystroke: in the tab's search field, typing "mar", then deleting it, one key at a time:
// each key → the first paint of the matching cards (goal ≤ 16.7 ms).
// BM_SaveRole: a role opened in the editor by a swipe to the left on its card, its name changed,
// Save clicked: the UI thread's CPU time from the click until the role has reached the preference
// file and its card shows the new name (goal ≤ 16.7 ms; the benchmark's own checks for that taken
// out), and the longest turn in that time (an input or a reply arriving meanwhile waits that long
// behind the write). The list's text and the file are made on worker threads meanwhile.
#include "app_frames.h"
#include "bench_support.h"
#include "core/ui/elided_label.h"
#include "plugins/json_preference_store.h"
#include "roles/role_config.h"
#include "roles/ui/role_card_list.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "role_library.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/app_world.h"
#include "support/store_seeds.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <memory>
#include <vector>

namespace vorel::bench::role_list {

namespace {

using test::AppWorld;

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// The application over a profile holding the library, started, its home screen settled.
struct World {
    std::unique_ptr<AppWorld> app;
    double seedSeconds = 0;
    double longestStartTurnMs = 0;

    World() {
        AppWorld::Options options;
        options.beforeStart = [this](test::TestEnv& env) {
            QElapsedTimer seeding;
            seeding.start();
            const Json roles = writeLibrary(env.documentsPath());
            if (roles.size() != size_t(kLibraryRoles)) qFatal("the library's avatars could not be written");
            test::storeRoles(env.stores().roles(), roles);
            env.preferences().flush();
            seedSeconds = double(seeding.nsecsElapsed()) / 1e9;
        };
        app = std::make_unique<AppWorld>(options);
        if (!app->started()) qFatal("the application did not reach its home screen");
        // The tabs not shown are built one per turn after the first frame, then the chat page is
        // warmed a part per turn: a person's first tap comes after that, or waits behind it.
        MyHomePage* home = app->home();
        runUntil(
            [home] {
                for (int tab = 0; tab < HomeTabs::Count; ++tab)
                    if (!home->tabPage(tab)) return false;
                return true;
            },
            &longestStartTurnMs);
        QElapsedTimer settle;
        settle.start();
        runUntil([&settle] { return settle.elapsed() > 500; }, &longestStartTurnMs);
    }

    [[nodiscard]] RoleListPage* page() const {
        return qobject_cast<RoleListPage*>(app->home()->tabPage(HomeTabs::Roles));
    }
};

// Notes the first paint of a role card of `page` (or of its empty-list text) from now on.
class CardPaintWatch {
public:
    explicit CardPaintWatch(QWidget* page) {
        FrameTimedApplication::instance().paintWatch = [this, page](QWidget* w) {
            if (painted || !w->isVisible()) return;
            const QString name = w->objectName();
            if ((name == QLatin1String("roleCard") || name == QLatin1String("roleListEmpty")) &&
                page->isAncestorOf(w))
                painted = true;
        };
    }
    ~CardPaintWatch() { FrameTimedApplication::instance().paintWatch = nullptr; }
    CardPaintWatch(const CardPaintWatch&) = delete;
    CardPaintWatch& operator=(const CardPaintWatch&) = delete;
    bool painted = false;
};

std::unique_ptr<World>& worldSlot() {
    static std::unique_ptr<World> w;
    return w;
}

World& world() {
    if (!worldSlot()) {
        worldSlot() = std::make_unique<World>();
        std::printf("library of %d roles seeded in %.1f s\n", kLibraryRoles, worldSlot()->seedSeconds);
    }
    return *worldSlot();
}

void BM_OpenRoleList(benchmark::State& state) {
    std::vector<double> runs, startTurns;
    double inputMs = 0, paintMs = 0;
    for (auto _ : state) {
        // Every open is the first of its start: a world of its own.
        worldSlot().reset();
        World& w = world();
        startTurns.push_back(w.longestStartTurnMs);
        QWidget* page = w.page();
        CardPaintWatch watch(page);
        FrameTimedApplication::instance().resetPaintTime();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(w.app->home()->tabButton(HomeTabs::Roles), Qt::LeftButton);
        const double input = msSince(clock);
        if (!runUntil([&watch] { return watch.painted; })) state.SkipWithError("no role card was painted");
        const double ms = msSince(clock);
        state.SetIterationTime(ms / 1e3);
        runs.push_back(ms);
        inputMs += input;
        paintMs += FrameTimedApplication::instance().paintMs();
        if (w.page()->roles().size() != size_t(kLibraryRoles)) state.SkipWithError("not every role is listed");
    }
    const double n = double(std::max<size_t>(1, runs.size()));
    std::printf("open: %.1f ms = the click %.1f + paint %.1f + rest %.1f (means); the start's longest turn %.0f ms\n",
                medianOf(runs), inputMs / n, paintMs / n, medianOf(runs) - inputMs / n - paintMs / n,
                medianOf(startTurns));
    printTableRow(QStringLiteral("role list, 10,000 roles: Roles tab → first paint"), QStringLiteral("≤ 100 ms"), runs,
                  "ms");
    printTableRow(QStringLiteral("role list, 10,000 roles: the start's longest turn (a tap waits behind it)"),
                  QStringLiteral("≤ 100 ms"), startTurns, "ms");
}
VOREL_BENCHMARK(BM_OpenRoleList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The names of the library that hold `needle` (in any case), as the search shows them.
size_t matching(const RoleListPage* page, const QString& needle) {
    return RoleConfig::filterRoles(page->roles(), needle).size();
}

// The ids of the roles whose name holds `needle`, in the list's order.
QStringList matchingIds(const RoleListPage* page, const QString& needle) {
    QStringList ids;
    for (const Json& role : RoleConfig::filterRoles(page->roles(), needle)) ids << jsonText(role, "id");
    return ids;
}

// The ids of the rows the page's card list holds now.
QStringList shownIds(const RoleListPage* page) {
    QStringList ids;
    if (auto* list = page->findChild<RoleCardList*>()) {
        if (!list->isVisible()) return ids;
        for (int row = 0; row < list->rowCount(); ++row) ids << list->rowKey(row);
    }
    return ids;
}

void BM_SearchKeystroke(benchmark::State& state) {
    World& w = world();
    RoleListPage* page = qobject_cast<RoleListPage*>(w.app->showTab(HomeTabs::Roles));
    if (!page) {
        state.SkipWithError("no Roles tab");
        return;
    }
    AppWorld::click(page->findChild<QToolButton*>(QStringLiteral("roleSearchButton")));
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("roleSearchField"));
    runUntil([field] { return field->isVisible() && field->hasFocus(); });
    const std::vector<std::pair<Qt::Key, QString>> keys = {{Qt::Key_M, "m"},         {Qt::Key_A, "ma"},
                                                           {Qt::Key_R, "mar"},       {Qt::Key_Backspace, "ma"},
                                                           {Qt::Key_Backspace, "m"}, {Qt::Key_Backspace, ""}};
    std::vector<double> runs;
    double inputMs = 0, paintMs = 0;
    size_t step = 0;
    int unpainted = 0;
    auto* list = page->findChild<RoleCardList*>();
    for (auto _ : state) {
        const auto& [key, text] = keys[step++ % keys.size()];
        CardPaintWatch watch(page);
        FrameTimedApplication::instance().resetPaintTime();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(field, key, Qt::NoModifier);
        const double input = msSince(clock);
        // Everything the key set off has run and what it changed is painted: the cards placed,
        // then every paint asked for by then delivered (the cards in sight may stay the same, as
        // when a pinned match keeps the top, and then only the field paints).
        PostedEventsDrained drained;
        const bool done = runUntil([&] {
            if (list->isLayoutPending()) {
                drained.start();
                return false;
            }
            if (!drained.started()) drained.start();
            return drained.reached();
        });
        if (!done) {
            state.SkipWithError("no card was painted after a key");
            break;
        }
        const double ms = msSince(clock);
        state.SetIterationTime(ms / 1e3);
        runs.push_back(ms);
        inputMs += input;
        paintMs += FrameTimedApplication::instance().paintMs();
        state.PauseTiming();
        if (!watch.painted) ++unpainted;
        if (field->text() != text) {
            std::printf("the field holds \"%s\", not \"%s\"\n", qPrintable(field->text()), qPrintable(text));
            state.SkipWithError("the search field holds other text");
            break;
        }
        if (shownIds(page) != matchingIds(page, text)) {
            state.SkipWithError("the search shows other roles");
            break;
        }
        state.ResumeTiming();
    }
    const double n = double(std::max<size_t>(1, runs.size()));
    std::printf("keystroke: %.2f ms = the key %.2f + paint %.2f + rest %.2f (means); \"mar\" matches %zu roles; "
                "%d of %zu keys changed nothing in sight\n",
                medianOf(runs), inputMs / n, paintMs / n, medianOf(runs) - inputMs / n - paintMs / n,
                matching(page, QStringLiteral("mar")), unpainted, runs.size());
    printTableRow(QStringLiteral("role list, 10,000 roles: a keystroke in its search → painted"),
                  QStringLiteral("≤ 16.7 ms"), runs, "ms");
    AppWorld::click(page->findChild<QToolButton*>(QStringLiteral("roleSearchClose")));
}
VOREL_BENCHMARK(BM_SearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Opens the editor on the first card shown, as a person does: a drag of the card to the left.
RoleConfigDialog* openEditorOnFirstCard(RoleListPage* page, QString* roleId) {
    QWidget* card = nullptr;
    for (QWidget* c : page->findChildren<QWidget*>(QStringLiteral("roleCard")))
        if (c->isVisible() && (!card || c->mapTo(page, QPoint()).y() < card->mapTo(page, QPoint()).y())) card = c;
    if (!card) return nullptr;
    *roleId = card->property("roleId").toString();
    const QPoint from = card->rect().center();
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, from);
    for (int dx = 20; dx <= 160; dx += 20) QTest::mouseMove(card, from - QPoint(dx, 0));
    QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, from - QPoint(160, 0));
    RoleConfigDialog* editor = nullptr;
    runUntil([&editor] { return (editor = AppWorld::visibleWindow<RoleConfigDialog>()) != nullptr; });
    return editor;
}

// The name shown on the card of `roleId`, while it is built.
QString cardName(RoleListPage* page, const QString& roleId) {
    for (QWidget* c : page->findChildren<QWidget*>(QStringLiteral("roleCard")))
        if (c->property("roleId").toString() == roleId)
            if (auto* name = c->findChild<ElidedLabel*>(QStringLiteral("roleCardName"))) return name->text();
    return {};
}

void BM_SaveRole(benchmark::State& state) {
    World& w = world();
    RoleListPage* page = qobject_cast<RoleListPage*>(w.app->showTab(HomeTabs::Roles));
    if (!page) {
        state.SkipWithError("no Roles tab");
        return;
    }
    JsonPreferenceStore& file = w.app->env().preferences();
    std::vector<double> cpu, longest, walls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QString id;
        RoleConfigDialog* editor = openEditorOnFirstCard(page, &id);
        if (!editor) {
            state.SkipWithError("the editor did not open");
            break;
        }
        const std::optional<Json> before = w.app->stores().roles().getRoleConfig(id);
        auto* name = editor->findChild<QLineEdit*>(QStringLiteral("roleName"));
        const QString newName = jsonText(*before, "name").section(u'~', 0, 0) + QStringLiteral("~%1").arg(++round);
        name->selectAll();
        QTest::keyClicks(name, newName);
        runUntil([] { return true; });
        const int writes = file.writeCount();
        CardPaintWatch watch(page);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuMs();
        double turn = 0, checking = 0;
        AppWorld::click(editor->findChild<QPushButton*>(QStringLiteral("roleSave")));
        double clickMs = threadCpuMs() - cpuBefore;
        const bool saved = runUntil(
            [&] {
                return !AppWorld::visibleWindow<RoleConfigDialog>() && file.writeCount() > writes &&
                       cardName(page, id) == newName && watch.painted;
            },
            &turn, 60000, &checking);
        // The benchmark's own looking for the result is not the application's work.
        const double used = threadCpuMs() - cpuBefore - checking;
        state.SetIterationTime(used / 1e3);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the role never reached the file and its card");
        cpu.push_back(used);
        longest.push_back(std::max(turn, clickMs));
        walls.push_back(msSince(clock));
        // What was saved is the role as it was, with its new name.
        Json expected = *before;
        expected["name"] = newName.toStdString();
        if (w.app->stores().roles().getRoleConfig(id) != std::optional<Json>(expected))
            state.SkipWithError("the stored role differs from the one saved");
        state.ResumeTiming();
    }
    std::printf("save: %.2f ms of the UI thread's CPU, the longest turn %.2f ms; click → in the file and painted %.0f ms "
                "(medians)\n",
                medianOf(cpu), medianOf(longest), medianOf(walls));
    printTableRow(QStringLiteral("role list, 10,000 roles: saving one role, UI-thread time"), QStringLiteral("≤ 16.7 ms"),
                  cpu, "ms");
    printTableRow(QStringLiteral("role list, 10,000 roles: saving one role, the longest turn meanwhile"),
                  QStringLiteral("≤ 16.7 ms"), longest, "ms");
}
VOREL_BENCHMARK(BM_SaveRole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FrameTimedApplication app(argc, argv);
    const int rc = runBenchmarks(argc, argv);
    // The world goes before the application does (its stores answer through the event loop).
    worldSlot().reset();
    return rc;
}

}  // namespace vorel::bench::role_list
