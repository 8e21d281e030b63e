#include "chat/turn/model_request.h"
#include "chat/turn/turn_driver.h"
#include "storage/image_cache_service.h"
#include "storage/path_utils.h"
#include "support/turn_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

using namespace vorel;

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value.
QString writePicture(const QString& path, int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// A one-pixel GIF as image programs write it.
QByteArray tinyGif() { return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="); }

// The decoded picture of a JPEG data URL; a null image for anything else.
QImage jpegOf(const QString& url) {
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    if (!url.startsWith(prefix)) return {};
    const QByteArray bytes = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
    QImage image;
    // Naming the format keeps other picture data from being decoded, so a mislabelled URL also
    // ends as a null image.
    image.loadFromData(bytes, "JPEG");
    return image;
}

// Adds a second scripted service for vision beside the base fixture's chat service, and a folder
// for the source pictures.
class PicturesTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        // The cache paths used by the tests resolve through PathUtils, so it is set up before any
        // test body runs.
        QCoro::waitFor(PathUtils::init());
        folder = world().temporaryPath() + QStringLiteral("/picked");
        QDir().mkpath(folder);
        vision = std::make_shared<test::ScriptedAIService>();
        state().visionService = vision;
    }
    // Every chat these tests open has the scripted vision service.
    void openChat(Json extra = Json::object()) {
        TurnTest::openChat(std::move(extra));
        // Set again after the base call so that the chat just opened uses this service, whatever
        // opening did to the field.
        state().visionService = vision;
    }
    void TearDown() override {
        TurnTest::TearDown();
        // The paths are shared static state; resetting them last keeps them usable during the base
        // teardown and out of the next test.
        PathUtils::reset();
    }
    // The two models have different names, so the model in a recorded request shows which one was
    // chosen.
    Json visionApi() const {
        return Json{
            {"id", "api1"}, {"name", "Test API"}, {"apiKey", "sk-test"}, {"chatModel", "m1"}, {"visionModel", "v1"}};
    }

    QString folder;
    std::shared_ptr<test::ScriptedAIService> vision;
};

}  // namespace

TEST_F(PicturesTest, PicturesBecomeJpegDataUrlsWithTheLongerSideAtMost1024AndGifsStayAsTheyAre) {
    const QString big = writePicture(folder + "/big.png", 2048, 1024, "PNG");
    const QString small = writePicture(folder + "/small.png", 800, 600, "PNG");
    const QString tall = writePicture(folder + "/tall.jpg", 700, 3000, "JPEG");
    const QString gif = folder + "/anim.GIF";
    {
        QFile f(gif);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tinyGif());
    }

    struct Case {
        QString path;
        QSize size;
    };
    // The longer side is brought down to 1024 and the other follows in proportion: 2048x1024
    // becomes 1024x512, and 700x3000 becomes 239x1024 (700 * 1024 / 3000 = 238.9, rounded).
    // 800x600 already fits and is not enlarged.
    const Case cases[] = {{big, {1024, 512}}, {small, {800, 600}}, {tall, {qRound(700 * 1024.0 / 3000), 1024}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QImage sent = jpegOf(ModelRequest::processImage(c.path));
        ASSERT_FALSE(sent.isNull()) << "sent as a JPEG data URL";
        EXPECT_EQ(sent.size(), c.size);
    }
    // Compared byte for byte, since converting a GIF to JPEG would lose its animation. The file's
    // upper-case extension makes no difference.
    EXPECT_EQ(ModelRequest::processImage(gif), "data:image/gif;base64," + tinyGif().toBase64());

    const QString broken = folder + "/broken.png";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // A single conversion reports an undecodable file by throwing; the list conversion below has
    // to absorb that and go on with the rest.
    EXPECT_THROW((void)ModelRequest::processImage(broken), std::exception);

    // In a request: unreadable and missing pictures are left out, data URLs pass unchanged, the
    // order stays.
    QDir().mkpath(PathUtils::documentsPath() + "/image_cache");
    QFile::copy(small, PathUtils::documentsPath() + "/image_cache/s.png");
    // Six entries go in and three come out: the cached PNG, the data URL and the GIF. The broken,
    // missing and escaping paths leave no gap, so the results sit at 0, 1 and 2.
    const QStringList urls = QCoro::waitFor(
        engine->request().convertImagePathsToBase64({broken, "rel://image_cache/s.png", folder + "/gone.png",
                                                     "data:image/png;base64,AAAA", "rel://../escape.png", gif}));
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(jpegOf(urls[0]).size(), QSize(800, 600));
    EXPECT_EQ(urls[1], "data:image/png;base64,AAAA");
    EXPECT_TRUE(urls[2].startsWith("data:image/gif;base64,"));
}

