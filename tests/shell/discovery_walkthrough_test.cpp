/*
 * Walks through the discovery tab with simulated clicks and typing, against a catalogue served by
 * a loopback HTTP server. The fixture removes any default catalogue, so the address typed in the
 * sources page is the only source of cards. From there the steps depend on each other: the grid
 * fills from that source, a search leads to a card, and the card yields first a knowledge book and
 * then a role. Each click is followed by a wait for the widget or stored result that the next step
 * needs.
 */
#include "shell/area_wiring.h"
#include "support/chat_tab_fixture.h"
#include "support/loopback_http_server.h"

#include "core/bundled_files.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/crop_dialog.h"
#include "roles/png_processor.h"
#include "roles/catalogue_sources.h"
#include "roles/ui/character_detail_page.h"
#include "roles/ui/discovery_page.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/roles_routes.h"
#include "settings/ui/home_settings_page.h"
#include "shell/app_context.h"
#include "shell/home/my_home_page.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

using namespace vorel;

namespace {

// Draws a 300 by 400 picture with centred white text and returns it as PNG bytes, so the covers
// and the card need no image files on disk.
QByteArray coverPng(QColor colour, const QString& text) {
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(48);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    // Painting is ended explicitly so that the painter has let go of the image before it is
    // encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The paths are built from the id: "alice" gives cards/alice.png and covers/alice.png. They are
// relative to the catalogue's address, and the server's handler answers them below /oc/.
Json listing(const char* id, const char* name, const char* gender, const char* intro) {
    return Json{{"id", id},         {"name", name},       {"fileName", "card.png"}, {"filePath", std::string("cards/") + id + ".png"},
                {"coverPath", std::string("covers/") + id + ".png"}, {"fileType", "png"}, {"uploadTime", "2024-05-01T08:00:00Z"},
                {"gender", gender}, {"intro", intro},     {"description", "d"},      {"personality", "p"}};
}

// A person adds a loopback catalogue in the sources page, searches its grid, imports a knowledge
// book from a card and then the card itself, and saves the role. With VOREL_SCREENSHOT_DIR set,
// each step is also written there as a picture.
class DiscoveryWalkthroughTest : public test::ChatTabTest {
protected:
    void SetUp() override {
        ChatTabTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        // A copy that names no catalogue and ships none: the person brings their own.
        CatalogueSources::setDefaultBaseUrls(std::pair{QString(), QString()});
        // The override points at an empty temporary folder, so no bundled file can supply a
        // catalogue. It applies beyond this object, which is why TearDown lifts it again.
        BundledFiles::setRootOverride(nothingShipped.path());
        AppTheme::apply(QColor(AppTheme::kDefaultSeed));
        folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        const Json cards = Json{{"cards", Json::array({listing("alice", "Alice", "female", "A lighthouse keeper who writes letters to the sea."),
                                                       listing("bob", "Bob", "male", "A baker with a secret recipe."),
                                                       listing("malia", "Malia", "female", "A cartographer of dreams."),
                                                       listing("iris", "Iris", "other", "A clockwork gardener.")})}};
        // Only the first card, Alice, gets a story and a knowledge book. The book's path is served
        // below; the story's is not and would be answered with 404.
        Json withBook = cards;
        withBook["cards"][0]["stories"] = Json::array({Json{{"name", "Letters"}, {"path", "stories/letters.json"}}});
        withBook["cards"][0]["knowledgeBases"] = Json::array({Json{{"name", "Lighthouse lore"}, {"path", "books/lore.txt"}}});
        // The listing is captured by value because the handler is called long after SetUp has
        // returned.
        server.setHandler([this, withBook](const test::LoopbackHttpServer::Request& r) {
            const QString path = r.path();
            if (path == QLatin1String("/oc/cards.json"))
                return test::LoopbackHttpServer::Response::json(QByteArray::fromStdString(withBook.dump()));
            if (path.startsWith(QLatin1String("/oc/covers/"))) {
                static const QColor colours[] = {QColor(70, 90, 160), QColor(150, 80, 60), QColor(60, 130, 90),
                                                 QColor(120, 70, 140)};
                // The prefix "/oc/covers/" is 11 characters long, so "/oc/covers/alice.png" leaves
                // "alice.png", and the part before the first dot is "alice". That name selects one
                // of the four colours by its hash and gives the letter "A" to draw.
                const QString name = path.mid(11).section('.', 0, 0);
                return test::LoopbackHttpServer::Response::text(coverPng(colours[qHash(name) % 4], name.left(1).toUpper()),
                                                                 200, "image/png");
            }
            if (path == QLatin1String("/oc/cards/alice.png")) {
                // The character's data travels inside the picture: this JSON is embedded in the
                // PNG, and the import has to read name and first message back out of it.
                const Json card = Json::parse(
                    R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"Alice","description":"Keeps the light.","first_mes":"The tide is late tonight."}})");
                return test::LoopbackHttpServer::Response::text(
                    PngProcessor::embedJsonInPng(coverPng(QColor(70, 90, 160), "A"), card, "alice.png"), 200, "image/png");
            }
            if (path == QLatin1String("/oc/books/lore.txt"))
                return test::LoopbackHttpServer::Response::text("The lamp was lit in 1852.");
            return test::LoopbackHttpServer::Response::text("missing", 404);
        });
        // The button for adding sources leads to this route, so the navigator must know it before
        // the test clicks there.
        nav->registerRoute(QLatin1String(routes::kDiscoverySettings),
                           [this](const QVariant&) -> QWidget* { return new HomeSettingsPage(env->stores().preferences()); });
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    }
    void TearDown() override {
        PathUtils::reset();
        // Editors still open, for example after a failed assertion, are closed while the root
        // widget and the stores still exist.
        for (auto* e : root->findChildren<RoleConfigDialog*>()) e->reject();
        CatalogueSources::setDefaultBaseUrls(std::nullopt);
        BundledFiles::setRootOverride(std::nullopt);
        ChatTabTest::TearDown();
    }
    // The window, or under offscreen rendering the given dialog, which is a window of its own.
    void snap(const QString& name, QWidget* dialog = nullptr) {
        if (folder.isEmpty()) return;
        test::waitForLaidOut(dialog ? dialog : root.get());
        QPixmap picture;
        // On xcb the screen area under the window is captured, so dialogs lying over it are in the
        // picture. Elsewhere a widget is rendered by itself, and a separate dialog has to be named
        // to be seen.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            picture = QGuiApplication::primaryScreen()->grabWindow(0, root->x(), root->y(), root->width(), root->height());
        else
            picture = (dialog ? dialog : root.get())->grab();
        picture.save(folder + QStringLiteral("/discovery_") + name + QStringLiteral(".png"));
    }
    // Polls until a visible widget of type T exists, either as a top-level window or below one,
    // and returns null if none appears in time. With several matches the last one visited wins, so
    // callers pass an object name where the type alone is too common.
    template <typename T>
    T* shown(const QString& name = {}) {
        T* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* self = qobject_cast<T*>(top); self && self->isVisible() && (name.isEmpty() || top->objectName() == name))
                    found = self;
                for (T* w : top->findChildren<T*>(name))
                    if (w->isVisible()) found = w;
            }
            return found != nullptr;
        });
        return found;
    }

    test::LoopbackHttpServer server;
    QTemporaryDir nothingShipped;
    QString folder;
};

