/*
 * Checks how custom font files become usable families: deriving names, loading the folder at
 * start, adding from bytes or through a picker, deleting, and rendering through Qt. The service is
 * one shared instance, so the fixture makes it forget its fonts around each test that uses it.
 * Those tests mostly write files, wait for the service's coroutine, then compare its family list
 * with the folder's contents. Real DejaVu data stored under invented file names separates the name
 * a file gives from the family inside it.
 */
#include "settings/font_manager_service.h"
#include "support/portable_paths_fixture.h"
#include "support/roles_fixture.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

using namespace vorel;

namespace {

// The trailing slash is needed because fontBytes appends the file name directly.
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

class FontManagerTest : public test::PortablePathsTest {
protected:
    void SetUp() override {
        PortablePathsTest::SetUp();
        fonts().forgetLoaded();
        picker = std::make_shared<test::FakeFilePicker>();
        // Service and test share this object, so setting picker->next in a test decides what the
        // next pick returns.
        pluginRegistry().add<FilePicker>(picker);
    }
    void TearDown() override {
        // Runs ahead of the base teardown, so the service is emptied while the base fixture is
        // still in place.
        fonts().forgetLoaded();
        PortablePathsTest::TearDown();
    }
    static FontManagerService& fonts() { return FontManagerService::instance(); }
    static QString folder() { return fonts().customFontsPath(); }
    // A failed ASSERT here returns from put only; the calling test carries on with the failure
    // recorded. The file closes on return, so its bytes are on disk before the service reads them.
    static void put(const QString& name, const QByteArray& bytes) {
        QFile f(folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    static QByteArray fontBytes(const char* file) {
        QFile f(kDejaVu + QLatin1String(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        return f.readAll();
    }
    // Hidden files are included so a stray dot file can't go unnoticed, and sorting by name allows
    // comparing whole lists.
    static QStringList files() { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    std::shared_ptr<test::FakeFilePicker> picker;
};

}  // namespace

// The family is the base name up to its first dot, so ".hidden.ttf" gives an empty one. For
// display, each underscore or hyphen becomes a space and each word gets one leading capital:
// "a__b" keeps two spaces.
TEST(FontManagerNames, FamilyAndDisplayNames) {
    const struct {
        const char* file;
        const char* family;
        const char* display;
    } cases[] = {{"My_Font-Bold.ttf", "My_Font-Bold", "My Font Bold"},
                 {"/x/y/my_font-BOLD.otf", "my_font-BOLD", "My Font Bold"},
                 {"Noto.Sans.ttf", "Noto", "Noto"},
                 {".hidden.ttf", "", ""},
                 {"a__b.ttf", "a__b", "A  B"},
                 {"iPhone.otf", "iPhone", "Iphone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FontManagerService::extractFontName(c.file), c.family);
        EXPECT_EQ(FontManagerService::generateDisplayName(c.family), c.display);
    }
}

// Three of six files register. "FONT.TTF" shows the extension's case is ignored, "notes.txt" fails
// on extension despite holding a real font, ".hidden.ttf" has no family name, and "Empty.ttf" has
// no data.
TEST_F(FontManagerTest, StartUpRegistersTheFontFilesOfTheFolderUnderTheirFileNames) {
    put("My_Font-BOLD.ttf", fontBytes("DejaVuSans.ttf"));
    put("FONT.TTF", fontBytes("DejaVuSerif.ttf"));
    put("Noto.Sans.ttf", fontBytes("DejaVuSansMono.ttf"));
    put("notes.txt", fontBytes("DejaVuSans.ttf"));
    put(".hidden.ttf", fontBytes("DejaVuSans.ttf"));
    put("Empty.ttf", QByteArray());
    QCoro::waitFor(fonts().initialize());
    QStringList loaded = fonts().getCustomFonts();
    loaded.sort();
    EXPECT_EQ(loaded, (QStringList{"FONT", "My_Font-BOLD", "Noto"}));
    EXPECT_EQ(fonts().getFontDisplayName("My_Font-BOLD"), "My Font Bold");
    EXPECT_EQ(fonts().getFontDisplayName("Noto"), "Noto");
    // An unlisted name comes back untouched, not prettified to "Not Listed".
    EXPECT_EQ(fonts().getFontDisplayName("Not_Listed"), "Not_Listed");
    EXPECT_TRUE(files().contains("Empty.ttf")) << "a skipped file stays";

    // Text named by the file's family renders in that font, with its metrics.
    QFont custom;
    custom.setFamilies({"My_Font-BOLD"});
    custom.setPixelSize(20);
    QFont dejaVu(QStringLiteral("DejaVu Sans"));
    dejaVu.setPixelSize(20);
    // QFontInfo reports the font actually matched, so the file's name must lead to the DejaVu Sans
    // data stored in it.
    EXPECT_EQ(QFontInfo(custom).family(), "DejaVu Sans");
    const QString sample = QStringLiteral("The quick brown fox 1234567890");
    EXPECT_EQ(QFontMetrics(custom).horizontalAdvance(sample), QFontMetrics(dejaVu).horizontalAdvance(sample));
    QFont mono;
    mono.setFamilies({"Noto"});
    EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << "Noto.Sans.ttf holds a monospaced font here";

    // A second start adds no duplicates.
    QCoro::waitFor(fonts().initialize());
    EXPECT_EQ(fonts().getCustomFonts().size(), 3);
}

TEST_F(FontManagerTest, AddingBytesThatAreNoFontAnswersFalseAndLeavesNoFile) {
    EXPECT_FALSE(QCoro::waitFor(fonts().addFontFromBytes("definitely not a font", "Garbage", "Garbage.ttf")));
    EXPECT_FALSE(QCoro::waitFor(fonts().addFontFromBytes(QByteArray(), "Nothing", "Nothing.ttf")));
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(fonts().getCustomFonts().isEmpty());
    // The bytes are a valid font, so only the path in the file name can cause the refusal.
    EXPECT_FALSE(QCoro::waitFor(fonts().addFontFromBytes(fontBytes("DejaVuSans.ttf"), "x", "../escape.ttf")));
    EXPECT_FALSE(QFile::exists(folder() + "/../escape.ttf"));
}

TEST_F(FontManagerTest, AddingAListedFamilyAgainWritesNothing) {
    ASSERT_TRUE(QCoro::waitFor(fonts().addFontFromBytes(fontBytes("DejaVuSans.ttf"), "Twice", "Twice.ttf")));
    // Still true, because the family is already listed, yet neither the new bytes nor the .otf
    // name reaches the folder.
    EXPECT_TRUE(QCoro::waitFor(fonts().addFontFromBytes(fontBytes("DejaVuSerif.ttf"), "Twice", "Twice.otf")));
    EXPECT_EQ(files(), QStringList{"Twice.ttf"});
    EXPECT_EQ(fonts().getCustomFonts(), QStringList{"Twice"});
}

TEST_F(FontManagerTest, DeletingAFamilyRemovesEveryFileOfIt) {
    put("Foo.ttf", fontBytes("DejaVuSans.ttf"));
    // "Foo.Italic.otf" also yields "Foo", so two files share one listed family.
    put("Foo.Italic.otf", fontBytes("DejaVuSans-Oblique.ttf"));
    put("Foo.txt", "notes");
    put("Bar.ttf", fontBytes("DejaVuSerif.ttf"));
    QCoro::waitFor(fonts().initialize());
    EXPECT_EQ(fonts().getCustomFonts().count("Foo"), 1);
    EXPECT_FALSE(QCoro::waitFor(fonts().deleteCustomFont("Unlisted")));
    EXPECT_TRUE(QCoro::waitFor(fonts().deleteCustomFont("Foo")));
    // "Foo.txt" is gone too: removal goes by the derived name, not by whether the file is a font.
    EXPECT_EQ(files(), QStringList{"Bar.ttf"});
    EXPECT_EQ(fonts().getCustomFonts(), QStringList{"Bar"});
    EXPECT_EQ(fonts().getFontDisplayName("Foo"), "Foo");
}

TEST_F(FontManagerTest, PickingTellsAddedFromCancelledFromFailed) {
    const QString source = env->root() + "/Picked_Font.otf";
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fontBytes("DejaVuSans.ttf"));
    }
    const QString garbage = env->root() + "/Broken.ttf";
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no font here");
    }
    using Result = CustomFontLibrary::PickResult;
    // An empty selection stands for the user closing the picker.
    picker->next = {};
    EXPECT_EQ(QCoro::waitFor(fonts().pickAndAddFont()), Result::Cancelled);
    picker->next = {garbage};
    EXPECT_EQ(QCoro::waitFor(fonts().pickAndAddFont()), Result::Failed);
    picker->next = {source};
    EXPECT_EQ(QCoro::waitFor(fonts().pickAndAddFont()), Result::Added);
    EXPECT_EQ(files(), QStringList{"Picked_Font.otf"});
    EXPECT_EQ(fonts().getCustomFonts(), QStringList{"Picked_Font"});
}

TEST_F(FontManagerTest, BeforeThePathsAreKnownNothingIsLoadedOrAdded) {
    // Must precede the reset, as put asks the service for its folder.
    put("Early.ttf", fontBytes("DejaVuSans.ttf"));
    PathUtils::reset();
    QCoro::waitFor(fonts().initialize());
    EXPECT_TRUE(fonts().getCustomFonts().isEmpty());
    EXPECT_FALSE(QCoro::waitFor(fonts().addFontFromBytes(fontBytes("DejaVuSans.ttf"), "Late", "Late.ttf")));
    // Restores the paths before the fixture's teardown runs.
    QCoro::waitFor(PathUtils::init());
}

TEST_F(FontManagerTest, TheLxgwPresetNameRendersInTheInstalledWenKai) {
    QCoro::waitFor(fonts().initialize());
    QFont preset;
    preset.setFamilies({"LXGWWenKai"});
    // A fallback font would report another family here, so WenKai must be available to Qt although
    // the test puts no file in the folder.
    EXPECT_EQ(QFontInfo(preset).family(), "LXGW WenKai");
}