TEST_F(PicturesTest, PickedPictureIsCachedStoredWithTheMessageAndSentToTheVisionModel) {
    openChat(Json{{"api", visionApi()}});
    EXPECT_TRUE(engine->driver().hasVisionModel());
    vision->queue({"A blue square."});
    const QString big = writePicture(folder + "/photo.png", 2048, 1024, "PNG");
    // The second path has no file behind it. It must be dropped without stopping the send, which
    // is why one image URL is expected below.
    state().selectedImages = {big, folder + "/vanished.png"};
    host.input = QStringLiteral("look");

    QCoro::waitFor(sendInput());

    EXPECT_TRUE(service->requests.isEmpty()) << "a turn with pictures goes to the vision service";
    ASSERT_EQ(vision->requests.size(), 1);
    const AIChatRequest& asked = vision->requests.first();
    EXPECT_EQ(asked.model, "v1");
    ASSERT_TRUE(asked.messages.last().imageUrls);
    ASSERT_EQ(asked.messages.last().imageUrls->size(), 1);
    EXPECT_EQ(jpegOf(asked.messages.last().imageUrls->first()).size(), QSize(1024, 512));

    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "A blue square.");
    const Json user = storedMessages()[0];
    // The stored row keeps the Markdown line; the portable path names the cached copy.
    const QString content = jsonText(user, "content");
    ASSERT_TRUE(content.startsWith("look\n\n![Image](rel://image_cache/")) << content.toStdString();
    const QString portable = content.mid(QStringLiteral("look\n\n![Image](").size()).chopped(1);
    EXPECT_TRUE(portable.endsWith(".png"));
    EXPECT_TRUE(QFileInfo::exists(PathUtils::getAbsolutePath(portable))) << "the picture was copied into the cache";
    EXPECT_TRUE(state().selectedImages.isEmpty());
    EXPECT_EQ(host.input, QString());

    // The same picture again is the same cached copy.
    const auto again = QCoro::waitFor(ImageCacheService::cacheImage(env->stores().preferences(), big));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, PathUtils::getAbsolutePath(portable));
    // A source that does not exist gives an empty result instead of an error.
    EXPECT_FALSE(QCoro::waitFor(ImageCacheService::cacheImage(env->stores().preferences(), folder + "/vanished.png")));
}

// With no typed text the content starts directly with the picture line, without the blank line
// that otherwise separates the two.
TEST_F(PicturesTest, OnlyPicturesWithoutTextSendTheMarkdownLinesAlone) {
    openChat(Json{{"api", visionApi()}});
    vision->queue({"Nice."});
    state().selectedImages = {writePicture(folder + "/p.png", 10, 10, "PNG")};
    QCoro::waitFor(sendInput());
    const Json stored = storedMessages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(jsonText(stored[0], "content").startsWith("![Image](rel://image_cache/"));

    // Nothing typed and nothing picked sends nothing.
    QCoro::waitFor(sendInput());
    // The first send used up the selection, so the second has neither text nor pictures and the
    // count stays at two.
    EXPECT_EQ(storedMessages().size(), 2u);
    EXPECT_FALSE(state().isSending);
}

TEST_F(PicturesTest, AnyPictureInTheContextRoutesTheRequestToTheVisionServiceAndModel) {
    openChat(Json{{"api", visionApi()}});
    const QString pictureUrl = "data:image/png;base64,AAAA";
    struct Case {
        const char* name;
        Json context;
        bool toVision;
    };
    // The first case has its picture two messages back and none in the newest, so the whole
    // context must be searched. An empty "images" list counts as no picture.
    const Case cases[] = {
        {"picture in the history",
         Json::array({Json{{"role", "user"}, {"content", "see"}, {"images", {toStd(pictureUrl)}}},
                      Json{{"role", "assistant"}, {"content", "<think>hm</think>seen"}},
                      Json{{"role", "user"}, {"content", "and now?"}}}),
         true},
        {"no picture", Json::array({Json{{"role", "user"}, {"content", "plain"}}}), false},
        {"empty picture list", Json::array({Json{{"role", "user"}, {"content", "plain"}, {"images", Json::array()}}}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is queued just on the service expected to be asked.
        auto& target = c.toVision ? vision : service;
        target->queue({"ok"});
        // An empty assistant message is stored first because the request is given the id of an
        // existing message.
        const qint64 id =
            QCoro::waitFor(state().messageManager->addMessage(Json{{"role", "assistant"}, {"content", ""}}));
        const bool stored = QCoro::waitFor(engine->request().processAIRequest(
            QString::number(id), c.context, [] {}, [](QString) {}));
        EXPECT_TRUE(stored);
        ASSERT_FALSE(target->requests.isEmpty());
        // Taking the request out empties the list again, so the checks after the loop would reveal
        // one sent to the wrong service.
        const AIChatRequest asked = target->requests.takeLast();
        EXPECT_EQ(asked.model, c.toVision ? "v1" : "m1");
        ASSERT_EQ(asked.messages.size(), int(c.context.size()));
        if (c.toVision) {
            EXPECT_EQ(asked.messages[0].imageUrls, QStringList{pictureUrl});
            EXPECT_EQ(asked.messages[1].content, "seen") << "earlier thinking is not sent again";
            // A message without pictures carries no list at all, rather than an empty one.
            EXPECT_FALSE(asked.messages[2].imageUrls);
        }
    }
    EXPECT_TRUE(vision->requests.isEmpty());
    EXPECT_TRUE(service->requests.isEmpty());
}