TEST_F(DiscoveryWalkthroughTest, AddACatalogueSearchImportABookAndTheRole) {
    // The home page is built with the application's real tabs and pushed onto the navigator, so
    // imports can switch tabs as they do in use.
    auto* home = new MyHomePage(env->stores().apiConfigs(), env->stores().preferences(), homeTabs(env->context()));
    nav->push(home, "/");
    auto* discovery = qobject_cast<DiscoveryPage*>(home->tabPage(HomeTabs::Discovery));
    ASSERT_TRUE(discovery);
    auto* invite = shown<QPushButton>("discoveryOpenSources");
    ASSERT_TRUE(invite);
    snap("1_no_catalogue");

    QTest::mouseClick(invite, Qt::LeftButton);
    auto* sources = shown<HomeSettingsPage>();
    ASSERT_TRUE(sources);
    QTest::mouseClick(sources->findChild<QPushButton*>("addApiUrl"), Qt::LeftButton);
    auto* field = shown<QLineEdit>("apiUrlField");
    ASSERT_TRUE(field);
    // The address ends in /oc, the prefix the server's handler expects before cards.json, covers,
    // cards and books.
    QTest::keyClicks(field, server.url("/oc"));
    snap("2_add_source", field->window());
    field->window()->findChild<QPushButton*>("apiUrlConfirm")->click();
    ASSERT_TRUE(test::waitUntil([&] { return sources->sources().size() == 1; }));
    snap("3_sources");
    nav->pop();

    // Returning from the sources page starts no check by itself here; the wait needs both the four
    // cards and the end of loading, so the grid is not used while it is still being filled.
    ASSERT_TRUE(test::waitUntil([&] { return discovery->cards().size() == 4 && !discovery->isLoading(); }));
    auto* grid = discovery->findChild<QListView*>("discoveryGrid");
    ASSERT_TRUE(test::waitUntil([&] { return grid->isVisible(); }));
    snap("4_grid");
    QTest::mouseClick(discovery->findChild<QToolButton*>("discoverySearchButton"), Qt::LeftButton);
    QTest::keyClicks(discovery->findChild<QLineEdit*>("discoverySearchField"), "ali");
    // The search ignores case and matches inside names: "ali" finds Alice and also Malia, but
    // neither Bob nor Iris.
    ASSERT_EQ(grid->model()->rowCount(), 2);
    snap("5_search");

    // The grid paints its items itself, so there is no child widget to click. The click goes to
    // the viewport, at the centre of the first remaining row, which is Alice.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    auto* detail = shown<CharacterDetailPage>();
    ASSERT_TRUE(detail);
    QTest::mouseClick(detail->findChild<QPushButton*>("importSection2"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return toast() == QStringLiteral("Successfully imported knowledge book: Lighthouse lore"); }));
    // The book's name becomes a file name with the space replaced: "Lighthouse lore" is stored as
    // Lighthouse_lore.txt. Its content must equal the served text byte for byte.
    QFile book(env->documentsPath() + QStringLiteral("/vectorBook/Lighthouse_lore.txt"));
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(book.readAll(), QByteArray("The lamp was lit in 1852."));
    snap("6_detail");

    QTest::mouseClick(detail->findChild<QPushButton*>("cardImport"), Qt::LeftButton);
    auto* crop = shown<CropDialog>();
    ASSERT_TRUE(crop) << "the avatar is cut from the card's picture; " << toast().value_or("").toStdString();
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    auto* editor = shown<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    // The editor can be visible before the cropped avatar has reached its form, so the file is
    // awaited before the form is checked and saved.
    ASSERT_TRUE(test::waitUntil([&] { return editor->form().avatarFile.has_value(); }));
    // Importing the card also moves the home page from the discovery tab to the roles tab, behind
    // the editor.
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Roles);
    EXPECT_EQ(editor->form().name, QStringLiteral("Alice"));
    EXPECT_EQ(editor->form().firstMessage, QStringLiteral("The tide is late tonight."));
    snap("7_role_editor", editor);
    editor->findChild<QPushButton*>("roleSave")->click();
    // Saving finishes some time after the click, so the role store is searched repeatedly until a
    // role named Alice turns up.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const Json& role : env->stores().roles().getRoleConfigs())
            if (jsonText(role, "name") == QLatin1String("Alice")) return true;
        return false;
    }));
    snap("8_role_saved");
}

}  // namespace
