/*
 * Runs the desktop plugins for real, on temporary folders and on widgets built for the case, and
 * checks what they leave behind: files, permissions, images or answers. The cases on PluginsTest
 * work in the application's test environment and put their files under its root. Those on the
 * profile folder and on the single running copy bring temporary folders of their own. Coroutines
 * are run to their end with QCoro::waitFor, and one that is expected to fail goes through `throws`
 * first. Each case builds its own plugin objects, so the cases do not depend on one another.
 */
#include "platform/audio_session.h"
#include "platform/camera_code_scanner.h"
#include "platform/scrolling_screenshot.h"
#include "platform/sign_in_with_apple.h"
#include "plugins/desktop_share_sheet.h"
#include "plugins/generated_plugin_registrant.h"
#include "plugins/keychain_secure_store.h"
#include "plugins/qt_audio_recorder.h"
#include "plugins/single_instance.h"
#include "plugins/widget_scrolling_screenshot.h"
#include "plugins/xdg_path_provider.h"
#include "support/test_env.h"

#include <sys/stat.h>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace vorel;

namespace {
class PluginsTest : public test::AppTest {};

// QCoro 0.8's waitFor never returns when the awaited task throws: catch inside a wrapper.
QCoro::Task<bool> throws(QCoro::Task<ShareSheet::Outcome> task) {
    try {
        // The task's exception comes out at this co_await. Only types derived from std::exception
        // are turned into true; a task that ends normally gives false.
        co_await std::move(task);
    } catch (const std::exception&) {
        co_return true;
    }
    co_return false;
}
}  // namespace

TEST_F(PluginsTest, RegistrationFollowsTheFixedOrder) {
    // A fresh registry, so its keys come from this one registration call. They are compared as a
    // list, so two entries changing places fail the test.
    PluginRegistry registry;
    QMainWindow window;
    registerGeneratedPlugins(registry, &window);
    EXPECT_EQ(registry.keys(), (QStringList{"audio session",         "background task scheduler",
                                            "device information",    "file picker",
                                            "file selector",         "embedded web view",
                                            "local notifications",   "secure storage",
                                            "photo camera",          "audio player",
                                            "camera code scanner",   "package information",
                                            "path provider",         "audio recorder",
                                            "screen information",    "scrolling screenshot",
                                            "share sheet",           "preference store",
                                            "Sign in with Apple",    "SQLite database",
                                            "SQLite native library", "URL launcher",
                                            "video player",          "window manager"}));
    // Plugins that cannot work on this platform are registered all the same and report it through
    // isAvailable, so callers get an object and not null.
    EXPECT_FALSE(registry.get<SignInWithApple>()->isAvailable());
    EXPECT_TRUE(registry.get<CameraCodeScanner>()->isAvailable()) << "codes are read from pictures";
    EXPECT_FALSE(registry.get<AudioSession>()->isAvailable());
    EXPECT_TRUE(registry.get<ScrollingScreenshot>()->isAvailable());
}

TEST_F(PluginsTest, SecretsWithoutAKeychainLiveInAPrivateFile) {
    const QString path = env->root() + "/support/secure_storage.json";
    {
        // FileOnly leaves the system keychain out, so the result does not depend on the machine.
        // The block ends the first store before the file is examined, and the later read therefore
        // has to come from disk.
        KeychainSecureStore store(path, KeychainSecureStore::Backend::FileOnly);
        EXPECT_TRUE(QCoro::waitFor(store.usesFileFallback()));
        EXPECT_FALSE(QCoro::waitFor(store.read("api_key_1")).has_value());
        EXPECT_TRUE(QCoro::waitFor(store.write("api_key_1", "sk-secret")));
        EXPECT_TRUE(QCoro::waitFor(store.write("api_key_2", QString::fromUtf8("密钥"))));
        EXPECT_TRUE(QCoro::waitFor(store.remove("api_key_2")));
        // Removing a key that was never there counts as success.
        EXPECT_TRUE(QCoro::waitFor(store.remove("never_written")));
    }
    // The mask holds every permission bit but the owner's read and write, so the result must be
    // empty: mode 0600 passes, while 0640 would leave ReadGroup.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther |
                                          QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
              QFileDevice::Permissions())
        << "only the owner may read it";
    KeychainSecureStore reopened(path, KeychainSecureStore::Backend::FileOnly);
    EXPECT_EQ(QCoro::waitFor(reopened.read("api_key_1")), QString("sk-secret"));
    EXPECT_FALSE(QCoro::waitFor(reopened.read("api_key_2")).has_value());

    QFile f(path);
    // Opening for writing empties the file, so only the invalid JSON remains.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{broken");
    f.close();
    KeychainSecureStore broken(path, KeychainSecureStore::Backend::FileOnly);
    // The write has to report failure and leave the bytes as they are, since replacing them would
    // lose whatever could still be recovered.
    EXPECT_FALSE(QCoro::waitFor(broken.write("k", "v"))) << "an unreadable secrets file is never overwritten";
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{broken");
}

