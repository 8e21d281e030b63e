// The long picture of the share preview: 100 marked messages of some 600 characters each, with the
// header and footer, rendered at three times their size and written to a PNG strip by strip.
// BM_CaptureHundredMessages: the time from the capture to the finished file, with the picture's
// size, the size it would take whole in memory (4 bytes a pixel), the file's size and the rise of
// the process's peak resident memory during the capture (the peak is reset just before it).
#include "bench_support.h"
#include "chat/ui/screenshot_preview_page.h"
#include "core/async.h"
#include "platform/plugin_registry.h"
#include "platform/scrolling_screenshot.h"
#include "plugins/widget_scrolling_screenshot.h"
#include "storage/chat_row_store.h"
#include "storage/db/db_service.h"
#include "storage/db_chat_row_store.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <chrono>

namespace vorel::bench::share_capture {

namespace {

const QString kChat = QStringLiteral("shared-chat");

long peakResidentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Sets the peak resident memory back to the current one (Linux: "5" to clear_refs).
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

void BM_CaptureHundredMessages(benchmark::State& state) {
    test::TestEnv env;
    pluginRegistry().add<ScrollingScreenshot>(std::make_shared<WidgetScrollingScreenshot>());
    QCoro::waitFor(env.stores().chats().saveChatMetaData(
        Json{{"id", toStd(kChat)}, {"title", "Shared"}, {"role", {{"id", "r1"}, {"name", "Storyteller"}}}}));
    Json list = Json::array();
    const std::string paragraph =
        "The lighthouse keeper climbed the spiral stairs again, counting each step aloud as the storm pressed "
        "against the glass. **Ninety-nine**, he said, and the lamp answered with its slow white turn. ";
    for (int i = 0; i < 100; ++i)
        list.push_back({{"role", i % 2 ? "assistant" : "user"},
                        {"content", "#" + std::to_string(i) + " " + paragraph + paragraph + paragraph},
                        {"timestamp", bench::timestampAt(i)}});
    QCoro::waitFor(env.stores().chats().saveChatMessages(kChat, list));

    auto* page = new ScreenshotPreviewPage(env.messages(), env.stores().chats(), env.stores().roles(),
                                           ScreenshotPreviewPage::Args{kChat, std::nullopt, 100, 16, Json::object()});
    page->resize(480, 900);
    page->show();
    if (!bench::spinUntil([page] { return !page->isLoading() && page->displayMessages().size() == 100; })) {
        state.SkipWithError("the page never showed the messages");
        delete page;
        return;
    }
    page->selectAllMessages();
    bench::spinUntil([] { return false; }, 200);
    const QString path = env.temporaryPath() + QStringLiteral("/capture.png");
    for (auto _ : state) {
        resetPeak();
        const long before = peakResidentKiB();
        const auto started = std::chrono::steady_clock::now();
        QString failure = QStringLiteral("unfinished");
        bool done = false;
        fireAndForget([](QCoro::Task<QString> task, QString* out, bool* flag) -> QCoro::Task<void> {
            *out = co_await std::move(task);
            *flag = true;
        }(page->renderRegionTo(path), &failure, &done));
        bench::spinUntil([&done] { return done; }, 120000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!failure.isEmpty()) state.SkipWithError(failure.toStdString().c_str());
        const QSize size = QImageReader(path).size();
        state.counters["width"] = size.width();
        state.counters["height"] = size.height();
        state.counters["whole_MB"] = double(size.width()) * size.height() * 4 / 1048576.0;
        state.counters["file_MB"] = double(QFileInfo(path).size()) / 1048576.0;
        state.counters["peak_rise_MB"] = double(peakResidentKiB() - before) / 1024.0;
    }
    delete page;
}

}  // namespace

VOREL_BENCHMARK(BM_CaptureHundredMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::share_capture
