// A story exported as a JSON file that keeps its pictures, shared and cleaned up.
#include "story/story_exporter.h"

#include "platform/share_sheet.h"
#include "platform/url_launcher.h"
#include "plugins/desktop_share_sheet.h"
#include "storage/path_utils.h"
#include "story/story_cast.h"
#include "story/story_importer.h"
#include "story_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

using namespace vorel;

namespace {

// Encodes a small red image in the given format, so the tests work with real picture bytes. The
// image has no alpha channel, which JPEG could not store.
QByteArray pictureBytes(const char* format) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class StoryExporterTest : public test::StoryTest {
protected:
    void SetUp() override {
        StoryTest::SetUp();
        selector = std::make_shared<test::FakeFileSelector>();
        pluginRegistry().add<FileSelector>(selector);
        // The share sheet gets a plain pointer to the selector, so the selector has to outlive it;
        // the fixture's member and the registry both hold it.
        pluginRegistry().add<ShareSheet>(std::make_shared<DesktopShareSheet>(selector.get()));
        pluginRegistry().add<UrlLauncher>(std::make_shared<test::FakeUrlLauncher>());
        QCoro::waitFor(PathUtils::init());
    }
    void TearDown() override {
        // Undone before the base class tears down, so that no path of this environment is carried
        // into the next test.
        PathUtils::reset();
        StoryTest::TearDown();
    }
    // A file under the documents folder; answers its "rel://" reference.
    QString documentFile(const QString& relative, const QByteArray& bytes) {
        const QString path = env->documentsPath() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // An ASSERT would not compile here, since it returns without a value and this helper
        // returns a string.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QStringLiteral("rel://") + relative;
    }
    // Export files waiting in the temporary folder.
    QStringList exportFiles() { return QDir(env->temporaryPath()).entryList({QStringLiteral("*.json")}, QDir::Files); }
    // Set up anew for each test. A test puts the dialog's answer in saveAnswer before exporting
    // and reads lastSuggestedName afterwards.
    std::shared_ptr<test::FakeFileSelector> selector;
};

}  // namespace

