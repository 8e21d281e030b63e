// The chat list's cache work for a long list: sorting 5,000 chat summaries (pinned first, then the
// newest) and filtering them by title as the user types, and building the rows the list shows.
#include "chat/ui/chat_list_model.h"
#include "storage/chat_meta_manager.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDateTime>

using namespace vorel;

namespace {

// `count` summaries shaped like the record store's: a tenth pinned, times spread over a year in
// no particular order, titles in two languages, last messages with and without reasoning.
Json makeSummaries(int count) {
    Json list = Json::array();
    const QDateTime base = QDateTime::fromString(QStringLiteral("2024-01-01T00:00:00.000"), Qt::ISODateWithMs);
    for (int i = 0; i < count; ++i) {
        const qint64 offset = (qint64(i) * 7919 % 525600) * 60;  // scattered minutes of a year
        Json s = Json::object();
        s["id"] = toStd(QStringLiteral("chat-%1").arg(i));
        s["title"] =
            toStd(i % 3 ? QStringLiteral("Evening talk %1 with Aria").arg(i) : QStringLiteral("晚餐计划 %1").arg(i));
        s["created_at"] = "2024-01-01T00:00:00.000";
        s["updated_at"] = toStd(base.addSecs(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        s["role"] = Json{{"id", "r"}, {"name", "Aria"}, {"avatar", ""}};
        s["last_message"] = toStd(i % 4 ? QStringLiteral("<think>plan</think>See you tomorrow by the old bridge, then.")
                                        : QStringLiteral("Short reply"));
        s["is_group_chat"] = false;
        s["is_pinned"] = i % 10 == 0;
        list.push_back(std::move(s));
    }
    return list;
}

void BM_SortChatRecords(benchmark::State& state) {
    const Json list = makeSummaries(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ChatMetaManager::sortChatRecords(list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortChatRecords)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FilterByTitle(benchmark::State& state) {
    const Json list = ChatMetaManager::sortChatRecords(makeSummaries(int(state.range(0))));
    const QString queries[] = {QStringLiteral("a"), QStringLiteral("aria"), QStringLiteral("晚餐"),
                               QStringLiteral("talk 49")};
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ChatMetaManager::filterByTitle(list, queries[i++ % 4]));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterByTitle)->Arg(5000)->Unit(benchmark::kMillisecond);

// What one keystroke in the search field costs end to end: filter, then the rows of the view.
void BM_FilterAndBuildRows(benchmark::State& state) {
    const Json list = ChatMetaManager::sortChatRecords(makeSummaries(int(state.range(0))));
    ChatListModel model;
    for (auto _ : state) model.setChats(ChatMetaManager::filterByTitle(list, QStringLiteral("aria")));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterAndBuildRows)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
