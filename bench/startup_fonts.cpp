// Start-up with the user's custom fonts: five font files in the documents folder's custom_fonts,
// one of them a copy of the LXGW WenKai regular face (some 15 MB).
// BM_FontStep: the start-up's font step alone (the files read off the UI thread, registered and
// given their file names as substitutes).
// BM_StartupToHome: from the language services through the font step and the root view to the
// home screen's first painted frame; the target is under one second. BM_StartupToHomeNoFonts is
// the same with an empty folder, for comparison. Application fonts are removed between runs, so
// every run registers its fonts anew.
#include "bench_support.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "plugins/json_preference_store.h"
#include "settings/font_manager_service.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "shell/startup_seams.h"
#include "storage/path_utils.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPaintEvent>
#include <cstdio>

namespace vorel::bench::startup_fonts {

namespace {

const char* const kWenKai = "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf";
const char* const kDejaVu[] = {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"};

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    QString fonts;

    World() {
        QCoro::waitFor(PathUtils::init());
        env->preferences().setBool(QString::fromLatin1(MyHomePage::kPrivacyKey), true);
        fonts = FontManagerService::instance().customFontsPath();
    }
    void fill(bool withFonts) {
        for (const QString& f : QDir(fonts).entryList(QDir::Files)) QFile::remove(fonts + "/" + f);
        if (!withFonts) return;
        QFile::copy(QString::fromLatin1(kWenKai), fonts + "/WenKai_Copy.ttf");
        int i = 0;
        for (const char* f : kDejaVu)
            QFile::copy("/usr/share/fonts/truetype/dejavu/" + QString::fromLatin1(f),
                        fonts + QStringLiteral("/Custom_%1.ttf").arg(++i));
    }
};

World& world() {
    static World w;
    return w;
}

void forgetFonts() {
    QFontDatabase::removeAllApplicationFonts();
    FontManagerService::instance().forgetLoaded();
}

// Counts the paint events the root view receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_FontStep(benchmark::State& state) {
    World& w = world();
    w.fill(true);
    for (auto _ : state) {
        forgetFonts();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(FontManagerService::instance().initialize());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (FontManagerService::instance().getCustomFonts().size() != 5) state.SkipWithError("not every font loaded");
    }
}
VOREL_BENCHMARK(BM_FontStep)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void startupToHome(benchmark::State& state, bool withFonts) {
    World& w = world();
    w.fill(withFonts);
    for (auto _ : state) {
        forgetFonts();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(LocaleService::instance().initialize(QString()));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        QCoro::waitFor(FontManagerService::instance().initialize());
        const double fontsDoneMs = double(clock.nsecsElapsed()) / 1e6;
        auto app = std::make_unique<MyApp>(w.env->context(), QColor(0xFFD4AF37), w.env->seams().floatingLayer);
        PaintCounter counter;
        app->installEventFilter(&counter);
        app->resize(420, 860);
        app->show();
        if (!bench::spinUntil([&] { return counter.paints > 0; }, 10000)) state.SkipWithError("never painted");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["fonts_done_ms"] = fontsDoneMs;
        state.counters["custom_fonts"] = double(FontManagerService::instance().getCustomFonts().size());
        app.reset();
        bench::spinUntil([] { return false; }, 100);
    }
}

void BM_StartupToHome(benchmark::State& state) { startupToHome(state, true); }
void BM_StartupToHomeNoFonts(benchmark::State& state) { startupToHome(state, false); }
VOREL_BENCHMARK(BM_StartupToHome)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
VOREL_BENCHMARK(BM_StartupToHomeNoFonts)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world().env.reset();
    return 0;
}

}  // namespace vorel::bench::startup_fonts
