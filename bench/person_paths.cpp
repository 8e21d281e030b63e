// A person's paths through the application as `vorel` starts it (test::AppWorld: installAreas, the
// start-up, the root view in its 400x800 window with the home tabs, the shell's wiring, the chat
// list), each clock from the person's input to the painted result, over the real database:
// BM_FirstOpenAfterStart: a chat of 100,000 messages opened from the chat list's row, the first
// chat a freshly started process opens: each run is a process of its own over the same profile,
// once with the desktop's GStreamer registry and once with a registry file that does not exist yet
// (GST_REGISTRY; every first start after an install or a plug-in update meets one); the clock runs
// from the click to the end of the event-loop turn that painted the newest messages.
// BM_OpenFromList: the same open again and again in one process (each time left with ← ←).
// BM_SendFromKeys/N: Ctrl+Enter in the chat's input, the chat (N stored messages) opened from its
// row just before, to the request arriving whole at a model server on a thread of its own: the
// first send of the page, and the next one; and to the paint of the person's message in the list.
// BM_StreamedReplyFromKeys: a reply of 2,000 deltas the server streams a delta every 5 ms to a send
// made with Ctrl+Enter; the UI thread's CPU time from the first delta to the paint of the last, per
// delta (the loop sleeps between events, as the application's does).
// BM_SearchFromChat/N: the chat's search action, a frequent word typed and Return, to the first
// result card painted, and the resident memory the search took by the time every hit was counted
// (chats of 100,000 and 200,000 messages).
#include "bench_support.h"
#include "chat/session/chat_session.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/reply_completion.h"
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_page_warm_up.h"
#include "chat/ui/chat_search_page.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_view.h"
#include "core/ui/app_navigator.h"
#include "paced_sse_server.h"
#include "streamed_reply.h"
#include "shell/home/my_home_page.h"
#include "plugins/json_preference_store.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/app_world.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

namespace vorel::bench::person_paths {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kOpenMessages = 100000;
const QString kOpenChat = QStringLiteral("long-chat");
constexpr int kFirstOpenRuns = 5;
constexpr int kDeltas = bench::kReplyDeltas;
const char* const kFirstOpenFlag = "--first-open";

double msSince(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// A stored chat of the world's role and API configuration with `count` messages.
void seedChat(test::AppWorld& world, const QString& chatId, int count) {
    world.addChat(chatId, chatId, QStringLiteral("r1"));
    bench::seedMessages(chatId, count);
}

// The world's model: the paced server, as the active API configuration, and one role.
void configure(test::AppWorld& world, const QString& baseUrl) {
    world.useModelServer(baseUrl);
    world.putRole(Json{{"id", "r1"}, {"name", "Ada"}, {"desp", "A patient astronomer."}});
}

// The world as a person finds it a moment after the start: the chat page's warm-up has run in the
// idle turns it takes, the Chat tab shows its rows.
ChatListPage* settledChatList(test::AppWorld& world) {
    ChatListPage* list = world.chatList();
    bench::waitIdleUntil([] { return ChatPageWarmUp::partsRun() == ChatPageWarmUp::partCount(); }, 30000);
    test::waitForDetachedWork();
    return list;
}

// Notes the first paint of the top chat page's list once it shows the chat's newest message.
class NewestShown final : public QObject {
public:
    NewestShown(test::AppWorld& world, QString chatId, QString newest)
        : m_world(world), m_chatId(std::move(chatId)), m_newest(std::move(newest)) {}
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (painted || event->type() != QEvent::Paint) return false;
        auto* page = qobject_cast<ChatDetailPage*>(m_world.topPage());
        if (!page || page->chatId() != m_chatId || page->isInitialLoading()) return false;
        ChatMessageList* list = page->messageList();
        if (watched != list->viewport()) return false;
        const Json& shown = list->args().messages;
        if (shown.empty() || !jsonText(shown.back(), "content").startsWith(m_newest)) return false;
        const QWidget* bubble = list->bubbleForMessage(int(shown.size()) - 1);
        painted = bubble && bubble->isVisible() && bubble->geometry().intersects(list->viewport()->rect());
        return false;
    }

private:
    test::AppWorld& m_world;
    QString m_chatId;
    QString m_newest;
};

// The chat list's row of `chatId` clicked, to the end of the turn that painted its newest messages.
std::optional<double> openFromRow(test::AppWorld& world, const QString& chatId, const QString& newest) {
    ChatListPage* list = world.chatList();
    if (!list) return std::nullopt;
    QListView* view = list->listView();
    QModelIndex row;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data(ChatListModel::IdRole).toString() == chatId) row = view->model()->index(r, 0);
    if (!row.isValid()) return std::nullopt;
    const QRect rect = view->visualRect(row);
    const QPoint at(rect.left() + rect.width() / 3, rect.center().y());
    NewestShown watch(world, chatId, newest);
    qApp->installEventFilter(&watch);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    const auto started = Clock::now();
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    const bool painted = bench::spinUntil([&] { return watch.painted; }, 30000);
    const double ms = msSince(started);
    qApp->removeEventFilter(&watch);
    if (!painted) return std::nullopt;
    return ms;
}

