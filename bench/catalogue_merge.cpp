// The Discovery tab's catalogue work: three indexes of 5,000 cards each (3,000 ids in all three)
// parsed, validated and merged must stay under 100 ms; filtering 15,000 cards by tab and name must
// stay under 5 ms a keystroke.
#include "roles/catalogue_card.h"

#include "bench_suite.h"

namespace vorel::bench::catalogue_merge {

namespace {

// The same id gives the same card from every source except for the name, which carries the
// source's number. Every third id has an empty cover path: card-3 has none, card-4 has
// covers/4.webp.
Json cardAt(int id, int source) {
    static const char* genders[] = {"male", "female", "other", "none"};
    return Json{{"id", "card-" + std::to_string(id)},
                {"name", "Character " + std::to_string(id) + " of source " + std::to_string(source)},
                {"fileName", "card.png"},
                {"filePath", "cards/" + std::to_string(id) + ".png"},
                {"coverPath", id % 3 ? "covers/" + std::to_string(id) + ".webp" : ""},
                {"fileType", "png"},
                {"uploadTime", "2024-05-01T10:20:30.123+08:00"},
                {"gender", genders[id % 4]},
                {"intro", "A short introduction of the character, two lines on the tile at most."},
                {"description", std::string(400, 'd')},
                {"personality", std::string(200, 'p')},
                {"stories", Json::array({Json{{"name", "Story"}, {"path", "stories/" + std::to_string(id) + ".json"}}})}};
}

// Source s lists the 3,000 shared ids and 2,000 of its own.
const std::vector<QByteArray>& indexes() {
    // Made once, on the first call, which both benchmarks make outside their timed loops.
    static const std::vector<QByteArray> texts = [] {
        std::vector<QByteArray> out;
        for (int s = 0; s < 3; ++s) {
            Json cards = Json::array();
            for (int i = 0; i < 3000; ++i) cards.push_back(cardAt(i, s));
            // Source 0 adds ids 3000 to 4999, source 1 adds 5000 to 6999 and source 2 adds 7000 to
            // 8999, so these never overlap.
            for (int i = 0; i < 2000; ++i) cards.push_back(cardAt(3000 + s * 2000 + i, s));
            // Stored as text, not as parsed Json, so that the benchmark pays for the parsing.
            out.push_back(QByteArray::fromStdString(Json{{"version", "1"}, {"cards", cards}}.dump()));
        }
        return out;
    }();
    return texts;
}

void BM_ParseValidateMergeThreeIndexes(benchmark::State& state) {
    const auto& texts = indexes();
    for (auto _ : state) {
        // A new list for each iteration, or later passes would merge into one that already holds
        // every id.
        catalogue::CardList list;
        for (int s = 0; s < 3; ++s) {
            catalogue::IndexRead read =
                catalogue::readIndexText(texts[size_t(s)], QStringLiteral("https://source%1.example/oc").arg(s));
            list.merge(std::move(read.cards));
        }
        benchmark::DoNotOptimize(list.size());
        // 3,000 shared ids counted once plus 3 × 2,000 of their own make 9,000; keeping the
        // duplicates would give 15,000.
        if (list.size() != 9000) state.SkipWithError("wrong merge");
    }
}
VOREL_BENCHMARK(BM_ParseValidateMergeThreeIndexes)->Unit(benchmark::kMillisecond);

void BM_FilterFifteenThousandCards(benchmark::State& state) {
    catalogue::CardList list;
    std::vector<catalogue::CharacterCard> cards;
    const catalogue::IndexRead read = catalogue::readIndexText(indexes()[0], QStringLiteral("https://x"));
    for (int i = 0; i < 15000; ++i) {
        // The index holds only 5,000 cards, so each is copied three times: cards 12, 5012 and
        // 10012 start from the same one.
        catalogue::CharacterCard card = read.cards[size_t(i % 5000)];
        // Each copy needs an id of its own, since the merge keeps one card per id.
        card.id = QString::number(i);
        card.name = QStringLiteral("Character %1").arg(i);
        // The copy still carries the lower-case form of its old name, so this must follow the new
        // name.
        card.nameLower = card.name.toLower();
        cards.push_back(std::move(card));
    }
    list.merge(std::move(cards));
    // A mix of short and longer queries, one with spaces around it and in capitals, and one,
    // "source 2", that no name given above contains.
    const QString queries[] = {QStringLiteral("c"), QStringLiteral("ch"), QStringLiteral("char 1"),
                               QStringLiteral("  Character 12 "), QStringLiteral("source 2")};
    int at = 0;
    for (auto _ : state) {
        // Tab and query step together with periods of 4 and 5, so all 20 pairs come up before one
        // repeats; step 7 takes tab 3 and "char 1".
        const QList<int> shown = list.filtered(at % 4, queries[at % 5]);
        benchmark::DoNotOptimize(shown.size());
        ++at;
    }
}
VOREL_BENCHMARK(BM_FilterFifteenThousandCards)->Unit(benchmark::kMicrosecond);

}  // namespace

// No application object is made here, as these benchmarks create no widgets and wait for no task.
VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::catalogue_merge
