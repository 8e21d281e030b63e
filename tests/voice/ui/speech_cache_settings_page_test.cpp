/*
 * Checks the settings page that shows and clears the speech and image caches, using real files
 * whose ages are set by hand. Tests without a question build a bare page with open(), while those
 * that need a dialog call show(), which places the page in a window with a navigator. Clearing
 * goes through clearWith(), which arranges the answer before it clicks and then waits for the
 * report, so a test can inspect the folders straight afterwards. Reports land in a recording
 * presenter shared by the fixture. The last test writes pictures and is skipped unless its
 * environment variable is set.
 */
#include "voice/ui/speech_cache_settings_page.h"
#include "voice/voice_fixture.h"

#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/enhanced_slider.h"
#include "plugins/json_preference_store.h"
#include "storage/image_cache_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/dialog_answers.h"
#include "support/widget_waits.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Keeps the texts in order of arrival, so a growing list shows that a clear has reported.
class CacheToasts final : public ToastPresenter {
public:
    void present(const Toast& toast) override { texts << toast.text; }
    void hideCurrent() override {}
    QStringList texts;
};

// A file of `bytes` modified `ageDays` ago.
void writeAged(const QString& path, int bytes, int ageDays) {
    // The folder may not exist yet, and opening a file for writing would not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT leaves this helper alone, not the calling test, which would carry on without the
    // file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    // Buffered bytes must reach the disk before the time is set, as writing them on close would
    // renew the modification time.
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
}

class SpeechCacheSettingsPageTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        ToastUtils::setPresenter(&toasts);
    }
    // The presenter is unset first because it points at a member of this fixture. The window, and
    // the page in it, goes before the base class takes down the environment whose preferences the
    // page uses.
    void TearDown() override {
        ToastUtils::setPresenter(nullptr);
        window.reset();
        VoiceTest::TearDown();
    }
    // The page shown in a window with the navigator its questions appear over.
    SpeechCacheSettingsPage* show() {
        // Replacing the window also destroys the page of an earlier call, so a returned pointer is
        // good until the next show() or window.reset().
        window = std::make_unique<QWidget>();
        window->resize(400, 800);
        // Owned by the window through its parent, as is the page below.
        new AppNavigator(window.get());
        auto* page = new SpeechCacheSettingsPage(env->stores().preferences(), window.get());
        page->resize(window->size());
        window->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // Clicks a clear button, answers its question (when `answer` is set: 0 Cancel, 1 Clear) and
    // waits until the clear has reported, or until a refused question has closed.
    void clearWith(QWidget* page, const char* button, std::optional<int> answer) {
        // Taken before the click, so that a report from an earlier clear is not mistaken for this
        // one.
        const qsizetype before = toasts.texts.size();
        // Held by the answering timer too, which outlives this call when no question comes.
        const auto answered = std::make_shared<bool>(false);
        // The answer is arranged before the click that brings the question up. The index selects
        // the button by object name, so 1 clicks "choice1".
        if (answer)
            whenDialog<ChoiceDialog>([answered, index = *answer](ChoiceDialog* d) {
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("choice%1").arg(index)), Qt::LeftButton);
                *answered = true;
            });
        page->findChild<QPushButton*>(QLatin1String(button))->click();
        if (answer) ASSERT_TRUE(waitUntil([&] { return *answered; }));
        // An empty optional does not equal 0, so a clear without a question goes on to wait for
        // its report. After a cancel no report is awaited, and waiting for one would fail.
        if (answer == 0) {
            ASSERT_TRUE(waitUntil([&] { return !visibleQuestion(); }));
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return toasts.texts.size() > before; }));
    }
    static bool visibleQuestion() {
        // Searches the whole application, so the question is found whatever its parent is.
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<ChoiceDialog*>(w) && w->isVisible()) return true;
        return false;
    }

    CacheToasts toasts;
    std::unique_ptr<QWidget> window;

    // The page has no parent here, so the caller owns it and can destroy it at a chosen moment.
    std::unique_ptr<SpeechCacheSettingsPage> open() {
        auto page = std::make_unique<SpeechCacheSettingsPage>(env->stores().preferences());
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // The label must exist under this object name, as the lookup is dereferenced unchecked.
    static QString text(QWidget* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
};

// Sizes are shown in units of 1048576 bytes: 100000000 bytes are about 95.4 and show as 95 MB,
// while 209715200 are exactly 200. Values outside a control's range show at its edge, so a
// probability of 0.8 reads 50% and a limit of 10 bytes reads 50 MB. An expiry of 3650 stands for
// never.
TEST_F(SpeechCacheSettingsPageTest, StoredValuesShowWithinTheControlsRanges) {
    struct Case {
        double probability;
        qint64 maxBytes;
        qint64 expiry;
        const char* probabilityText;
        const char* sizeText;
        const char* expiryText;
    } cases[] = {
        {0.8, 100000000, 3650, "Clear probability: 50%", "Max cache size: 95 MB", "Cache expiry time: Never expire"},
        {0.2, 209715200, 100, "Clear probability: 20%", "Max cache size: 200 MB", "Cache expiry time: 91 days"},
        {0.0, 10, 7, "Clear probability: 0%", "Max cache size: 50 MB", "Cache expiry time: 7 days"},
    };
    for (const Case& c : cases) {
        env->preferences().setDouble("speech_cache_clear_probability", c.probability);
        env->preferences().setInt("image_cache_max_size", c.maxBytes);
        env->preferences().setInt("image_cache_expiry_days", c.expiry);
        // A new page for each case, because the stored values are read while it loads.
        auto page = open();
        EXPECT_EQ(text(page.get(), "clearProbabilityText"), c.probabilityText);
        EXPECT_EQ(text(page.get(), "imageMaxSizeText"), c.sizeText);
        EXPECT_EQ(text(page.get(), "imageExpiryText"), c.expiryText);
        // Shown only: the stored values stay until a control moves.
        EXPECT_DOUBLE_EQ(*env->preferences().getDouble("speech_cache_clear_probability"), c.probability);
        EXPECT_EQ(*env->preferences().getInt("image_cache_max_size"), c.maxBytes);
    }
}

TEST_F(SpeechCacheSettingsPageTest, ChangesAreSavedAndAPendingOneSurvivesClosing) {
    // One step below the expiry slider's top, so that a single click reaches it.
    env->preferences().setInt("image_cache_expiry_days", 90);
    auto page = open();
    // The sliders are addressed by position below: 0 is the clear probability, 2 the image size
    // limit and 3 the image expiry. A control added between them would shift these indexes.
    const auto sliders = page->findChildren<EnhancedSlider*>();
    ASSERT_EQ(sliders.size(), 4);

    // A speech slider saves at once.
    sliders[0]->plusButton()->click();
    EXPECT_DOUBLE_EQ(*env->preferences().getDouble("speech_cache_clear_probability"), 0.15);
    EXPECT_EQ(text(page.get(), "clearProbabilityText"), "Clear probability: 15%");

    // The expiry slider's top position means never; it is saved after a pause...
    sliders[3]->plusButton()->click();
    EXPECT_EQ(text(page.get(), "imageExpiryText"), "Cache expiry time: Never expire");
    EXPECT_EQ(*env->preferences().getInt("image_cache_expiry_days"), 90) << "not before the pause";
    // The top position is stored as 3650 days, the same value that the page shows as never.
    ASSERT_TRUE(waitUntil([&] { return env->preferences().getInt("image_cache_expiry_days") == 3650; }));

    // ...or, when the page closes first, at once.
    sliders[2]->plusButton()->click();
    // No event loop runs between the click and this line, so the pause cannot have ended. The
    // value can be stored only if destroying the page writes it.
    page.reset();
    EXPECT_EQ(*env->preferences().getInt("image_cache_max_size"), 250LL * 1048576);
}

// Two of the files are 40 days old and one is a day old. The chat message names one of the old
// ones, which lets the steps tell age apart from use.
TEST_F(SpeechCacheSettingsPageTest, ImageClearsAskFirstAndKeepWhatTheChatsShow) {
    const QString images = ImageCacheService::cacheFolder();
    writeAged(images + "/shown.jpg", 10, 40);
    writeAged(images + "/unused-old.jpg", 10, 40);
    writeAged(images + "/unused-young.jpg", 10, 1);
    // Stored before the page does any clearing, since this message is what protects shown.jpg.
    QCoro::waitFor(env->stores().chats().appendChatMessage(
        QStringLiteral("chat-1"), Json{{"role", "user"},
                                       {"content", "![Image](rel://image_cache/shown.jpg)"},
                                       {"timestamp", "2024-01-01T00:00:00.000"}}));
    auto* page = show();
    EXPECT_EQ(text(page, "imageCacheStats").section(u'\n', 0, 0), "Image cache file count: 3");
    // Every size says its unit.
    EXPECT_TRUE(text(page, "imageCacheStats").section(u'\n', 1, 1).endsWith(" MB"));
    EXPECT_TRUE(text(page, "imageCacheStats").section(u'\n', 3, 3).startsWith("Image cache size limit: "));
    EXPECT_TRUE(text(page, "imageCacheStats").section(u'\n', 3, 3).endsWith(" MB"));

    // The steps run on one page and build on each other. Cancelling leaves all three files.
    // Clearing the expired ones removes unused-old.jpg but keeps shown.jpg, equally old, because a
    // chat uses it. Clearing all then removes unused-young.jpg and again keeps shown.jpg.
    struct Step {
        const char* button;
        int answer;  // 0 Cancel, 1 Clear
        QStringList left;
        const char* toast;
    } steps[] = {
        {"clearAllImage", 0, {"shown.jpg", "unused-old.jpg", "unused-young.jpg"}, nullptr},
        {"clearExpiredImage", 1, {"shown.jpg", "unused-young.jpg"},
         "Cleared 1 expired image cache files; kept 1 that chats still use"},
        {"clearAllImage", 1, {"shown.jpg"}, "Cleared 1 image cache files; kept 1 that chats still use"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        clearWith(page, step.button, step.answer);
        // Read without a further wait, so the deletions must be done by the time the report
        // appears.
        QStringList left = QDir(images).entryList(QDir::Files);
        left.sort();
        EXPECT_EQ(left, step.left);
        // The cancelled step has no toast to compare.
        if (step.toast) EXPECT_EQ(toasts.texts.last(), step.toast);
    }
    // Waited for, because the statistics may be refreshed later than the report.
    EXPECT_TRUE(waitUntil([&] { return text(page, "imageCacheStats").startsWith("Image cache file count: 1"); }));
}

// One file goes into each of the three folders that the speech section adds up. Together they hold
// 3072 bytes, about 0.003 MB, which rounds to the 0.00 expected below.
TEST_F(SpeechCacheSettingsPageTest, TheSpeechSectionCountsAndClearsTheVoiceCallFolders) {
    writeAged(PathUtils::speechCachePath() + "/a.mp3", 1024, 1);
    writeAged(env->documentsPath() + "/audio_cache/b.mp3", 1024, 1);
    writeAged(env->documentsPath() + "/audio_debug/raw_audio_1.mp3", 1024, 1);
    auto* page = show();
    EXPECT_EQ(text(page, "speechCacheStats"), "Speech cache file count: 3\nSpeech cache total size: 0.00 MB");
    // No answer is given because this button clears without asking, unlike the image buttons.
    clearWith(page, "clearSpeechCache", std::nullopt);
    EXPECT_EQ(toasts.texts.last(), "Cleared 3 speech cache files");
    EXPECT_EQ(filesIn(env->documentsPath() + "/audio_cache") + filesIn(env->documentsPath() + "/audio_debug"), 0);
    EXPECT_TRUE(waitUntil([&] { return text(page, "speechCacheStats").startsWith("Speech cache file count: 0"); }));
}

// Pictures of the page for a person to look at, in both languages: the statistics, the question
// before the image cache is cleared and the report after it. Set VOREL_SCREENSHOT_DIR and run
// under Xvfb (QT_QPA_PLATFORM=xcb) so that the question is in the picture.
TEST_F(SpeechCacheSettingsPageTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
    AppTheme::apply(QColor(AppTheme::kDefaultSeed));
    for (const char* language : {"en", "zh"}) {
        // The locale is set first, so that the localization service initializes for the new
        // language.
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(language)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        // Written anew for each language, because the round before has cleared the unused image.
        writeAged(PathUtils::speechCachePath() + "/a.mp3", 300000, 1);
        writeAged(env->documentsPath() + "/audio_cache/b.mp3", 200000, 1);
        writeAged(env->documentsPath() + "/audio_debug/raw_audio_1.mp3", 200000, 1);
        writeAged(ImageCacheService::cacheFolder() + "/shown.jpg", 50000, 40);
        writeAged(ImageCacheService::cacheFolder() + "/unused.jpg", 50000, 40);
        QCoro::waitFor(env->stores().chats().appendChatMessage(
            QStringLiteral("chat-1"), Json{{"role", "user"},
                                           {"content", "![Image](rel://image_cache/shown.jpg)"},
                                           {"timestamp", "2024-01-01T00:00:00.000"}}));
        auto* page = show();
        // The recording presenter draws nothing, so a real messenger is put in for the report to
        // be visible. It belongs to the window.
        ToastUtils::setPresenter(new ToastMessenger(window.get()));
        // Under xcb the screen area is grabbed, which takes in a dialog that is a window of its
        // own; elsewhere the window draws itself alone. The 400 by 800 must match the size set in
        // show(). A name comes out as "en_cache_1_top.png".
        auto snap = [&](const char* name) {
            waitForLaidOut(window.get());
            const QPixmap picture =
                QGuiApplication::platformName() == "xcb"
                    ? QGuiApplication::primaryScreen()->grabWindow(0, window->x(), window->y(), 400, 800)
                    : window->grab();
            picture.save(folder + "/" + language + "_cache_" + name + ".png");
        };
        snap("1_top");
        // Far beyond the scroll range, which Qt limits to the maximum, so the page lands at its
        // bottom.
        page->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
        snap("2_image_section");
        const auto asked = std::make_shared<bool>(false);
        // The callback holds `snap` by reference, so this round must not end before it has run;
        // the wait on `asked` sees to that. The picture is taken before the click, while the
        // question is still up.
        whenDialog<ChoiceDialog>([&snap, asked](ChoiceDialog* d) {
            snap("3_clear_question");
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("choice1")), Qt::LeftButton);
            *asked = true;
        });
        page->findChild<QPushButton*>("clearAllImage")->click();
        ASSERT_TRUE(waitUntil([&] { return *asked; }));
        // Two images were written and the chat holds one, so a count of 1 means the clear is
        // finished and shown.
        ASSERT_TRUE(waitUntil([&] { return text(page, "imageCacheStats").contains(": 1\n"); }));
        snap("4_cleared_report");
        ToastUtils::clearSnackBars();
        // Put back before the window goes, because the window takes the messenger with it and the
        // presenter would be left pointing at a destroyed object.
        ToastUtils::setPresenter(&toasts);
        window.reset();
    }
    // Both services are singletons and the last round left them in Chinese, which later tests in
    // this process would inherit.
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
}

}  // namespace
