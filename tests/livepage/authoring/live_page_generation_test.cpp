/*
 * Follows a LivePage from the user's description to a filled form, with the loopback server
 * playing the model. The tests store an API configuration, open the editor, set the request text
 * or pictures and run generateWithAI, then compare the request the server received with the form,
 * tab and toast that result. The state of the form decides which system prompt goes out, and a
 * picture that converts decides which model is asked. Picture conversion and the way round the
 * server, by copying the prompt and pasting an answer, are tested as well.
 */
#include "livepage/ui/live_page_generation.h"
#include "authoring_fixture.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "prompt/prompt_templates.h"
#include "storage/stores/prompt_store.h"
#include "support/ai_test_support.h"
#include "support/store_seeds.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QTest>

using namespace vorel;

namespace {

// Prose and a code fence surround the tags, so they have to be found inside other text. FALSE in
// capitals must read as false, and there is no tag for the note, which therefore keeps its default
// in the form.
constexpr char kAnswer[] =
    "Here is the page.\n```\n<VOrelLivePageName>Status</VOrelLivePageName>\n"
    "<VOrelLivePageSlug>status</VOrelLivePageSlug>\n<VOrelLivePageIcon>📊</VOrelLivePageIcon>\n"
    "<VOrelLivePageShowIcon>FALSE</VOrelLivePageShowIcon>\n"
    "<VOrelLivePageHtmlCode><html><body>HP</body></html></VOrelLivePageHtmlCode>\n"
    "<VOrelLivePageDataDemo>{\"hp\": 3}</VOrelLivePageDataDemo>\n```";

class LivePageGenerationTest : public test::AuthoringTest {
protected:
    // Returns only once loading has ended. What the page pops with is not kept, as no test here
    // reads it.
    LivePageAiCreatePage* openEditor(std::optional<QString> id = std::nullopt) {
        auto* page = new LivePageAiCreatePage(env->chat().stores, std::move(id));
        nav->push(page);
        EXPECT_TRUE(test::waitUntil([&] { return page->isLoaded(); }));
        return page;
    }
    Json lastBody() const { return test::bodyOf(server->lastRequest().body); }
    static QString systemOf(const Json& body) { return toQ(body["messages"][0]["content"].get<std::string>()); }

    // A decoded picture of what a data address holds.
    static QImage decoded(const QString& url, QByteArray* format = nullptr) {
        // The Base64 text starts after the first comma; without a comma indexOf gives -1 and the
        // whole string is decoded.
        QByteArray bytes = QByteArray::fromBase64(url.mid(url.indexOf(',') + 1).toLatin1());
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        // Asked before read(): once the picture's data has been consumed, format() can come back
        // empty.
        if (format) *format = reader.format();
        return reader.read();
    }
};

}  // namespace

TEST_F(LivePageGenerationTest, GeneratesFromTheRequestAndFillsTheForm) {
    storeConfigs(Json::array({modelConfig("c1")}));
    answerWith(QString::fromUtf8(kAnswer));
    LivePageAiCreatePage* page = openEditor();
    // isVisibleTo(page) asks whether the button would show along with the page, so the check does
    // not depend on the page being on screen.
    EXPECT_FALSE(page->findChild<QPushButton*>("livePageSelectImage")->isVisibleTo(page)) << "no vision model";

    QCoro::waitFor(page->generateWithAI());
    EXPECT_EQ(toast(), "Please enter a description");
    EXPECT_TRUE(server->requests().isEmpty());

    page->setRequestText("  A status panel  ");
    QCoro::waitFor(page->generateWithAI());
    EXPECT_EQ(toast(), "The AI wrote the page");
    ASSERT_EQ(server->requests().size(), 1);
    const Json body = lastBody();
    EXPECT_EQ(body["model"], "chat-model");
    // contains() comes first because a const Json must not be indexed with a missing key. A body
    // without stream and one with stream set to false both pass.
    EXPECT_FALSE(body.contains("stream") && body["stream"] == true) << "one whole answer";
    EXPECT_EQ(systemOf(body), PromptTemplates::livePageGeneratorPrompt()) << "an empty form asks the generator";
    // The description is sent trimmed, while the text in the page keeps its spaces, as checked
    // below.
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "A status panel"}}));

    EXPECT_EQ(page->currentTab(), 1);
    EXPECT_FALSE(page->isGenerating());
    LivePageForm expected;
    expected.name = "Status";
    expected.slug = "status";
    expected.icon = "📊";
    expected.showIcon = false;
    expected.htmlCode = "<html><body>HP</body></html>";
    expected.dataDemo = "{\"hp\": 3}";
    EXPECT_EQ(page->form(), expected);
    EXPECT_EQ(page->requestText(), "  A status panel  ") << "the request stays";

    // A second request refines the page just produced: the modifier prompt with the form in it.
    QCoro::waitFor(page->generateWithAI());
    QString modifier = PromptTemplates::livePageModifierPrompt();
    modifier.replace("{{current_config}}", dumpCompact(expected.currentConfig()));
    EXPECT_EQ(systemOf(lastBody()), modifier);
}