// Leaves the chat page as a person does (← twice) and lets its window go, so that the next open
// reads the chat anew.
void leave(test::AppWorld& world) {
    auto* page = qobject_cast<ChatDetailPage*>(world.topPage());
    if (!page) return;
    bench::spinUntil([&] { return !page->state().isRequesting && !page->state().isSending; }, 60000);
    const QPointer<ChatDetailPage> alive(page);
    test::AppWorld::click(page->backButton());
    test::AppWorld::click(page->backButton());
    bench::spinUntil([&] { return world.topPage() == static_cast<QWidget*>(world.home()); }, 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::waitForDetachedWork();
    world.env().messages().releaseAll();
}

// ---- the first open after a start: one process per run ----

// The child's part: a start over the seeded profile, then the open; prints its figure.
int firstOpenChild(const QString& profile) {
    std::optional<double> ms;
    {
        test::AppWorld::Options options;
        options.profile = profile;
        options.realAudio = true;  // the desktop's players, as vorel has them
        test::AppWorld world(options);
        if (world.started() && settledChatList(world))
            ms = openFromRow(world, kOpenChat, QStringLiteral("Message %1").arg(kOpenMessages - 1));
    }
    if (!ms) return 1;
    std::printf("FIRST_OPEN %.3f\n", *ms);
    return 0;
}

// One run of the child: its figure, or none when it failed.
std::optional<double> runFirstOpen(const QString& profile, const std::optional<QString>& registry) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (registry) environment.insert(QStringLiteral("GST_REGISTRY"), *registry);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("person_paths"), QString::fromLatin1(kFirstOpenFlag), profile});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the first-open run failed: %s\n", child.readAllStandardError().right(2000).constData());
        return std::nullopt;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("FIRST_OPEN ")) return line.mid(11).toDouble();
    return std::nullopt;
}

void BM_FirstOpenAfterStart(benchmark::State& state) {
    QTemporaryDir profile;
    {
        test::AppWorld::Options options;
        options.profile = profile.path();
        test::AppWorld world(options);
        configure(world, QStringLiteral("http://127.0.0.1:9/v1"));
        seedChat(world, kOpenChat, kOpenMessages);
        bench::checkpointSeededLog();
        // Opened once, so its stored copies are up to date: the timed opens write nothing.
        if (!world.openChatFromList(kOpenChat)) state.SkipWithError("the chat never opened");
        leave(world);
    }
    QTemporaryDir registries;
    std::vector<double> fresh;
    std::vector<double> known;
    int run = 0;
    for (auto _ : state) {
        const auto freshRun = runFirstOpen(profile.path(), registries.filePath(QStringLiteral("registry-%1.bin").arg(run++)));
        const auto knownRun = runFirstOpen(profile.path(), std::nullopt);
        if (!freshRun || !knownRun) {
            state.SkipWithError("a run failed");
            break;
        }
        fresh.push_back(*freshRun);
        known.push_back(*knownRun);
        state.SetIterationTime(*freshRun / 1e3);
    }
    bench::printTableRow(QStringLiteral("open a 100k chat: row clicked → newest page painted, first open after a start, "
                                        "fresh GStreamer registry"),
                         QStringLiteral("< 50 ms"), fresh, "ms");
    bench::printTableRow(QStringLiteral("open a 100k chat: row clicked → newest page painted, first open after a start"),
                         QStringLiteral("< 50 ms"), known, "ms");
}
VOREL_BENCHMARK(BM_FirstOpenAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFirstOpenRuns);

