// Restoring a plain archive of 100,000 chat-like messages and 200 MB of the pictures they show (400
// pictures of 512 kB in the image cache, each named by a message) into an empty world, from the
// restore's start to its end, beside bsdtar unpacking the same archive into a fresh folder: the
// restore's goal is within twice the unpacking. Each is run three times; the rows give the median and
// range. Arguments: a message count replaces 100,000. Without bsdtar the comparison rows are left out.
#include "restore_world.h"
#include "table_row.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <vector>

namespace vorel::bench::restore_pictures {

namespace {

constexpr int kRuns = 3;
constexpr int kPictures = 400;
constexpr int kPictureBytes = 512 * 1024;

// Pictures as a camera writes them (a JPEG head, then data that does not compress), each named by
// the content of a message of its own chat.
void addPictures(test::TestEnv& env, int messages) {
    const QString folder = env.documentsPath() + QStringLiteral("/image_cache");
    QDir().mkpath(folder);
    std::mt19937 rng(75);
    QByteArray bytes(kPictureBytes, Qt::Uninitialized);
    for (int i = 0; i < kPictures; ++i) {
        for (qsizetype b = 0; b + 4 <= bytes.size(); b += 4) {
            const quint32 word = rng();
            std::memcpy(bytes.data() + b, &word, 4);
        }
        bytes[0] = char(0xFF);
        bytes[1] = char(0xD8);
        bytes[2] = char(0xFF);
        QFile file(folder + QStringLiteral("/photo-%1.jpg").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::fprintf(stderr, "no picture\n");
    }
    auto naming = [messages](DbHandle& h) {
        for (int i = 0; i < kPictures; ++i)
            h.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "VALUES (?, 'user', ?, ?, lower(hex(randomblob(16))), 0, 1)",
                {toStd(restoredChat(i % (messages / kMessagesPerChat))),
                 toStd(QStringLiteral("Look: ![photo](rel://image_cache/photo-%1.jpg)").arg(i)),
                 bench::timestampAt(messages + i)});
    };
    bench::await(env.stores().database().transaction(std::move(naming)));
}

// bsdtar unpacking the archive into a fresh folder, which is removed before the time is returned;
// a negative time when bsdtar is missing or failed.
double bsdtar(const QString& archive) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (program.isEmpty()) return -1;
    QTemporaryDir target;
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setWorkingDirectory(target.path());
    p.start(program, {QStringLiteral("-xf"), archive});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "bsdtar failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return secondsOf(clock);
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int messages = 100000;
    for (const QString& arg : app.arguments().mid(1))
        if (const int n = arg.toInt(); n >= kMessagesPerChat) messages = n;
    QTemporaryDir shelf;
    const MadeArchive made =
        makeRestoreArchive(messages, RestoreText::Chat, {}, shelf.filePath(QStringLiteral("pictures.zip")),
                           [messages](test::TestEnv& env) { addPictures(env, messages); });
    std::printf("archive of %d messages and %d pictures: %.1f MB, made in %.1f s\n", messages, kPictures,
                double(QFileInfo(made.path).size()) / 1048576.0, made.seconds);
    std::vector<double> unpacked, restored, ratio;
    for (int run = 0; run < kRuns; ++run) {
        const double other = bsdtar(made.path);
        if (other > 0) unpacked.push_back(other);
        test::TestEnv world;
        BackupRestorer restorer(world.chat().stores);
        QElapsedTimer clock;
        clock.start();
        const auto result = bench::await(restorer.restore(made.path, BackupSelection::allCategories(), Json::object(), {}));
        restored.push_back(secondsOf(clock));
        if (!result.ok) std::fprintf(stderr, "the restore failed: %s\n", qPrintable(result.message));
        const int pictures = int(QDir(world.documentsPath() + QStringLiteral("/image_cache")).entryList(QDir::Files).size());
        if (pictures != kPictures) std::fprintf(stderr, "%d pictures restored\n", pictures);
        if (other > 0) ratio.push_back(restored.back() / other);
        // The restored world's connection goes with it: its search index would otherwise go on
        // catching up in the background through the next run's timings.
        bench::await(world.stores().database().close());
    }
    const QString name = QStringLiteral("restore of a %1k-message archive with 200 MB of pictures").arg(messages / 1000);
    bench::printTableRow(name + QStringLiteral(": bsdtar unpacking it"), QStringLiteral("—"), unpacked, "s");
    bench::printTableRow(name + QStringLiteral(": start → restored"), QStringLiteral("≤ 2× bsdtar"), restored, "s");
    bench::printTableRow(name + QStringLiteral(": restore ÷ bsdtar"), QStringLiteral("≤ 2"), ratio, "×");
    return 0;
}

}  // namespace vorel::bench::restore_pictures
