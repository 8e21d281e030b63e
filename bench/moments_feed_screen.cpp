// The moments feed screen with 5,000 stored moments: mixed Markdown texts, 0 to 9 pictures of
// 1080 x 720 (already in the picture cache), 0 to 10 comments, a few likes, the role's avatar a
// 512 x 512 file. The window is 480 x 860.
// BM_OpenToFirstFrame: from the person opening the feed (the page made, its first page read from
// the store) to the first drawn frame with the moments placed (target: under 100 ms).
// BM_LoadMoreToFrame: the person at the end of the loaded feed presses "load more", to the drawn
// frame with the new moments placed below, page after page up to all 5,000; its time must not grow
// with what is loaded (the first pages and the last pages are printed apart).
// BM_FirstFrame: from the list of every moment arriving at the page to its first drawn frame.
// BM_ScrollOneViewport: scrolling down by one viewport, the rows coming into sight included, then
// drawing the frame (target: under 8 ms); the rows out of sight are built afterwards while idle
// (ahead_ms, in turns of at most a few milliseconds); the rows built never reach beyond one
// viewport around the visible part (checked on every step).
// BM_RowParts: the cost of each part of a row.
#include "bench_support.h"
#include "core/ui/avatar_widget.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/ui/app_theme.h"
#include "core/ui/web_picture_loader.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "moments/moments_page_controller.h"
#include "moments/moments_services.h"
#include "moments/ui/character_moments_page.h"
#include "moments/ui/moment_image_grid.h"
#include "moments/ui/moment_row_widget.h"
#include "moments/ui/moments_feed_list.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <vector>