TEST_F(LivePageGenerationTest, PromptFollowsTheFormNotTheEditedRecord) {
    ASSERT_TRUE(QCoro::waitFor(manager().createLivePage("Stored", "stored", "<p>")));
    const QString id = QCoro::waitFor(manager().getLivePageBySlug("stored"))->id;
    storeConfigs(Json::array({modelConfig("c1")}));
    answerWith(QString::fromUtf8(kAnswer));
    LivePageAiCreatePage* page = openEditor(id);
    page->setRequestText("change it");

    page->clearAll();
    EXPECT_EQ(page->buildSystemPrompt(), PromptTemplates::livePageGeneratorPrompt()) << "editing with an empty form";

    LivePageForm named;
    named.name = "Only a name";
    page->setForm(named);
    // A name alone makes the form count as filled. Blank text fields are written as empty strings,
    // dataDefine and dataDemo as null and showIcon as true; the order of the keys is part of the
    // comparison.
    const QString expected = R"({"name":"Only a name","slug":"","icon":"","showIcon":true,"htmlCode":"",)"
                             R"("dataDefine":null,"dataDemo":null,"note":""})";
    EXPECT_TRUE(page->buildSystemPrompt().contains(expected)) << page->buildSystemPrompt().toStdString();

    // Overrides are used as written: only {{current_config}} is replaced.
    ASSERT_TRUE(test::storeCustomPrompts(storage().prompts(),
                                         Json{{"livePageModifierPrompt", "Change {{current_config}} of {{original}}"},
                                              {"livePageGeneratorPrompt", "Make {{current_config}}"}}));
    // The page was opened before these overrides were stored, so it must not go on using prompts
    // it read earlier.
    EXPECT_EQ(page->buildSystemPrompt(), "Change " + expected + " of {{original}}");
    page->clearAll();
    // With an empty form the generator prompt goes out untouched: even {{current_config}} stays in
    // it as plain text.
    EXPECT_EQ(page->buildSystemPrompt(), "Make {{current_config}}");
}