TEST_F(PluginsTest, SharedFilesNeverOverwriteEachOther) {
    const QString dir = env->root() + "/out";
    QDir().mkpath(dir);
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(dir + "/a.json").open(QIODevice::WriteOnly);
    QFile(dir + "/a (1).json").open(QIODevice::WriteOnly);
    // Both a.json and a (1).json are taken, so the number before the extension goes on to 2. The
    // free name b.json is kept as it is.
    EXPECT_EQ(DesktopShareSheet::freeNameIn(dir, "a.json"), dir + "/a (2).json");
    EXPECT_EQ(DesktopShareSheet::freeNameIn(dir, "b.json"), dir + "/b.json");
    EXPECT_THROW(DesktopShareSheet::copyReplacing(dir + "/missing", dir + "/x"), std::runtime_error);
    DesktopShareSheet sheet(nullptr);
    // The error of a coroutine appears when it is awaited, so it is caught through `throws` and
    // not with EXPECT_THROW.
    EXPECT_TRUE(QCoro::waitFor(throws(sheet.shareFiles({{dir + "/missing.json", {}}}, {}, {}))));
}

TEST_F(PluginsTest, RecordingHeaderDescribes16kMonoPcm) {
    // The argument is the number of sample bytes: 32000 is one second at 16000 samples of two
    // bytes each.
    const QByteArray h = QtAudioRecorder::wavHeader(32000);
    ASSERT_EQ(h.size(), 44);
    EXPECT_EQ(h.left(4), "RIFF");
    EXPECT_EQ(h.mid(8, 8), "WAVEfmt ");
    // In a 44-byte WAV header the channel count is at offset 22, the sample rate at 24, the bits
    // per sample at 34 and the data size at 40, all little-endian.
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 34), 16u);
    EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 40), 32000u);
}

TEST_F(PluginsTest, ScrollingScreenshotCapturesTheWholeContent) {
    QScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < 30; ++i) column->addWidget(new QLabel(QString("row %1").arg(i)));
    // setWidget resizes the content to its size hint, so the rows have to be in the layout by now.
    area.setWidget(content);
    area.show();
    WidgetScrollingScreenshot shot;
    const QImage image = shot.capture(&area, 1.0);
    // At scale 1.0 a logical pixel is one image pixel, so the image must match the whole content
    // and not the 200 by 100 view.
    EXPECT_EQ(image.size(), content->size());
    EXPECT_GT(image.height(), area.height() * 3);
}

