// Finding the card in a large PNG card: 32 MiB with 24 MiB of "chara-ext-asset_:" resource chunks
// (whose keywords also hold "chara") and the card itself last. The chunk walk and the card search
// must stay under 50 ms; the pixel decode, which the import runs first on the same worker thread,
// is measured apart.
#include "roles/png_processor.h"

#include "bench_suite.h"
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

namespace vorel::bench::card_search {

namespace {

QByteArray noise(qsizetype bytes, quint32 seed) {
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(out.data()), bytes / 4);
    return out;
}

// A picture of incompressible pixels (about 8 MiB as PNG), then 24 resource chunks of 1 MiB of
// base64 each, then the "chara" card, then the end chunk.
const QByteArray& largeCard() {
    static const QByteArray bytes = [] {
        QImage image(1700, 1650, QImage::Format_RGB32);
        const QByteArray pixels = noise(image.sizeInBytes(), 7);
        memcpy(image.bits(), pixels.constData(), size_t(pixels.size()));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setCompression(0);
        writer.write(image);
        const qsizetype end = png.size() - 12;  // the IEND chunk
        QByteArray out = png.left(end);
        for (int i = 0; i < 24; ++i)
            out += PngProcessor::createTextChunk("chara-ext-asset_:sprite" + QByteArray::number(i),
                                                 noise(768 * 1024, quint32(i)).toBase64());
        const Json card = Json::parse(R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"Big"}})");
        out += PngProcessor::createTextChunk("chara", PngProcessor::cardJsonText(card).toBase64());
        out += png.mid(end);
        return out;
    }();
    return bytes;
}

void BM_FindCardInLargePng(benchmark::State& state) {
    const QByteArray& bytes = largeCard();
    for (auto _ : state) {
        auto found = PngProcessor::findCard(bytes);
        if (!found) state.SkipWithError("no card found");
        benchmark::DoNotOptimize(found);
    }
    state.counters["MiB"] = double(bytes.size()) / (1024.0 * 1024.0);
}

void BM_DecodePixelsOfLargePng(benchmark::State& state) {
    const QByteArray& bytes = largeCard();
    for (auto _ : state) benchmark::DoNotOptimize(PngProcessor::decodesAsPng(bytes));
}

}  // namespace

VOREL_BENCHMARK(BM_FindCardInLargePng)->Unit(benchmark::kMillisecond);
VOREL_BENCHMARK(BM_DecodePixelsOfLargePng)->Unit(benchmark::kMillisecond)->Iterations(3);

VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::card_search