// ---- the paths in one process ----

struct World {
    bench::PacedSseServer server;
    std::unique_ptr<test::AppWorld> app;

    World() {
        app = std::make_unique<test::AppWorld>();
        configure(*app, server.url(QStringLiteral("/v1")));
    }
};

// Made on first use and ended before the application object: the world lets the database answer
// what its stores asked through the event loop as it goes, which needs the application.
bench::SuiteWorld<World> suiteWorld;

World& world() { return suiteWorld.get(); }

// Seeded once per chat id.
void ensureChat(const QString& chatId, int count) {
    static QSet<QString> seeded;
    if (seeded.contains(chatId)) return;
    seedChat(*world().app, chatId, count);
    bench::checkpointSeededLog();
    seeded.insert(chatId);
}

void BM_OpenFromList(benchmark::State& state) {
    World& w = world();
    ensureChat(kOpenChat, kOpenMessages);
    if (!settledChatList(*w.app)) state.SkipWithError("the chat list never showed");
    std::vector<double> opens;
    for (auto _ : state) {
        const auto ms = openFromRow(*w.app, kOpenChat, QStringLiteral("Message %1").arg(kOpenMessages - 1));
        if (!ms) {
            state.SkipWithError("the newest page was never painted");
            break;
        }
        state.SetIterationTime(*ms / 1e3);
        opens.push_back(*ms);
        leave(*w.app);
    }
    // The first of them is the first open of this process, after its warm-up; the rest are warm.
    if (opens.size() > 1) {
        const std::vector<double> warm(opens.begin() + 1, opens.end());
        bench::printTableRow(QStringLiteral("open a 100k chat: row clicked → newest page painted, warm"),
                             QStringLiteral("< 50 ms"), warm, "ms");
    }
}
VOREL_BENCHMARK(BM_OpenFromList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

// Notes the first paint of the page's list that shows the person's new message.
class SentShown final : public QObject {
public:
    SentShown(ChatDetailPage* page, QString text) : m_page(page), m_text(std::move(text)) {}
    std::optional<Clock::time_point> at;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (at || event->type() != QEvent::Paint || watched != m_page->messageList()->viewport()) return false;
        for (const Json& m : m_page->messageList()->args().messages)
            if (jsonText(m, "content") == m_text) at = Clock::now();
        return false;
    }

private:
    ChatDetailPage* m_page;
    QString m_text;
};

struct Sent {
    double requestMs = 0;  // Ctrl+Enter → the request at the server
    double paintedMs = 0;  // Ctrl+Enter → the person's message painted in the list
};

// Ctrl+Enter in the page's input to the request arriving whole at the server.
std::optional<Sent> sendFromKeys(ChatDetailPage* page, const QString& text) {
    World& w = world();
    QTextEdit* field = page->inputBox()->field();
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, text);
    bench::spinUntil([] { return false; }, 20);  // the typed text's own work (drafts) is done
    const int requestsBefore = w.server.chatRequests();
    SentShown shown(page, text);
    qApp->installEventFilter(&shown);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    const auto started = Clock::now();
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(field, &release);
    const bool arrived = bench::waitIdleUntil([&] { return w.server.chatRequests() > requestsBefore; }, 30000, 1);
    const bool painted = arrived && bench::spinUntil([&] { return shown.at.has_value(); }, 30000);
    qApp->removeEventFilter(&shown);
    if (!painted) return std::nullopt;
    Sent sent;
    sent.requestMs = std::chrono::duration<double, std::milli>(w.server.lastChatRequestAt() - started).count();
    sent.paintedMs = std::chrono::duration<double, std::milli>(*shown.at - started).count();
    bench::spinUntil([&] { return !page->state().isRequesting && !page->state().isSending; }, 60000);
    return sent;
}

