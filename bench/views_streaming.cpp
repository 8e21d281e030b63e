// A streamed reply in a message view: 2,000 deltas of 10 characters grow the text to 20,000.
// BM_StreamDelta: the cost of handing one delta to the view at a given length (the document is
// rebuilt at most once per frame, so this must stay flat as the text grows).
// BM_FrameRender: one rebuild of the document at a given length (at most one per frame).
// BM_WholeStream: all 2,000 deltas with one rebuild per 16 deltas (a delta every millisecond).
#include "chat/ui/views/markdown_bubble_text.h"

#include "bench_suite.h"
#include <QApplication>
#include <QElapsedTimer>

namespace vorel::bench::views_streaming {

namespace {

QString replyText(int chars) {
    const QString para = QStringLiteral(
        "The rain taps on the **window** while the fire crackles, and *she* smiles. `code` here; "
        "a [link](https://example.com) and more words to fill the line.\n\n");
    QString s = QStringLiteral("<think>Plan the scene.</think>\n");
    int i = 0;
    while (s.size() < chars) {
        s += para;
        if (++i % 15 == 0) s += QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n> quoted line\n\n");
    }
    return s.left(chars);
}

void BM_StreamDelta(benchmark::State& state) {
    const int size = int(state.range(0));
    const QString full = replyText(size + 100000);
    MarkdownBubbleText view;
    view.setMaxTextWidth(600);
    view.setContent(full.left(size));
    view.flush();
    int at = size;
    for (auto _ : state) {
        state.PauseTiming();
        view.flush();  // a frame was just drawn: the next delta only waits for the next frame
        at = at >= size + 2000 ? size : at + 10;
        const QString next = full.left(at);
        state.ResumeTiming();
        view.setContent(next);
    }
}
VOREL_BENCHMARK(BM_StreamDelta)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_FrameRender(benchmark::State& state) {
    const int size = int(state.range(0));
    const QString full = replyText(size + 10000);
    MarkdownBubbleText view;
    view.setMaxTextWidth(600);
    int at = size;
    for (auto _ : state) {
        at = at == size ? size + 10 : size;
        view.setContent(full.left(at));
        view.flush();
    }
}
VOREL_BENCHMARK(BM_FrameRender)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WholeStream(benchmark::State& state) {
    const QString full = replyText(20000);
    for (auto _ : state) {
        MarkdownBubbleText view;
        view.setMaxTextWidth(600);
        for (int i = 1; i <= 2000; ++i) {
            view.setContent(full.left(i * 10));
            if (i % 16 == 0) view.flush();
        }
        view.flush();
    }
}
VOREL_BENCHMARK(BM_WholeStream)->Unit(benchmark::kMillisecond)->Iterations(3);

// A reply that is one block all along, 20,000 characters in 2,000 deltas with a render every ten
// (a hand-over every 50 ms at a delta every 5 ms): one paragraph of words and punctuation without a
// line break (0), the same with a line break every 80 characters or so (1), and a fenced code block
// (2); and for comparison paragraphs of 250 characters (3). Counters: the mean render in each quarter of the stream, which must not grow with the text.
QString oneBlockReply(int shape) {
    const QString words = QStringLiteral(
        "The rain taps on the window, and she smiles; the fire crackles (softly) while he reads: "
        "\"one more page\", he says. ");
    QString s = shape == 2 ? QStringLiteral("```cpp\n") : QString();
    int line = 0;
    // 3: the chat page benchmark's reply, paragraphs of 250 characters.
    for (int i = 1; shape == 3 && s.size() < 20100; ++i)
        s += i % 25 == 0 ? QStringLiteral("she said.\n\n") : QStringLiteral("word word ");
    for (int i = 0; s.size() < 20100; ++i) {
        if (shape == 2) {
            s += QStringLiteral("    value_%1 = compute(value_%2, \"text\") * 2;  // step %1\n").arg(i).arg(i + 1);
            continue;
        }
        s += words;
        line += int(words.size());
        if (shape == 1 && line > 80) {
            s += QLatin1Char('\n');
            line = 0;
        }
    }
    return s.left(20000);
}

void BM_OneBlockStream(benchmark::State& state) {
    const QString full = oneBlockReply(int(state.range(0)));
    const char* labels[] = {"one paragraph", "one paragraph of lines", "code block", "paragraphs"};
    state.SetLabel(labels[state.range(0)]);
    for (auto _ : state) {
        MarkdownBubbleText view;
        view.setMaxTextWidth(360);
        double quarter[4] = {0, 0, 0, 0};
        int renders[4] = {0, 0, 0, 0};
        // Each hand-over brings the ten deltas since the last, as the page gathers them.
        for (int i = 10; i <= 2000; i += 10) {
            QElapsedTimer clock;
            clock.start();
            view.appendContent(full.mid((i - 10) * 10, 100));
            view.flush();
            quarter[(i - 1) / 500] += double(clock.nsecsElapsed()) / 1e6;
            ++renders[(i - 1) / 500];
        }
        for (int q = 0; q < 4; ++q) state.counters["q" + std::to_string(q + 1) + "_ms"] = quarter[q] / renders[q];
    }
}
VOREL_BENCHMARK(BM_OneBlockStream)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hostile messages, from text to a laid-out bubble, each under a second: deep nesting (16 kB of
// nested list markers, 100 kB of quote markers), one message of 4 MB, and wide shapes that nest
// nothing but make much rich text (a table of thousands of rows, one of thousands of columns,
// thousands of footnotes, emphasis and link brackets run together), and a reply thinking 4 MB.
struct HostileShape {
    const char* label;
    QString text;
};

HostileShape hostileShape(int which) {
    switch (which) {
    case 0:
        return {"16 kB nested list", QStringLiteral("- ").repeated(8192) + QStringLiteral("x")};
    case 1:
        return {"100 kB of quotes", QStringLiteral(">").repeated(100000) + QStringLiteral(" x")};
    case 2:
        return {"4 MB message", replyText(4 * 1024 * 1024)};
    case 3:
        return {"table of 8,000 rows", QStringLiteral("| a | b |\n|---|---|\n") + QStringLiteral("| 1 | 2 |\n").repeated(8000)};
    case 4:
        return {"table of 4,000 columns",
                QStringLiteral("|a").repeated(4000) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(4000) +
                    QStringLiteral("|\n") + QStringLiteral("|1").repeated(4000) + QStringLiteral("|\n")};
    case 5: {
        QString t;
        for (int i = 0; i < 4000; ++i) t += QStringLiteral("x[^n%1] ").arg(i);
        t += QStringLiteral("\n\n");
        for (int i = 0; i < 4000; ++i) t += QStringLiteral("[^n%1]: note %1\n").arg(i);
        return {"4,000 footnotes", t};
    }
    case 6:
        return {"emphasis and brackets", QStringLiteral("*a **b [c _d ").repeated(8000)};
    default:
        return {"4 MB of thinking", QStringLiteral("<think>") + replyText(4 * 1024 * 1024) +
                                        QStringLiteral("</think>The answer.")};
    }
}

void BM_HostileMessage(benchmark::State& state) {
    const HostileShape shape = hostileShape(int(state.range(0)));
    state.SetLabel(shape.label);
    for (auto _ : state) {
        MarkdownBubbleText view;
        view.setMaxTextWidth(600);
        view.setContent(shape.text);
        view.flush();
        benchmark::DoNotOptimize(view.sizeHint());
    }
}
VOREL_BENCHMARK(BM_HostileMessage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::views_streaming