TEST_F(LivePageGenerationTest, VisionModelOnlyWithAConvertedPicture) {
    storeConfigs(Json::array({modelConfig("c1", true)}));
    answerWith(QString::fromUtf8(kAnswer));
    LivePageAiCreatePage* page = openEditor();
    ASSERT_TRUE(page->hasVisionModel());
    EXPECT_TRUE(page->findChild<QPushButton*>("livePageSelectImage")->isVisibleTo(page));

    // A picked file that vanished converts to nothing: the chat model, no imageUrls.
    picker->next = {env->temporaryPath() + "/gone.png"};
    QCoro::waitFor(page->selectImages());
    // Selecting does not check that the file exists, so the vanished one counts here and drops out
    // only when the request is made.
    EXPECT_EQ(page->selectedImages().size(), 1);
    // No request text has been set on this page: a selected picture is enough to pass the check
    // for a description.
    QCoro::waitFor(page->generateWithAI());
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->lastRequest().path(), "/v1/chat/completions");
    EXPECT_EQ(lastBody()["model"], "chat-model");
    EXPECT_FALSE(lastBody()["messages"][1]["content"].is_array()) << "no picture in the request";
    EXPECT_TRUE(page->selectedImages().isEmpty()) << "a successful answer empties the selection";

    picker->next = {pictureFile("wide.png", QSize(3000, 1500)), pictureFile("small.png", QSize(20, 10))};
    QCoro::waitFor(page->selectImages());
    // Index 5 is out of range and must change nothing; index 1 then removes small.png and leaves
    // wide.png to be sent.
    page->removeImage(5);
    page->removeImage(1);
    EXPECT_EQ(page->selectedImages().size(), 1);
    page->setRequestText("");
    QCoro::waitFor(page->generateWithAI());
    ASSERT_EQ(server->requests().size(), 2);
    // Address, key and model must all switch to the vision settings together; mixing them would
    // send one service the other's key.
    EXPECT_EQ(server->lastRequest().path(), "/vision/v1/chat/completions");
    EXPECT_EQ(server->lastRequest().header("authorization"), "Bearer sk-vision");
    EXPECT_EQ(lastBody()["model"], "vision-model");
    const Json parts = lastBody()["messages"][1]["content"];
    ASSERT_TRUE(parts.is_array()) << lastBody().dump();
    // Picks the pictures out by type, so the test does not depend on where a text part stands in
    // the array.
    QStringList urls;
    for (const Json& part : parts)
        if (part.value("type", "") == "image_url") urls << toQ(part["image_url"]["url"].get<std::string>());
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].startsWith("data:image/jpeg;base64,"));
    // The longer side is brought to 1024 and the other follows: 1500 * 1024 / 3000 = 512.
    EXPECT_EQ(decoded(urls[0]).size(), QSize(1024, 512));
}