TEST_F(StoryExporterTest, FileNamesAreTheStoryNameMadeSafe) {
    // Each unsuitable character becomes one underscore, and another separates the name from the
    // number. "<T>?" thus turns into "_T__", and three underscores stand before the digits.
    const struct {
        const char* data;
        const char* name;
    } rows[] = {
        {R"({"meta":{"name":"a/b:c"}})", "a_b_c_1700000000000.json"},
        {R"({"meta":{"title":"<T>?"}})", "_T___1700000000000.json"},
        {R"({"meta":{"name":"line\nbreak|*"}})", "line_break___1700000000000.json"},
        {R"({"talks":[]})", "Unnamed Story_1700000000000.json"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StoryExporter::exportFileName(Json::parse(row.data), 1700000000000), row.name) << row.data;
    const QString longName = StoryExporter::exportFileName(Json{{"meta", {{"name", std::string(500, 'x')}}}}, 1);
    // Measured in UTF-8 bytes, because common file systems limit a name to 255 bytes, not
    // characters. The 500 letters must be cut while the suffix stays.
    EXPECT_LT(longName.toUtf8().size(), 255);
}

TEST_F(StoryExporterTest, RawBase64AndLocalPicturesBecomeDataUrlsOfTheirRealType) {
    const QByteArray png = pictureBytes("PNG");
    const QByteArray jpeg = pictureBytes("JPEG");
    const QString relPicture = documentFile("image_cache/a.jpg", jpeg);
    const QString filePicture = "file://" + env->documentsPath() + "/" + documentFile("avatars/b.png", png).mid(6);
    // A real picture followed by as many zero bytes as the bound allows, so it exceeds the bound
    // by exactly the picture's own length and is refused for its size, not its type.
    const QString tooLarge =
        documentFile("avatars/huge.png", png + QByteArray(StoryExporter::kMaxEmbeddedAvatarBytes, 0));
    const QString notAPicture = documentFile("avatars/notes.png", "just text");
    // A story from someone else may name any file of this machine, directly or through a link
    // placed under the documents folder.
    const QString privateFile = env->root() + QStringLiteral("/home/private.png");
    QDir().mkpath(QFileInfo(privateFile).absolutePath());
    {
        QFile f(privateFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    QDir().mkpath(env->documentsPath() + QStringLiteral("/avatars"));
    // The link's own path is inside the documents folder; only following it shows that the picture
    // is elsewhere.
    ASSERT_TRUE(QFile::link(privateFile, env->documentsPath() + QStringLiteral("/avatars/link.png")));
    // The expected type comes with each row. Rows with no url cover what must neither be embedded
    // nor fetched, such as web addresses, and data URLs that need no conversion.
    const struct {
        const char* name;
        QString text;
        QString url;  // empty: left as it is
    } rows[] = {
        {"PNG", QString::fromLatin1(png.toBase64()), "data:image/png;base64," + QString::fromLatin1(png.toBase64())},
        {"JPEG", QString::fromLatin1(jpeg.toBase64()),
         "data:image/jpeg;base64," + QString::fromLatin1(jpeg.toBase64())},
        {"a picture under the documents folder", relPicture,
         "data:image/jpeg;base64," + QString::fromLatin1(jpeg.toBase64())},
        {"a picture by its file address", filePicture, "data:image/png;base64," + QString::fromLatin1(png.toBase64())},
        {"a missing picture", "rel://avatars/missing.png", {}},
        {"a picture above the size bound", tooLarge, {}},
        {"a local file that is no picture", notAPicture, {}},
        {"a path that leaves the documents folder", "rel://../outside.png", {}},
        {"a picture elsewhere on this machine", QStringLiteral("file://") + privateFile, {}},
        {"a link to a picture elsewhere", QStringLiteral("rel://avatars/link.png"), {}},
        {"a web address", "https://example.com/a.png", {}},
        {"a data URL", "data:image/png;base64," + QString::fromLatin1(png.toBase64()), {}},
        {"Base64 that is no picture", QString::fromLatin1(QByteArray("just text").toBase64()), {}},
        {"empty", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json data = {{"roles", Json::array({{{"id", "r1"}, {"name", "A"}, {"base64", toStd(row.text)}}})}};
        const Json out = StoryExporter::processStoryData(data);
        if (row.url.isEmpty()) {
            // The whole story is compared, so a reference that can't be embedded stays in its
            // base64 field and is not dropped.
            EXPECT_EQ(out, data);
        } else {
            // An embedded picture moves from base64 to avatar. Comparing the whole role also
            // proves that the old field is gone.
            EXPECT_EQ(out["roles"][0], (Json{{"id", "r1"}, {"name", "A"}, {"avatar", toStd(row.url)}}));
        }
    }
    EXPECT_TRUE(exportFiles().isEmpty()) << "no picture files are written";
}

TEST_F(StoryExporterTest, TheExportNamesTheIdItIsStoredUnderWhereItNamesNone) {
    // The id goes into meta when there is one and to the top level otherwise. An id already
    // present is kept, even if it differs from the one the story is stored under.
    const struct {
        const char* name;
        const char* story;
        const char* exported;
    } rows[] = {
        {"meta without id", R"({"meta":{"name":"T"}})", R"({"meta":{"name":"T","id":"s9"}})"},
        {"meta with its own id", R"({"meta":{"id":"other"}})", R"({"meta":{"id":"other"}})"},
        {"no meta", R"({"title":"T"})", R"({"title":"T","id":"s9"})"},
        {"a top-level id", R"({"id":"x"})", R"({"id":"x"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StoryExporter::withStoryId(Json::parse(row.story), "s9"), Json::parse(row.exported));
    }
}

TEST_F(StoryExporterTest, TheExportIsIndentedSharedAndRemovedAfterwards) {
    // The copy goes to a subfolder, because exportFiles lists only the top level of the temporary
    // folder and must not count it.
    const QString target = env->temporaryPath() + "/saved/copy.json";
    QDir().mkpath(env->temporaryPath() + "/saved");
    selector->saveAnswer = target;
    const Json data = Json::parse(R"({"meta":{"name":"a/b:c"},"roles":[],"talks":[{"id":"1","text":"hi"}]})");
    QCoro::waitFor(StoryExporter::exportStoryJson(data, 300));

    const QStringList written = exportFiles();
    ASSERT_EQ(written.size(), 1);
    // The number comes from the clock here, so only its 13 digits can be checked.
    EXPECT_TRUE(QRegularExpression("^a_b_c_\\d{13}\\.json$").match(written[0]).hasMatch()) << written[0].toStdString();
    EXPECT_EQ(test::fileBytes(target), dumpIndented(data, 2).toUtf8()) << "the save dialog got a copy";
    EXPECT_TRUE(test::fileBytes(target).contains("\n  \"meta\": {\n    \"name\""));
    // Only the last part is compared, so the suggestion may be a bare name or a full path.
    EXPECT_EQ(selector->lastSuggestedName.section('/', -1), written[0]);
    // The message names where the save dialog put the copy, not the private working file.
    EXPECT_EQ(toasts.texts, (QStringList{"Processing story data and roles...", "Story exported: " + target}));
    // The working file is still there when the export returns, as counted above, and is removed
    // later, so the test has to poll for it.
    EXPECT_TRUE(test::waitUntil([&] { return exportFiles().isEmpty(); }));

    toasts.texts.clear();
    // With no answer set, the dialog counts as dismissed, which is reported as a cancellation and
    // not as an error.
    selector->saveAnswer.reset();
    QCoro::waitFor(StoryExporter::exportStoryJson(data, 10));
    EXPECT_EQ(toast(), "Story export cancelled");
    // An empty story gets its own message in place of an export.
    QCoro::waitFor(StoryExporter::exportStoryJson(Json::object(), 10));
    EXPECT_EQ(toast(), "No story data to export");
}

TEST_F(StoryExporterTest, PicturesRoundTripThroughExportAndImportAndShowInTheCast) {
    // The story goes to another machine: neither a picture's raw Base64 nor its local path may
    // leave the cast with default icons there.
    const QByteArray png = pictureBytes("PNG");
    // Both ways of holding a picture go through the same round trip and must end as the same data
    // URL.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "a local picture" : "raw Base64");
        const QString reference =
            local ? documentFile("image_cache/cast.png", png) : QString::fromLatin1(png.toBase64());
        const Json data = {{"meta", {{"id", "pic"}, {"name", "Pictures"}}},
                           {"roles", Json::array({{{"id", "r1"}, {"name", "A"}, {"base64", toStd(reference)}}})},
                           {"talks", Json::array()}};
        // The story is stored under the id that the import will bring, so the import meets a
        // duplicate, and the hook below agrees to it.
        putStory("pic", data);
        const QString target = env->temporaryPath() + "/shared.json";
        // Removes the file of the first pass, so that the check after the export can't succeed on
        // a leftover.
        QFile::remove(target);
        selector->saveAnswer = target;
        QCoro::waitFor(StoryExporter::exportStoryJson(data, 10));
        ASSERT_TRUE(QFile::exists(target));
        // The receiving machine has no such file.
        QFile::remove(env->documentsPath() + "/image_cache/cast.png");

        // The hooks replace the surrounding app: stories count as loaded, reloading does nothing
        // and the question about a duplicate is answered with yes.
        StoryImporterHooks hooks;
        hooks.isLoaded = [] { return true; };
        hooks.reload = [] { return test::doneTask(); };
        hooks.askDuplicate = [](QString, QString) { return test::answerTask(true); };
        StoryImporter importer(stories(), hooks);
        QCoro::waitFor(importer.processJsonFile(target));
        const Json role = storedStory("pic")["roles"][0];
        // The story stored before the import had this field, so its absence also shows that the
        // import replaced that story.
        EXPECT_FALSE(role.contains("base64"));
        const QString avatar = StoryCast::avatarOf(role);
        ASSERT_TRUE(avatar.startsWith("data:image/png;base64,")) << avatar.left(40).toStdString();
        // Takes everything after the first comma, which is the Base64 part, and decodes it. The
        // bytes must equal the original file, so the picture was not encoded anew on the way.
        EXPECT_EQ(QByteArray::fromBase64(avatar.section(',', 1).toLatin1()), png);
    }
}