void BM_SendFromKeys(benchmark::State& state) {
    World& w = world();
    const int size = int(state.range(0));
    const QString chatId = QStringLiteral("send-%1").arg(size);
    ensureChat(chatId, size);
    if (!settledChatList(*w.app)) state.SkipWithError("the chat list never showed");
    std::vector<double> first;
    std::vector<double> next;
    std::vector<double> painted;
    int turn = 0;
    for (auto _ : state) {
        ChatDetailPage* page = w.app->openChatFromList(chatId);
        if (!page) {
            state.SkipWithError("the chat never opened");
            break;
        }
        test::waitForDetachedWork();
        const auto one = sendFromKeys(page, QStringLiteral("What happens next, %1?").arg(turn++));
        const auto two = one ? sendFromKeys(page, QStringLiteral("And then, %1?").arg(turn++)) : std::nullopt;
        if (!one || !two) {
            state.SkipWithError("a request never arrived");
            break;
        }
        first.push_back(one->requestMs);
        next.push_back(two->requestMs);
        painted.push_back(one->paintedMs);
        state.SetIterationTime(one->requestMs / 1e3);
        leave(*w.app);
    }
    const QString n = size >= 1000 ? QStringLiteral("%1k").arg(size / 1000) : QString::number(size);
    bench::printTableRow(QStringLiteral("send (%1): Ctrl+Enter → request at the server, first in the page").arg(n),
                         QStringLiteral("< 16.7 ms"), first, "ms");
    bench::printTableRow(QStringLiteral("send (%1): Ctrl+Enter → request at the server, next").arg(n),
                         QStringLiteral("< 16.7 ms"), next, "ms");
    bench::printTableRow(QStringLiteral("send (%1): Ctrl+Enter → the message painted, first in the page").arg(n),
                         QStringLiteral("< 16.7 ms"), painted, "ms");
}
VOREL_BENCHMARK(BM_SendFromKeys)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

// The UI thread's CPU time at the first paint inside the reply's bubble that shows its last delta.
class LastDeltaPaint final : public QObject {
public:
    std::function<ChatBubble*()> bubble;
    std::function<bool()> allSent;
    std::optional<double> cpuAt;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (cpuAt || event->type() != QEvent::Paint || !watched->isWidgetType() || !allSent()) return false;
        ChatBubble* b = bubble();
        auto* w = static_cast<QWidget*>(watched);
        if (!b || (w != b && !b->isAncestorOf(w))) return false;
        const auto views = b->findChildren<MarkdownView*>();
        if (!views.isEmpty() && views.back()->document()->lastBlock().text().contains(bench::lastReplyDelta())) cpuAt = bench::threadCpuMs();
        return false;
    }
};

void BM_StreamedReplyFromKeys(benchmark::State& state) {
    World& w = world();
    const QString chatId = QStringLiteral("stream-1000");
    ensureChat(chatId, 1000);
    w.app->env().preferences().setInt(QStringLiteral("chat_message_page_size"), 1000);
    if (!settledChatList(*w.app)) state.SkipWithError("the chat list never showed");
    std::vector<double> perDelta;
    for (auto _ : state) {
        ChatDetailPage* page = w.app->openChatFromList(chatId);
        if (!page) {
            state.SkipWithError("the chat never opened");
            break;
        }
        page->session().engine().completion().eventCheckDelay = std::chrono::milliseconds(0);
        test::waitForDetachedWork();
        w.server.arm(bench::replyEvents(), 5);
        test::AppWorld::sendWithKeys(page, QStringLiteral("Tell me a long story."));
        ChatMessageList* list = page->messageList();
        QString replyId;
        const auto bubble = [&]() -> ChatBubble* { return list->bubbleForMessage(list->indexOfMessage(replyId)); };
        if (!bench::spinUntil([&] {
                replyId = page->state().streamingMessageId;
                return !replyId.isEmpty() && bubble() && bubble()->textView();
            })) {
            state.SkipWithError("the reply never started");
            break;
        }
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        LastDeltaPaint paint;
        paint.bubble = bubble;
        paint.allSent = [&] { return w.server.sentAll(); };
        qApp->installEventFilter(&paint);
        const double cpuStart = bench::threadCpuMs();
        w.server.go();
        const bool painted = bench::waitIdleUntil([&] { return paint.cpuAt.has_value(); }, 120000, 1000);
        qApp->removeEventFilter(&paint);
        if (!painted) {
            state.SkipWithError("the last delta was never painted");
            break;
        }
        const double cpu = (*paint.cpuAt - cpuStart) / (kDeltas - 1);
        perDelta.push_back(cpu);
        state.SetIterationTime(cpu / 1e3);
        leave(*w.app);
    }
    w.app->env().preferences().setInt(QStringLiteral("chat_message_page_size"), 100);
    bench::printTableRow(QStringLiteral("streamed reply (2,000 deltas, 1,000 loaded, sent with Ctrl+Enter): UI-thread CPU "
                                        "per delta"),
                         QStringLiteral("< 0.2 ms"), perDelta, "ms");
}
VOREL_BENCHMARK(BM_StreamedReplyFromKeys)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