TEST_F(LivePageGenerationTest, PicturesAreBoundedAndGifsPassedThrough) {
    struct Case {
        const char* name;
        QSize size;
        QSize sent;
    };
    // The longer side is limited to 1024 and the shorter must never reach 0: for 5000 x 1 the
    // height would be 1 * 1024 / 5000, about 0.2, and has to be held at 1. A side of exactly 1024
    // is left as it is.
    const Case cases[] = {
        {"wide", QSize(3000, 1500), QSize(1024, 512)}, {"thin", QSize(2000, 1), QSize(1024, 1)},
        {"thinner", QSize(5000, 1), QSize(1024, 1)},   {"kept", QSize(1024, 1024), QSize(1024, 1024)},
        {"tall", QSize(1, 3000), QSize(1, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = LivePageGeneration::processImage(pictureFile(QString(c.name) + ".png", c.size));
        ASSERT_TRUE(url.startsWith("data:image/jpeg;base64,"));
        QByteArray format;
        // Also fills format from the decoded bytes, so the next check does not rely on the type
        // the address claims.
        EXPECT_EQ(decoded(url, &format).size(), c.sent);
        EXPECT_EQ(format, "jpeg");
    }

    const QString animated = QStringLiteral(LIVEPAGE_AUTHORING_TEST_DATA "/blink.gif");
    QImageReader frames(animated);
    // With two frames, encoding the file again as a still picture would lose the animation; hence
    // the comparison byte for byte below.
    ASSERT_EQ(frames.imageCount(), 2) << "the fixture is animated";
    QFile file(animated);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString upper = env->temporaryPath() + "/photo.GIF";
    ASSERT_TRUE(QFile::copy(animated, upper));
    // The second path ends in .GIF, so the suffix has to be recognised in capitals too.
    for (const QString& path : {animated, upper})
        EXPECT_EQ(LivePageGeneration::processImage(path), "data:image/gif;base64," + QString::fromLatin1(bytes.toBase64()))
            << path.toStdString();

    // A file that is no picture is left out; the others keep their order.
    const QString broken = env->temporaryPath() + "/broken.png";
    QFile junk(broken);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing writes out the buffered bytes before the conversion opens the file.
    junk.close();
    const QStringList urls = QCoro::waitFor(LivePageGeneration::convertImagesInBackground(
        {broken, pictureFile("a.png", QSize(4, 4)), env->temporaryPath() + "/missing.png", animated}));
    // Four paths go in and two addresses come out: the broken and the missing file leave no empty
    // entry behind.
    ASSERT_EQ(urls.size(), 2);
    EXPECT_TRUE(urls[0].startsWith("data:image/jpeg"));
    EXPECT_TRUE(urls[1].startsWith("data:image/gif"));
}

TEST_F(LivePageGenerationTest, FailuresKeepRequestImagesAndForm) {
    LivePageAiCreatePage* unconfigured = nullptr;
    {
        storeConfigs(Json::array({Json{{"id", "c0"}, {"name", "off"}, {"chatModel", "m"}}}));
        unconfigured = openEditor();
        unconfigured->setRequestText("x");
        QCoro::waitFor(unconfigured->generateWithAI());
        EXPECT_EQ(toast(), "Invalid API configuration") << "no active configuration";
    }

    storeConfigs(Json::array({modelConfig("c1")}));
    LivePageAiCreatePage* page = openEditor();
    LivePageForm kept;
    kept.name = "Kept";
    page->setForm(kept);
    page->setRequestText("make it red");

    // Here the request succeeds and only reading the answer fails; the 503 further down makes the
    // request itself fail.
    answerWith("I cannot write tags, sorry.");
    QCoro::waitFor(page->generateWithAI());
    EXPECT_EQ(toast(), "The answer holds no LivePage tags");
    EXPECT_EQ(page->form(), kept);
    EXPECT_FALSE(page->isGenerating());

    server->setHandler([](const test::LoopbackHttpServer::Request&) {
        return test::LoopbackHttpServer::Response::json(R"({"error":{"message":"model overloaded"}})", 503);
    });
    QCoro::waitFor(page->generateWithAI());
    // Only the start of the message is compared; the detail after it is left open.
    EXPECT_TRUE(toast().startsWith("AI generation failed: Sending the message failed: ")) << toast().toStdString();
    EXPECT_FALSE(page->isGenerating());
    EXPECT_EQ(page->requestText(), "make it red");
    EXPECT_EQ(page->form(), kept);
    // A failure stays on the AI tab, where the kept request can be sent again.
    EXPECT_EQ(page->currentTab(), 0);
}

TEST_F(LivePageGenerationTest, CopyPromptAndPasteAnswer) {
    storeConfigs(Json::array({modelConfig("c1")}));
    LivePageAiCreatePage* page = openEditor();
    page->copyAiPrompt();
    EXPECT_EQ(toast(), "Please enter a description");
    page->setRequestText(" a dice ");
    page->copyAiPrompt();
    // The same system prompt and trimmed description that generateWithAI would send, laid out as
    // plain text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "System:\n" + PromptTemplates::livePageGeneratorPrompt() + "\n\nUser:\na dice");

    QGuiApplication::clipboard()->setText(QString::fromUtf8(kAnswer));
    // Matches any QDialog, so the object name picks out the right one. The clicks depend on their
    // order: the clipboard text has to be in the dialog before it can fill the form.
    test::whenDialog<QDialog>([](QDialog* d) {
        if (d->objectName() != "livePagePasteDialog") return;
        QTest::mouseClick(d->findChild<QPushButton*>("livePagePasteFromClipboard"), Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>("livePagePasteFill"), Qt::LeftButton);
    });
    QCoro::waitFor(page->showPasteDialog());
    // The pasted answer ends as a generated one does, with the form filled and the manual tab
    // open.
    EXPECT_EQ(page->form().slug, "status");
    EXPECT_EQ(page->currentTab(), 1);
}