namespace vorel::bench::moments_feed_screen {

namespace {

constexpr int kMoments = 5000;
constexpr int kPictures = 40;  // distinct pictures, used again and again

// The hue moves by 37 degrees per picture, and as 37 and 360 share no factor the 40 pictures get
// 40 different hues: n = 10 gives 370 % 360 = 10. The lower third is filled with a hue 40 degrees
// further on. The painter is ended before the image is saved, so that all drawing is in it.
QByteArray jpegOf(int n) {
    QImage image(1080, 720, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 140, 200));
    QPainter p(&image);
    p.fillRect(QRect(0, 480, 1080, 240), QColor::fromHsv((n * 37 + 40) % 360, 160, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// seed() picks a text with i % 5, so that number must follow the length of this array. The last
// and longest entry is also the text BM_RowParts measures, and changing it shifts those figures.
const char* const kTexts[] = {
    "Morning walk by the river.",
    "Baked **cinnamon rolls** today, the whole street smells sweet. Who wants one?",
    "A long day at the shop.\n\n- flour\n- butter\n- a *lot* of patience\n\nTomorrow will be better.",
    "Found an old photo of us at the fair. `2019` was a good year, wasn't it? I still have the ticket.",
    "Rain again. Tea, a book and the sound of the oven. Some days ask for nothing more than that, and I am "
    "happy to give them exactly that: nothing more, nothing less, just warmth.",
};

// Everything the benchmarks share: the database, a local picture server, the services and the
// role. The server has to stay up as long as the World does, because the seeded picture addresses
// point at it.
struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    test::LoopbackHttpServer server;
    std::unique_ptr<MomentsServices> services;
    QList<QByteArray> pictures;
    Json role;

    // The order matters: the paths are set up before anything is cached, the pictures exist before
    // the server is asked for them, and the moments are stored before the role's pages are loaded.
    World() {
        QCoro::waitFor(PathUtils::init());
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        for (int i = 0; i < kPictures; ++i) pictures << jpegOf(i);
        server.setHandler([this](const test::LoopbackHttpServer::Request& request) {
            // Turns the path back into a picture number: "/p/12.jpg" loses its first three
            // characters, "12.jpg" is cut at the dot, and 12 selects the picture. A path without a
            // number there gives 0, since toInt answers 0 on failure.
            const int n = request.path().mid(3).section(u'.', 0, 0).toInt();
            test::LoopbackHttpServer::Response r;
            r.body = pictures.value(n % kPictures);
            r.headers = {{"Content-Type", "image/jpeg"}};
            return r;
        });
        services = std::make_unique<MomentsServices>(env->chat());
        const QString avatar = env->documentsPath() + QStringLiteral("/avatar.png");
        QImage face(512, 512, QImage::Format_RGB32);
        face.fill(QColor(0xd4, 0xaf, 0x37));
        face.save(avatar);
        role = {{"id", "r1"}, {"name", "Ann"}, {"avatar", toStd(avatar)}};
        seed();
        // The pictures are in the cache already, as after the feed was seen once.
        WebPictureLoader::Options options;
        options.trustedOrigins << QUrl(server.url());
        // The size limit comes from the grid's own constant, so the warm-up follows if the grid's
        // decoding size is changed.
        options.maxSide = MomentImageGrid::kDecodedSide;
        for (int i = 0; i < kPictures; ++i) {
            const QImage image =
                QCoro::waitFor(WebPictureLoader::load(server.url(QStringLiteral("/p/%1.jpg").arg(i)), options));
            // A picture that failed to load would leave the benchmarks measuring fetches or empty
            // tiles, so the whole program stops here instead of printing misleading times.
            if (image.isNull()) qFatal("picture %d did not load", i);
        }
        loadAllPages();
    }

    // The role's manager holds every moment, as after paging to the end (a closed feed releases it).
    void loadAllPages() {
        // Pages are read until hasMore turns false, so the cost grows with kMoments; callers run
        // this outside their measured time.
        auto manager = services->managers().instance(QStringLiteral("r1"));
        (void)QCoro::waitFor(manager->refreshMoments());
        while (manager->hasMore()) (void)QCoro::waitFor(manager->loadMoreMoments());
    }

    // Stores the moments with their pictures, likes and comments in one transaction. The base
    // address is captured by value, so the job handed to the database does not depend on this
    // function's local variables.
    void seed() {
        const QString base = server.url(QStringLiteral("/p/"));
        auto job = [base](DbHandle& db) {
            for (int i = 0; i < kMoments; ++i) {
                const std::string id = "r1_" + std::to_string(i);
                // Time runs backwards here: moment 0 gets the newest stamp, 5,000 × 60 = 300,000
                // seconds, and moment 4,999 the oldest, 60.
                const std::string at = bench::timestampAt(kMoments * 60 - i * 60);
                db.run("INSERT INTO moments VALUES (?, 'r1', 'Ann', '', ?, ?, ?, ?, NULL)",
                       {id, kTexts[i % 5], at, at, at});
                // Moment 13 gets 13 % 10 = 3 pictures, numbers 13, 14 and 15. At most nine follow
                // one another, fewer than the 40 that exist, so no moment shows the same picture
                // twice.
                for (int k = 0; k < i % 10; ++k)
                    db.run(
                        "INSERT INTO moment_images (moment_id, image_url, image_order, created_at) "
                        "VALUES (?, ?, ?, ?)",
                        {id, toStd(base) + std::to_string((i + k) % kPictures) + ".jpg", std::to_string(k), at});
                if (i % 3 == 0)
                    db.run("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES (?, 'ME', ?)", {id, at});
                // As 7 and 11 share no factor, the count runs through all values from 0 to 10 in a
                // scattered order: moment 1 has 7 comments, moment 2 has 3 and moment 11 none.
                // Neighbouring rows thus differ in height.
                for (int c = 0; c < (i * 7) % 11; ++c)
                    db.run(
                        "INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                        {id, c % 2 ? "Ann" : "ME", "A comment that says something kind " + std::to_string(c), at});
            }
        };
        QCoro::waitFor(env->stores().database().transaction(std::move(job)));
    }

    // The page becomes a child of the window and takes its size, so the window must be sized
    // first. Callers delete the page themselves before they open the next one, and wait on its
    // controller for the moments to arrive.
    CharacterMomentsPage* open(QWidget* window) {
        CharacterMomentsPage::Wiring wiring;
        wiring.trustedPictureOrigins << QUrl(server.url());
        auto* page = new CharacterMomentsPage(*services, role, {}, wiring, window);
        page->resize(window->size());
        page->show();
        return page;
    }
};

World& world() {
    static World w;
    return w;
}

// Draws the widget with its children into an image in memory, so the time does not depend on a
// display. The image is kept between calls and made anew only when the size changes; otherwise
// each frame would also pay for an allocation.
void drawFrame(QWidget* view) {
    static QImage frame;
    if (frame.size() != view->size()) frame = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&frame);
    view->render(&p);
}

void BM_FirstFrame(benchmark::State& state) {
    World& w = world();
    QWidget window;
    window.resize(480, 860);
    window.show();
    for (auto _ : state) {
        // Repeated for every turn because closing the page releases the role's manager; without it
        // the page would start from a short list and the count check below would fail.
        w.loadAllPages();
        CharacterMomentsPage* page = w.open(&window);
        QElapsedTimer clock;
        // The clock starts at the first change of the list, and the isValid test keeps later
        // signals from restarting it. The connection is tied to the controller, so it goes away
        // with the page before the clock leaves scope.
        QObject::connect(&page->controller(), &MomentsPageController::momentsChanged, &page->controller(), [&clock] {
            if (!clock.isValid()) clock.start();
        });
        if (!bench::spinUntil([page] { return !page->controller().isLoading(); })) state.SkipWithError("no load");
        // The rows are laid out explicitly, so that the frame drawn next has the moments in place
        // and the cost of placing them is inside the measured time.
        page->feed()->layoutRows();
        drawFrame(page->feed()->viewport());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (page->controller().moments().size() != size_t(kMoments)) state.SkipWithError("not all moments loaded");
        delete page;
        // Widgets given to deleteLater are destroyed now, outside the measured time, so they
        // neither pile up nor burden the next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
VOREL_BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// Unlike BM_FirstFrame, this starts the clock before the page is made and with no manager held, so
// building the page and reading the first page from the store both count.
void BM_OpenToFirstFrame(benchmark::State& state) {
    World& w = world();
    QWidget window;
    window.resize(480, 860);
    window.show();
    std::vector<double> runs;
    for (auto _ : state) {
        // As after a start of the application: no manager holds the role's moments yet.
        w.services->managers().releaseInstance(QStringLiteral("r1"));
        QElapsedTimer clock;
        clock.start();
        CharacterMomentsPage* page = w.open(&window);
        // Both conditions are needed: a controller that has not begun to load is not loading
        // either, and only a filled list shows that the first page has come.
        const bool loaded = bench::spinUntil(
            [page] { return !page->controller().isLoading() && !page->controller().moments().empty(); });
        const double loadedMs = msSince(clock);
        page->feed()->layoutRows();
        drawFrame(page->feed()->viewport());
        const double ms = msSince(clock);
        if (!loaded) state.SkipWithError("the feed never loaded");
        state.SetIterationTime(ms / 1e3);
        // The counter is overwritten each turn and so shows the last one; the table row printed at
        // the end is made from all the runs.
        state.counters["loaded_ms"] = loadedMs;
        runs.push_back(ms);
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::printTableRow(QStringLiteral("moments feed, 5,000 moments: open → first frame"), QStringLiteral("< 100 ms"),
                         runs, "ms");
}
VOREL_BENCHMARK(BM_OpenToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One turn pages through the whole feed from a released manager; at 20 moments a page that is 249
// presses after the first page. Each press is timed by itself, so the early ones can be compared
// with the late ones.
void BM_LoadMoreToFrame(benchmark::State& state) {
    World& w = world();
    QWidget window;
    window.resize(480, 860);
    window.show();
    std::vector<double> firstPages;
    std::vector<double> lastPages;
    for (auto _ : state) {
        w.services->managers().releaseInstance(QStringLiteral("r1"));
        CharacterMomentsPage* page = w.open(&window);
        MomentsPageController& controller = page->controller();
        if (!bench::spinUntil([&] { return !controller.isLoading() && !controller.moments().empty(); })) {
            state.SkipWithError("the feed never loaded");
            break;
        }
        MomentsFeedList* feed = page->feed();
        std::vector<double> pages;
        while (controller.hasMore()) {
            // The person scrolled to the end of what is loaded, where the button is.
            feed->layoutRows();
            // The scroll position is set only after the layout, which decides how far the bar can
            // go. Waiting for the rows built ahead and drawing once, all before the clock starts,
            // leaves only the work of the new page to be timed.
            feed->verticalScrollBar()->setValue(feed->verticalScrollBar()->maximum());
            bench::spinUntil([feed] { return !feed->isBuildingAhead(); });
            drawFrame(feed->viewport());
            const size_t before = controller.moments().size();
            QElapsedTimer clock;
            clock.start();
            page->loadMoreMoments();
            // A longer list is the sign that the page has arrived. On failure the break leaves
            // only the inner loop, so the checks and the clean-up below still run.
            if (!bench::spinUntil([&] { return controller.moments().size() > before; })) {
                state.SkipWithError("a page never came");
                break;
            }
            feed->layoutRows();
            drawFrame(feed->viewport());
            pages.push_back(msSince(clock));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (controller.moments().size() != size_t(kMoments)) state.SkipWithError("not every moment was loaded");
        // Caps the band at the number of pages measured, which keeps the iterators in range: 249
        // pages give 0 to 9 and 239 to 248, and no pages give two empty bands.
        const size_t band = std::min<size_t>(10, pages.size());
        firstPages.insert(firstPages.end(), pages.begin(), pages.begin() + std::ptrdiff_t(band));
        lastPages.insert(lastPages.end(), pages.end() - std::ptrdiff_t(band), pages.end());
        double sum = 0;
        for (double ms : pages) sum += ms;
        // Reports the mean of one press in seconds: 249 presses of 498 ms together give 0.002. The
        // lower bound of 1 avoids a division by zero when no page was measured.
        state.SetIterationTime(sum / 1e3 / double(std::max<size_t>(1, pages.size())));
        state.counters["pages"] = double(pages.size());
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::printTableRow(QStringLiteral("moments feed, each \"load more\" → frame, the first 10 pages"),
                         QStringLiteral("flat"), firstPages, "ms");
    bench::printTableRow(QStringLiteral("moments feed, each \"load more\" → frame, the last 10 pages (5,000 loaded)"),
                         QStringLiteral("flat"), lastPages, "ms");
}
VOREL_BENCHMARK(BM_LoadMoreToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The page is opened with every moment loaded, then laid out, built ahead and drawn once before
// the loop, so the first measured step does not carry the cost of opening.
void BM_ScrollOneViewport(benchmark::State& state) {
    World& w = world();
    QWidget window;
    window.resize(480, 860);
    window.show();
    w.loadAllPages();
    CharacterMomentsPage* page = w.open(&window);
    bench::spinUntil([page] { return !page->controller().isLoading(); });
    MomentsFeedList* feed = page->feed();
    feed->layoutRows();
    bench::spinUntil([feed] { return !feed->isBuildingAhead(); });
    drawFrame(feed->viewport());
    QScrollBar* bar = feed->verticalScrollBar();
    const int step = feed->viewport()->height();
    int maxBuilt = 0;
    qint64 layoutNs = 0;
    qint64 paintNs = 0;
    qint64 aheadNs = 0;
    for (auto _ : state) {
        // When no full step is left the feed goes back to the top with the timing paused, so the
        // long jump is not counted as a scroll step.
        if (bar->value() + step > bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            state.ResumeTiming();
        }
        QElapsedTimer phase;
        phase.start();
        // Moving the bar and drawing are clocked separately inside the measured time, which gives
        // rows_ms and draw_ms. Building ahead is clocked too, but while the benchmark is paused,
        // so ahead_ms is not part of the reported time.
        bar->setValue(bar->value() + step);
        layoutNs += phase.nsecsElapsed();
        phase.restart();
        drawFrame(feed->viewport());
        paintNs += phase.nsecsElapsed();
        state.PauseTiming();
        // The rows out of sight are built while the person looks at the frame.
        phase.restart();
        bench::spinUntil([feed] { return !feed->isBuildingAhead(); });
        aheadNs += phase.nsecsElapsed();
        const int top = bar->value();
        for (int row : feed->builtRows()) {
            const int rowTop = feed->rowTop(row);
            const QWidget* built = feed->rowWidget(row);
            // With a step of 800 and the view at 1,600, built rows must overlap the span from 800
            // to 3,200: one starting at 3,200 or ending at 800 fails, while one partly inside
            // passes.
            if (rowTop >= top + 2 * step || rowTop + built->height() <= top - step)
                state.SkipWithError("a row is built beyond one viewport around the visible part");
        }
        // Taken after the building ahead has finished, so the rows out of sight are counted as
        // well.
        maxBuilt = std::max(maxBuilt, feed->builtRowCount());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["max_built_rows"] = maxBuilt;
    state.counters["rows_ms"] = double(layoutNs) / 1e6 / double(state.iterations());
    state.counters["draw_ms"] = double(paintNs) / 1e6 / double(state.iterations());
    state.counters["ahead_ms"] = double(aheadNs) / 1e6 / double(state.iterations());
    delete page;
}
VOREL_BENCHMARK(BM_ScrollOneViewport)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

namespace {

// One part of a row built, drawn and dropped: 0 the text, 1 the avatar, 2 nine cached pictures,
// 3 a whole row with likes and two comments.
void BM_RowParts(benchmark::State& state) {
    World& w = world();
    QWidget host;
    host.resize(480, 860);
    host.show();
    const int part = int(state.range(0));
    // The moment has no pictures, so part 3 measures a row of text, avatar, likes and comments;
    // the cost of pictures shows in part 2 alone.
    const Json moment = {{"id", "x"},
                         {"content", kTexts[4]},
                         {"timestamp", "2025-03-01T10:00:00"},
                         {"images", Json::array()},
                         {"likes", Json::array({"ME"})},
                         {"comments", Json::array({{{"user", "ME"}, {"content", "hello there"}},
                                                   {{"user", "Ann"}, {"content", "hi!"}}})}};
    QStringList pics;
    // Nine tiles from only four different pictures, 0 to 3, all of them loaded once when the World
    // was built.
    for (int i = 0; i < 9; ++i) pics << w.server.url(QStringLiteral("/p/%1.jpg").arg(i % 4));
    qint64 buildNs = 0, drawNs = 0, dropNs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QWidget* made = nullptr;
        if (part == 0) {
            // Inside this branch t is the text widget and hides the timer of the same name; after
            // the branch t is the timer again. The size is asked for and thrown away, so that work
            // counts as building and not as drawing.
            auto* t = new MarkdownBubbleText(&host);
            t->setContent(QString::fromUtf8(kTexts[4]));
            t->setMaxTextWidth(390);
            t->flush();
            (void)t->sizeHint();
            made = t;
        } else if (part == 1) {
            made = new AvatarWidget(jsonText(w.role, "avatar"), 40, false, &host);
        } else if (part == 2) {
            WebPictureLoader::Options o;
            auto* g = new MomentImageGrid(pics, o, {}, &host);
            g->setAvailableWidth(392);
            made = g;
        } else {
            MomentRowContext c;
            c.roleAvatar = jsonText(w.role, "avatar");
            // The height is asked for here for the same reason as the text's size hint: whatever
            // it works out is charged to build_us.
            auto* r = new MomentRowWidget(moment, c, &host);
            r->setRowWidth(480);
            (void)r->heightForWidth(480);
            made = r;
        }
        made->show();
        buildNs += t.nsecsElapsed();
        t.restart();
        // The image is at least 1 × 1, because a widget of size zero would give a null image that
        // cannot be painted on. Creating the image counts as drawing.
        QImage img(made->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        made->render(&p);
        p.end();
        drawNs += t.nsecsElapsed();
        t.restart();
        // Deleted at once and not through deleteLater, so the destruction falls inside drop_us and
        // the host is empty again for the next turn.
        delete made;
        dropNs += t.nsecsElapsed();
    }
    // Nanoseconds summed over all turns become microseconds per turn: 200 turns with 40,000,000 ns
    // in total give 200.
    state.counters["build_us"] = double(buildNs) / 1e3 / double(state.iterations());
    state.counters["draw_us"] = double(drawNs) / 1e3 / double(state.iterations());
    state.counters["drop_us"] = double(dropNs) / 1e3 / double(state.iterations());
}
VOREL_BENCHMARK(BM_RowParts)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->Iterations(200);
}  // namespace

// The platform must be chosen before QApplication is made, which reads it as it starts. A value
// that is already set is kept, so the benchmarks can also be run on a real display.
VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::moments_feed_screen
