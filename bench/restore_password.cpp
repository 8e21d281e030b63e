// Restoring a password archive (WinZip AES-256, as the backup page writes it) of 100,000 and
// 200,000 chat-like messages into an empty world, from the restore's start to its end, beside
// `7z x -p` of the same archive into a fresh folder (another program's unpacking with decryption):
// the restore's goal is within 1.5 times 7z's. The restore's own unpacking of the archive alone is
// timed too. Each is run three times; the rows give the median and range. Arguments: message
// counts replace the two sizes; keep=<folder> keeps the archives there and makes them only when
// missing. Without 7z on the machine the comparison rows are left out.
#include "restore_world.h"
#include "table_row.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/zip_extractor.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace vorel::bench::restore_password {

namespace {

constexpr int kRuns = 3;
const QString kPassword = QStringLiteral("correct horse battery staple");

// `7z x` of the archive into a fresh folder, which is removed again before the time is returned;
// a negative time when 7z is missing or failed.
double sevenZip(const QString& archive) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (program.isEmpty()) return -1;
    QTemporaryDir target;
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start(program, {QStringLiteral("x"), QStringLiteral("-p") + kPassword, QStringLiteral("-o") + target.path(),
                      QStringLiteral("-y"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"), archive});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "7z failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return secondsOf(clock);
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir shelf;
    std::vector<int> sizes;
    QString kept;
    for (const QString& arg : app.arguments().mid(1)) {
        if (const int n = arg.toInt(); n >= kMessagesPerChat) sizes.push_back(n);
        if (arg.startsWith(QLatin1String("keep="))) kept = arg.mid(5);
    }
    if (sizes.empty()) sizes = {100000, 200000};
    for (const int messages : sizes) {
        // keep=<folder>: the archives are kept there and made only when missing (for profiling).
        const QString path = (kept.isEmpty() ? shelf.path() : kept) + QStringLiteral("/locked-%1.zip").arg(messages);
        const MadeArchive made = !kept.isEmpty() && QFileInfo::exists(path)
                                     ? MadeArchive{path, 0}
                                     : makeRestoreArchive(messages, RestoreText::Chat, kPassword, path);
        std::printf("password archive of %d messages: %.1f MB, made in %.1f s\n", messages,
                    double(QFileInfo(made.path).size()) / 1048576.0, made.seconds);
        std::vector<double> seven, unpacked, restored, ratio;
        for (int run = 0; run < kRuns; ++run) {
            const double other = sevenZip(made.path);
            if (other > 0) seven.push_back(other);
            {
                QTemporaryDir target;
                QElapsedTimer clock;
                clock.start();
                ZipExtractor(made.path, kPassword.toUtf8())
                    .extract(target.path(), [](const ZipExtractor::Entry&) { return true; }, ExtractLimits{});
                unpacked.push_back(secondsOf(clock));
            }
            test::TestEnv world;
            BackupRestorer restorer(world.chat().stores);
            QElapsedTimer clock;
            clock.start();
            const auto result =
                bench::await(restorer.restore(made.path, BackupSelection::allCategories(), Json::object(), kPassword));
            restored.push_back(secondsOf(clock));
            if (!result.ok) std::fprintf(stderr, "the restore failed: %s\n", qPrintable(result.message));
            if (other > 0) ratio.push_back(restored.back() / other);
            // The restored world's connection goes with it: its search index would otherwise go on
            // catching up in the background through the next run's timings.
            bench::await(world.stores().database().close());
        }
        const QString name = QStringLiteral("restore of a %1k-message password archive").arg(messages / 1000);
        bench::printTableRow(name + QStringLiteral(": 7z x -p of it"), QStringLiteral("—"), seven, "s");
        bench::printTableRow(name + QStringLiteral(": its unpacking alone"), QStringLiteral("—"), unpacked, "s");
        bench::printTableRow(name + QStringLiteral(": start → restored"), QStringLiteral("≤ 1.5× 7z x"), restored, "s");
        bench::printTableRow(name + QStringLiteral(": restore ÷ 7z x"), QStringLiteral("≤ 1.5"), ratio, "×");
    }
    return 0;
}

}  // namespace vorel::bench::restore_password