// A profile written before folders and files were made private is tightened at start: the
// conversations are no longer readable by other local users. Links are left alone.
TEST(XdgPathProviderTest, ExistingDataBecomesPrivateAndLinksAreNotFollowed) {
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/documents/database");
    QDir().mkpath(root + "/downloads");
    const auto writeFile = [](const QString& path) {
        QFile f(path);
        // Inside a lambda ASSERT leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    writeFile(root + "/documents/database/vorel_chat.db");
    writeFile(root + "/downloads/export.json");
    writeFile(root + "/outside.txt");
    const auto mode = [](const QString& path) {
        // lstat looks at a link itself and not at its target. The zeroed struct makes an
        // unreadable path give 0, which equals none of the modes expected below.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 0777;
    };
    // The wide modes are set explicitly, so the starting point does not depend on the umask.
    for (const QString& p : {root + "/documents", root + "/documents/database"}) ::chmod(QFile::encodeName(p), 0755);
    for (const QString& p :
         {root + "/documents/database/vorel_chat.db", root + "/downloads/export.json", root + "/outside.txt"})
        ::chmod(QFile::encodeName(p), 0644);
    // The link lies inside the private folder and its target outside, so following it would change
    // outside.txt.
    ASSERT_TRUE(QFile::link(root + "/outside.txt", root + "/documents/link.txt"));

    // Constructing the provider does the tightening; nothing else is called before the modes are
    // read.
    XdgPathProvider paths(root);
    // Folders keep the execute bit, without which their owner could not enter them; files get
    // 0600.
    EXPECT_EQ(mode(root + "/documents"), 0700u);
    EXPECT_EQ(mode(root + "/documents/database"), 0700u);
    EXPECT_EQ(mode(root + "/documents/database/vorel_chat.db"), 0600u);
    EXPECT_EQ(mode(root + "/outside.txt"), 0644u) << "a link's target is not ours to change";
    EXPECT_EQ(mode(root + "/downloads/export.json"), 0644u) << "downloads are the user's, not the app's";
}

// A second start on one profile does not run a second copy: it finds the profile taken, asks the
// running copy to come forward and gets its answer. Another profile is free.
TEST(SingleInstanceTest, ASecondStartOnAProfileHandsOverToTheFirst) {
    QTemporaryDir profile;
    SingleInstance first(profile.path());
    ASSERT_TRUE(first.acquire());
    int activations = 0;
    // The handler refers to a local counter, so it must not run after this test's scope ends.
    first.setActivationHandler([&] { ++activations; });

    SingleInstance second(profile.path());
    EXPECT_FALSE(second.acquire());
    // The second copy waits for the answer the way a starting process does, while this one's
    // event loop serves it.
    QFuture<bool> handed = QtConcurrent::run([&second] { return second.handOver(); });
    ASSERT_TRUE(test::waitUntil([&] { return handed.isFinished(); }));
    EXPECT_TRUE(handed.result());
    // One hand-over brings the running copy forward exactly once.
    EXPECT_EQ(activations, 1);

    QTemporaryDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_TRUE(elsewhere.acquire());
}

TEST_F(PluginsTest, ScrollingScreenshotStripsAddUpToTheWholeCapture) {
    // Text and antialiased round shapes that cross every strip boundary; strips of 100 physical
    // rows at three times the size cut the content every 33 logical rows.
    struct Rounds : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(Qt::yellow, 1.5));
            p.setBrush(QColor(40, 120, 200, 180));
            // Shapes 30 rows high start every 23 rows, so neighbours overlap by 7 and a cut at any
            // height goes through at least one of them.
            for (int y = 0; y < height(); y += 23) p.drawRoundedRect(QRectF(4 + y % 50, y + 0.5, 150, 30), 12, 12);
        }
    };
    QScrollArea area;
    area.resize(220, 120);
    auto* content = new Rounds;
    // Fills the widget with its own palette colour, so a strip that lost the background would
    // differ from the whole capture.
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(30, 10, 60));
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < 12; ++i) column->addWidget(new QLabel(QString("row %1 with some text").arg(i)));
    area.setWidget(content);
    area.show();
    WidgetScrollingScreenshot shot;
    // Converted to the format of `joined`, because images of different formats do not compare as
    // equal.
    const QImage whole = shot.capture(&area, 3.0).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto strips = shot.captureStrips(&area, 3.0, 100);
    ASSERT_TRUE(strips);
    // The size is given in physical pixels, three for each logical one.
    EXPECT_EQ(strips->size(), content->size() * 3);
    // The pixels start uninitialised, so the strips have to cover the image completely.
    QImage joined(strips->size(), QImage::Format_ARGB32_Premultiplied);
    int y = 0, count = 0;
    while (!strips->atEnd()) {
        QImage strip = strips->next();
        // A null strip means the capture broke off, which is different from atEnd.
        ASSERT_FALSE(strip.isNull());
        EXPECT_LE(strip.height(), 100);
        // At a ratio of 3 the painter would draw a strip of 100 rows only about 33 high; at 1 each
        // pixel lands on one pixel.
        strip.setDevicePixelRatio(1.0);
        QPainter p(&joined);
        // Copies the strip's pixels with their alpha, where the default mode would blend them with
        // the uninitialised ones below.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, y, strip);
        y += strip.height();
        ++count;
    }
    // Equal heights show that the strips neither leave rows out at the end nor add any.
    EXPECT_EQ(y, joined.height());
    // Several strips are needed for the comparison to say anything about their boundaries.
    EXPECT_GT(count, 3);
    joined.setDevicePixelRatio(3.0);
    EXPECT_EQ(joined, whole);
    // A view that changed width since the capture began gives no more strips.
    const auto later = shot.captureStrips(&area, 3.0, 100);
    // `later` was begun at the old width. Strips of the new width would not fit those before them,
    // so next has to give a null image.
    content->resize(content->width() + 20, content->height());
    EXPECT_TRUE(later->next().isNull());
}
