/*
 * Walks one long flow through the LivePage pages: empty list, generation from a prepared answer,
 * preview, save, settings, export, and import into a new TestEnv. Each step builds on what the
 * previous one left behind, so the order matters and a step that fails early stops the rest. The
 * pages are reached by clicks and routes where possible, and top() finds whichever page of a type
 * is on show after each move.
 */
#include "authoring_fixture.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/creator_routes.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "livepage/ui/live_page_list_page.h"
#include "livepage/web/live_page_overlay_dialog.h"
#include "livepage/ui/live_page_settings_page.h"
#include "platform/path_provider.h"
#include "storage/path_utils.h"
#include "storage/stores/live_page_store.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

// The model's prepared answer, with a line of prose before the tags. The HTML reads
// window.vorelLivePageData, so the demo data shows the name Ann and a bar 72% wide. The test
// compares the slug, the name and the demo data with literals of its own, so a change here has to
// be made there as well.
constexpr char kGenerated[] =
    "Here is your panel.\n<VOrelLivePageName>Status Panel</VOrelLivePageName>\n"
    "<VOrelLivePageSlug>status-panel</VOrelLivePageSlug>\n<VOrelLivePageIcon>📊</VOrelLivePageIcon>\n"
    "<VOrelLivePageShowIcon>true</VOrelLivePageShowIcon>\n"
    "<VOrelLivePageHtmlCode><!DOCTYPE html><html><body style=\"margin:0;font-family:sans-serif;background:#1e2230;"
    "color:#eee\"><div style=\"padding:16px\"><h3 id=\"who\">Hero</h3><div>HP <span id=\"hp\"></span></div>"
    "<div style=\"background:#444;height:12px;border-radius:6px\"><div id=\"bar\" style=\"background:#e0504a;"
    "height:12px;border-radius:6px\"></div></div></div><script>var d=window.vorelLivePageData||{};"
    "document.getElementById('who').textContent=d.name||'Hero';document.getElementById('hp').textContent=d.hp;"
    "document.getElementById('bar').style.width=(d.hp||0)+'%';</script></body></html></VOrelLivePageHtmlCode>\n"
    "<VOrelLivePageDataDefine>{\"type\":\"object\",\"properties\":{\"name\":{\"type\":\"string\"},"
    "\"hp\":{\"type\":\"number\"}}}</VOrelLivePageDataDefine>\n"
    "<VOrelLivePageDataDemo>{\"name\":\"Ann\",\"hp\":72}</VOrelLivePageDataDemo>\n"
    "<VOrelLivePageNote>Shows a character's name and health.</VOrelLivePageNote>";

// A person's way through the LivePage pages, from an empty list to an import into another
// documents folder. With VOREL_SCREENSHOTS set, each step leaves a picture of the window there.
class LivePagePersonPathTest : public test::AuthoringTest {
protected:
    void shot(const char* name) {
        const QString folder = qEnvironmentVariable("VOREL_SCREENSHOTS");
        if (folder.isEmpty()) return;
        test::waitForShown(window.get());
        QPixmap picture;
        // grabWindow takes the pixels from the screen, whereas grab() has the widgets paint
        // themselves. The second serves on other platforms and when the screen grab comes back
        // null.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && window->screen())
            picture = window->screen()->grabWindow(window->winId());
        if (picture.isNull()) picture = window->grab();
        // The folder has to exist already, as QPixmap::save does not create one.
        picture.save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    }
    // Polls until a visible T exists in the window; among several visible ones the last in child
    // order wins. Returns nullptr if the wait runs out, so callers assert the result before using
    // it.
    template <typename T>
    T* top() {
        T* found = nullptr;
        test::waitUntil([&] {
            for (T* w : window->findChildren<T*>())
                if (w->isVisible()) found = w;
            return found != nullptr;
        });
        return found;
    }
};

}  // namespace