// Notes when the first result card is painted.
class FirstCardPaint final : public QObject {
public:
    std::optional<Clock::time_point> at;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!at && event->type() == QEvent::Paint && watched->objectName() == QLatin1String("chatSearchResultCard"))
            at = Clock::now();
        return false;
    }
};

void BM_SearchFromChat(benchmark::State& state) {
    World& w = world();
    const int size = int(state.range(0));
    const QString chatId = QStringLiteral("search-%1k").arg(size / 1000);
    ensureChat(chatId, size);
    if (!settledChatList(*w.app)) state.SkipWithError("the chat list never showed");
    std::vector<double> firstCard;
    std::vector<double> growth;
    for (auto _ : state) {
        ChatDetailPage* page = w.app->openChatFromList(chatId);
        QToolButton* search = page ? page->actionBar()->button(QStringLiteral("search")) : nullptr;
        if (!search) {
            state.SkipWithError("the chat has no search action");
            break;
        }
        test::AppWorld::click(search);
        auto* searchPage = w.app->waitForTop<ChatSearchPage>();
        if (!searchPage) {
            state.SkipWithError("the search page never opened");
            break;
        }
        searchPage->queryField()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(searchPage->queryField(), QStringLiteral("the"));
        FirstCardPaint paint;
        qApp->installEventFilter(&paint);
        const long before = bench::residentKiB();
        const auto started = Clock::now();
        QTest::keyClick(searchPage->queryField(), Qt::Key_Return);
        const bool painted = bench::spinUntil([&] { return paint.at.has_value(); }, 30000);
        qApp->removeEventFilter(&paint);
        if (!painted) {
            state.SkipWithError("no result card was painted");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(*paint.at - started).count();
        firstCard.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        bench::spinUntil([&] { return !searchPage->isSearching() && !searchPage->isCounting(); }, 60000);
        growth.push_back(double(bench::residentKiB() - before) / 1024.0);
        w.app->navigator()->pop();  // the search page's own ←
        bench::spinUntil([&] { return w.app->topPage() == page; }, 10000);
        leave(*w.app);
    }
    bench::printTableRow(QStringLiteral("search in a chat (\"the\", %1k) from its search action: Return → first card painted")
                             .arg(size / 1000),
                         QStringLiteral("< 100 ms"), firstCard, "ms");
    bench::printTableRow(QStringLiteral("search in a chat (\"the\", %1k) from its search action: resident memory growth")
                             .arg(size / 1000),
                         QStringLiteral("flat"), growth, "MB");
}
VOREL_BENCHMARK(BM_SearchFromChat)->Arg(100000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The child run of BM_FirstOpenAfterStart: `person_paths --first-open <profile>`.
    const bool child = argc >= 3 && std::strcmp(argv[1], kFirstOpenFlag) == 0;
    QApplication app(argc, argv);
    if (child) return firstOpenChild(QString::fromLocal8Bit(argv[2]));
    const int status = bench::runBenchmarks(argc, argv);
    suiteWorld.release();
    return status;
}

}  // namespace vorel::bench::person_paths