TEST_F(LivePagePersonPathTest, FromAnEmptyListToAnImportElsewhere) {
    // Pictures show the application's own theme.
    if (!qEnvironmentVariableIsEmpty("VOREL_SCREENSHOTS")) AppTheme::apply(AppTheme::seed());
    storeConfigs(Json::array({modelConfig("c1", true)}));
    answerWith(QString::fromUtf8(kGenerated));
    // The route table must be set before pushNamed can resolve a name.
    nav->setRoutes(env->routes().table());
    nav->pushNamed(QLatin1String(routes::kCreatorLivePage));
    auto* list = top<LivePageListPage>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(test::waitUntil([&] { return !list->isLoading(); }));
    shot("01_empty_list");

    QTest::mouseClick(list->findChild<QPushButton*>("livePageCreateFirst"), Qt::LeftButton);
    auto* editor = top<LivePageAiCreatePage>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    editor->setRequestText("A status panel with the character's name and an HP bar");
    // The picker's answer is set before the click, because the click is what opens the picker.
    picker->next = {pictureFile("sketch.png", QSize(1600, 900))};
    QTest::mouseClick(editor->findChild<QPushButton*>("livePageSelectImage"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return editor->selectedImages().size() == 1; }));
    shot("02_ai_tab");
    QTest::mouseClick(editor->findChild<QPushButton*>("livePageGenerate"), Qt::LeftButton);
    // The switch to tab 1 marks the end of the generation; the form is read after it, when the
    // answer has been filled in.
    ASSERT_TRUE(test::waitUntil([&] { return editor->currentTab() == 1; }));
    EXPECT_EQ(editor->form().slug, "status-panel");
    EXPECT_EQ(server->lastRequest().path(), "/vision/v1/chat/completions") << "the sketch went to the vision model";
    shot("03_filled_form");

    QTest::mouseClick(editor->findChild<QToolButton*>("livePagePreview"), Qt::LeftButton);
    auto* overlay = top<LivePageOverlayDialog>();
    ASSERT_TRUE(overlay);
    // The preview receives the demo text from the answer parsed as JSON, with hp as the number 72.
    EXPECT_EQ(overlay->currentData(), (Json{{"name", "Ann"}, {"hp", 72}}));
    // The overlay needs to be ready only for the picture, so a run without screenshots does not
    // wait for that.
    if (!qEnvironmentVariableIsEmpty("VOREL_SCREENSHOTS")) {
        test::waitUntil([&] { return overlay->isReady(); });
        shot("04_preview");
    }
    overlay->reject();
    ASSERT_TRUE(test::waitUntil([&] { return !overlay->isVisible(); }));

    QTest::mouseClick(editor->findChild<QPushButton*>("livePageBarSave"), Qt::LeftButton);
    // The list becomes visible again once the editor has gone, and this same list object must have
    // picked up the saved page.
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible() && list->livePages().size() == 1; }));
    shot("05_list_with_card");

    auto* settings = new LivePageSettingsPage(storage());
    nav->push(settings);
    ASSERT_TRUE(test::waitUntil([&] { return !settings->isLoading(); }));
    shot("05b_settings");
    // The added variable is there for the picture. The page is popped without saveSettings(), so
    // this row is not stored.
    settings->setCurrentTab(1);
    settings->addEnvVar();
    shot("05c_settings_variables");
    nav->pop();

    // Export from the stored page's editor into the downloads folder.
    const QString id = list->livePages().first().id;
    QTest::mouseClick(list->findChild<QWidget*>("livePageRow"), Qt::LeftButton);
    editor = top<LivePageAiCreatePage>();
    ASSERT_TRUE(editor && test::waitUntil([&] { return editor->isLoaded() && editor->form().slug == "status-panel"; }));
    shot("06_editor_editing");
    // Queued before the export asks where to put the file. Choice 0 leads to the downloads folder,
    // where the file is looked up next.
    test::answerChoices({0});
    QCoro::waitFor(editor->exportLivePage());
    const QString exported =
        QDir(plugin<PathProvider>()->downloadsPath()).filePath(QStringLiteral("vorel_livepage_status-panel.json"));
    ASSERT_TRUE(QFile::exists(exported));
    // The copy lies in a folder of its own, so it does not depend on env, which is replaced below.
    // The folder is deleted with this object, which therefore has to live until the import is
    // done.
    QTemporaryDir carried;
    const QString file = carried.filePath(QStringLiteral("status.json"));
    ASSERT_TRUE(QFile::copy(exported, file));
    // Takes the editor and then the list off the navigator. The list was working on the stores of
    // env, so both leave before env is replaced.
    nav->pop();
    nav->pop();

    // Another world with a fresh documents folder imports the file.
    env = std::make_unique<test::TestEnv>();
    QCoro::waitFor(PathUtils::init());
    pluginRegistry().add<FilePicker>(picker);
    auto* fresh = new LivePageListPage(env->chat().stores);
    nav->push(fresh);
    ASSERT_TRUE(test::waitUntil([&] { return !fresh->isLoading(); }));
    EXPECT_TRUE(fresh->livePages().isEmpty());
    picker->next = {file};
    QCoro::waitFor(fresh->importLivePage());
    ASSERT_TRUE(test::waitUntil([&] { return fresh->livePages().size() == 1; }));
    const LivePageConfig imported = fresh->livePages().first();
    // The import creates a page with a new id; what carries over is the content, such as the name
    // and the demo data.
    EXPECT_NE(imported.id, id);
    EXPECT_EQ(imported.name, "Status Panel");
    EXPECT_EQ(imported.dataDemo, std::optional<QString>(R"({"name":"Ann","hp":72})"));
    shot("07_imported_elsewhere");
}
