/*
 * Runs the page that turns a picture into a role, with the loopback server answering as the model
 * and as the host of web pictures. A test sets the model configuration and the chat answer, opens
 * the page through its route, presses the create button and then deals with the editor and the
 * crop dialog that follow. It checks what was sent, what the editor was filled with, which toast
 * appeared and what the role store holds. Configuration and chat answer come before the page,
 * because opening it can already send a request and decides whether the button is enabled.
 */
#include "roles/image_to_card.h"
#include "core/ui/busy_spinner.h"
#include "roles/ui/busy_button_p.h"
#include "roles/ui/image_to_card_page.h"
#include "roles/ui/role_list_page.h"
#include "storage/stores/role_store.h"
#include "support/store_seeds.h"
#include "tests/roles/ui/assists_fixture.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QToolButton>

namespace vorel::test {
namespace {

using Response = LoopbackHttpServer::Response;

class ImageToCardTest : public AssistsTest {
protected:
    // The text is put into a parsed template instead of being pasted into a string, so the JSON
    // library escapes quotes and line breaks, which the fenced replies below contain.
    static Response claudeReply(const QString& text) {
        Json body = Json::parse(R"({"content":[{"type":"text"}]})");
        body["content"][0]["text"] = toStd(text);
        return Response::json(QByteArray::fromStdString(body.dump()));
    }
    // The page as the route opens it, once its start-up is done.
    ImageToCardPage* openPage(const QVariantMap& arguments) {
        // Going through the route also covers how the arguments reach the page. The cast gives
        // null if the route yields another widget, so callers assert the result. Start-up includes
        // the summary of the page text, which is why a test can read the description straight
        // after this call.
        auto* page =
            qobject_cast<ImageToCardPage*>(nav->pushNamed(QString::fromLatin1(routes::kImageToCard), arguments));
        if (page) EXPECT_TRUE(waitUntil([&] { return page->isStarted(); }));
        return page;
    }
    static BusyButton* createButton(ImageToCardPage* page) {
        return page->findChild<BusyButton*>(QStringLiteral("imageToCardCreate"));
    }
    static void setDescription(ImageToCardPage* page, const QString& text) {
        page->findChild<TextareaWithFullScreen*>(QStringLiteral("imageToCardDescription"))->setText(text);
    }
    // The editor appears only after the model's reply has been read, so this wait also covers the
    // whole analysis.
    RoleConfigDialog* editorOpened() {
        auto* editor = waitForVisible<RoleConfigDialog>();
        return editor;
    }
    // Some fields are single lines and others are large text areas. The line is tried first, so
    // the name has to belong to one of the two.
    QString field(RoleConfigDialog* editor, const char* name) {
        if (auto* line = editor->findChild<QLineEdit*>(QString::fromLatin1(name))) return line->text();
        return editor->findChild<TextareaWithFullScreen*>(QString::fromLatin1(name))->text();
    }
    // Reads the store on each call, so two calls around a save show its effect.
    Json storedRoles() const { return env->stores().roles().getRoleConfigs(); }
};

TEST_F(ImageToCardTest, TheAddMenusFourthCardOpensThePageOnThePickedPicture) {
    const QString picture = pictureFile(QStringLiteral("knight.png"), {120, 80});
    // The picker hands out this path in place of a file dialog, which would otherwise stop the
    // test.
    picker->next = {picture};
    auto* list = static_cast<RoleListPage*>(createRoleListPage(env->chat(), {}));
    nav->push(list, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return list->isLoaded(); }));
    QTest::mouseClick(list->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForVisible<QPushButton>(QStringLiteral("addRoleImageToCard")));
    // The names are collected in child order and compared as a list, so the check covers the order
    // of the cards as well as their presence.
    QStringList cards;
    for (QPushButton* b : nav->currentPage()->findChildren<QPushButton*>())
        if (b->objectName().startsWith(QLatin1String("addRole"))) cards << b->objectName();
    EXPECT_EQ(cards,
              QStringList({"addRoleCreate", "addRoleImport", "addRoleScanQr", "addRoleImageToCard", "addRoleNotice"}));
    QTest::mouseClick(waitForVisible<QPushButton>(QStringLiteral("addRoleImageToCard")), Qt::LeftButton);
    auto* page = waitForVisible<ImageToCardPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("imageToCardPath"))->text(), picture);
    // The path is shown at once while the preview may be decoded later, hence the wait here and
    // none for the label.
    EXPECT_TRUE(
        waitUntil([&] { return !page->findChild<QLabel*>(QStringLiteral("imageToCardPreview"))->pixmap().isNull(); }));
}

TEST_F(ImageToCardTest, WithoutAVisionModelTheButtonWaitsForOneAndThePageTextIsSummarisedOnce) {
    // With both models blank, the create button stays disabled, but the summary of a page text
    // still works: it falls back to the model name checked below.
    useConfig({{"apiSpec", "claude"}, {"chatModel", ""}, {"visionModel", ""}});
    const QString picture = pictureFile(QStringLiteral("a.png"), {40, 40});
    // A local picture brings no page text, so opening the page must not send anything.
    auto* plain = openPage({{"importedImage", picture}});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(createButton(plain)->isEnabled());
    EXPECT_EQ(createButton(plain)->label(), "Please configure vision model");
    EXPECT_TRUE(plain->findChild<QLabel*>(QStringLiteral("imageToCardVisionNote"))->isVisible());
    EXPECT_TRUE(server.requests().isEmpty()) << "no page text, no summary";
    EXPECT_TRUE(plain->description().isEmpty());
    nav->pop();

    chat = [](const LoopbackHttpServer::Request&) { return claudeReply(QStringLiteral("  A knight in silver.  ")); };
    auto* summarised = openPage({{"imageUrl", server.url("/pic.png")}, {"imageContext", "Silver knight, fan art"}});
    ASSERT_TRUE(summarised);
    // The blanks around the reply are trimmed.
    EXPECT_EQ(summarised->description(), "A knight in silver.");
    const auto requests = requestsTo("/messages");
    ASSERT_EQ(requests.size(), 1);
    const Json body = bodyOf(requests[0].body);
    EXPECT_EQ(body["model"], "gpt-3.5-turbo");
    EXPECT_EQ(body["max_tokens"], 300);
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_TRUE(requests[0].body.contains("Silver knight, fan art"));
    nav->pop();

    // When the summary fails, the page text itself is used behind a fixed lead-in, so the person
    // still has something to start from, and the describing state ends.
    chat = [](const LoopbackHttpServer::Request&) { return Response::json(R"({"error":{"message":"down"}})", 500); };
    auto* fallback = openPage({{"imageUrl", server.url("/pic.png")}, {"imageContext", "Silver knight"}});
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->description(), "Generate role description from web info: Silver knight");
    EXPECT_FALSE(fallback->isDescribing());
}

TEST_F(ImageToCardTest, TheVisionRequestSendsOnePictureLabelledAsWhatItIsAndTheDescriptionOnlyWhenGiven) {
    const QString picture = pictureFile(QStringLiteral("portrait.png"), {300, 200});
    const struct {
        const char* name;
        const char* spec;
        QString description;
    } rows[] = {{"Anthropic protocol, blank description", "claude", QStringLiteral("   ")},
                {"OpenAI-compatible protocol, a description", "openai", QStringLiteral(" a tall knight ")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        // The chat settings differ from the vision settings in address and model. A request built
        // from the wrong set would miss the loopback server or carry the wrong model name.
        useConfig({{"apiSpec", row.spec},
                   {"apiBaseUrl", "http://127.0.0.1:9/unused"},
                   {"chatModel", "chat-model"},
                   {"visionModel", "vision-model"},
                   {"visionApiUrl", toStd(server.url("/v1"))},
                   {"visionApiKey", "sk-vision"}});
        // The reply is wrapped in a code fence, which has to be removed before the JSON inside can
        // be read.
        const QString reply = QStringLiteral("```json\n{\"name\":\"Sir Tall\",\"tags\":[\"x\"]}\n```");
        // The lambda refers to this round's row and reply, which end with the round. The next
        // round installs its own before it opens a page.
        chat = [&](const LoopbackHttpServer::Request&) {
            return QByteArray(row.spec) == "claude" ? claudeReply(reply) : chatReply(reply);
        };
        auto* page = openPage({{"importedImage", picture}});
        ASSERT_TRUE(page);
        setDescription(page, row.description);
        QTest::mouseClick(createButton(page), Qt::LeftButton);
        auto* editor = editorOpened();
        ASSERT_TRUE(editor);
        // The crop dialog opens on top of the editor and has to be closed before the editor can be
        // used. Rejecting it leaves the role without a cropped picture.
        if (auto* crop = waitForVisible<CropDialog>()) crop->reject();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1);
        const Json body = bodyOf(requests[0].body);
        EXPECT_EQ(body["model"], "vision-model");
        EXPECT_FALSE(body.contains("temperature"));
        ASSERT_EQ(body["messages"].size(), 1u);
        const Json& message = body["messages"][0];
        EXPECT_EQ(message["role"], "user");
        QString prompt, pictureData;
        // The protocols place the picture differently. One has a separate media type and plain
        // Base64 data, the other a data URL in which the Base64 part follows the comma.
        if (QByteArray(row.spec) == "claude") {
            EXPECT_EQ(body["max_tokens"], 1000);
            EXPECT_EQ(requests[0].header("x-api-key"), "sk-vision");
            for (const Json& block : message["content"]) {
                if (block["type"] == "text") prompt = toQ(block["text"].get<std::string>());
                if (block["type"] == "image") {
                    EXPECT_EQ(block["source"]["media_type"], "image/jpeg");
                    pictureData = toQ(block["source"]["data"].get<std::string>());
                }
            }
        } else {
            EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-vision");
            for (const Json& part : message["content"]) {
                if (part["type"] == "text") prompt = toQ(part["text"].get<std::string>());
                if (part["type"] == "image_url") {
                    const QString url = toQ(part["image_url"]["url"].get<std::string>());
                    EXPECT_TRUE(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
                    pictureData = url.section(QLatin1Char(','), 1);
                }
            }
        }
        // The PNG went out as the JPEG its label says.
        EXPECT_TRUE(QByteArray::fromBase64(pictureData.toLatin1()).startsWith("\xFF\xD8\xFF"));
        // The expected sentence has a single blank before "a tall knight", so the description must
        // have been trimmed. For a description of blanks the sentence has to be absent.
        EXPECT_EQ(prompt.contains(QStringLiteral("Additional information provided by user: a tall knight")),
                  !row.description.trimmed().isEmpty());
        // Checks the lead-in alone, so that a blank description can't leave a heading with nothing
        // after it.
        EXPECT_EQ(prompt.contains(QStringLiteral("Additional information")), !row.description.trimmed().isEmpty());
        // Leaving the editor with its close button keeps the person here with the description.
        editor->reject();
        ASSERT_TRUE(waitUntil([&] { return !page->isAnalyzing(); }));
        EXPECT_EQ(nav->currentPage(), page);
        // The text area keeps the description as typed, blanks included; the trimming affects the
        // prompt only.
        EXPECT_EQ(page->description(), row.description);
        nav->pop();
    }
}

TEST_F(ImageToCardTest, TheReplyPrefillsTheEditorAndAnythingButOneObjectIsReported) {
    useConfig({{"visionModel", "vision-model"}});
    const QString picture = pictureFile(QStringLiteral("p.png"), {50, 50});
    // The reply has no name, so the editor shows "Unnamed Role". The number 12 has to arrive as
    // the text "12" instead of failing the import.
    chat = [](const LoopbackHttpServer::Request&) {
        return chatReply("```json\n{\"description\":\"A fox\",\"first_mes\":12,\"personality\":\"sly\"}\n```");
    };
    auto* page = openPage({{"importedImage", picture}});
    ASSERT_TRUE(page);
    QTest::mouseClick(createButton(page), Qt::LeftButton);
    auto* editor = editorOpened();
    ASSERT_TRUE(editor);
    if (auto* crop = waitForVisible<CropDialog>()) crop->reject();
    EXPECT_EQ(field(editor, "roleName"), "Unnamed Role");
    EXPECT_EQ(field(editor, "roleFirstMessage"), "12");
    EXPECT_EQ(field(editor, "roleDesp"), "A fox");
    EXPECT_EQ(field(editor, "rolePersonality"), "sly");
    // The picture travels with the form, so the editor knows the file the role was made from.
    EXPECT_EQ(editor->form().importedImage, picture);
    editor->reject();
    ASSERT_TRUE(waitUntil([&] { return !page->isAnalyzing(); }));

    // The first row holds a valid block, but the text before it makes the whole reply unreadable:
    // a fence is removed only when nothing else surrounds it. The second is valid JSON of the
    // wrong kind. The third checks that the provider's own message reaches the toast.
    const struct {
        const char* name;
        Response reply;
        QString toast;
    } rows[] = {
        {"prose around the block", chatReply("Sure!\n```json\n{\"name\":\"x\"}\n```"),
         "Creating the role failed: not valid JSON (at byte 1)"},
        {"a list", chatReply("[]"), "Creating the role failed: got a list, not a JSON object"},
        {"the provider fails", Response::json(R"({"error":{"message":"no vision"}})", 400),
         "Creating the role failed: HTTP 400: no vision"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous message, so a toast left over from the row before can't satisfy the
        // wait.
        ToastUtils::clearSnackBars();
        chat = [&](const LoopbackHttpServer::Request&) { return row.reply; };
        QTest::mouseClick(createButton(page), Qt::LeftButton);
        EXPECT_TRUE(waitForToast(row.toast)) << toast().toStdString();
        // The rows share one page, so the button has to work again after each failure or the next
        // click would do nothing.
        EXPECT_TRUE(waitUntil([&] { return !page->isAnalyzing() && createButton(page)->isEnabled(); }));
        EXPECT_EQ(createButton(page)->label(), "Create role");
    }

    // A file that is no picture never reaches the model.
    nav->pop();
    // Forgets the requests of the rows above, so that the last check counts only what the broken
    // picture caused.
    server.clearRequests();
    QFile fake(env->temporaryPath() + QStringLiteral("/fake.png"));
    // The name ends in ".png" but the content is text, so the refusal has to come from decoding
    // and not from the file name.
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly) && fake.write("not a picture") > 0);
    fake.close();
    auto* broken = openPage({{"importedImage", fake.fileName()}});
    ASSERT_TRUE(broken);
    EXPECT_TRUE(
        waitUntil([&] { return broken->findChild<QWidget*>(QStringLiteral("imageToCardBroken"))->isVisible(); }));
    QTest::mouseClick(createButton(broken), Qt::LeftButton);
    EXPECT_TRUE(waitForToast(QStringLiteral("Creating the role failed: The picture could not be read or decoded")));
    EXPECT_TRUE(requestsTo("/chat/completions").isEmpty());
}

TEST_F(ImageToCardTest, APictureAddressIsDownloadedWithTheBrowsersHeadersAndAFailedOneIsReported) {
    useConfig({{"visionModel", "vision-model"}});
    chat = [](const LoopbackHttpServer::Request&) { return chatReply(R"({"name":"Web"})"); };
    // Of this address only the scheme and host are sent as the referer; port, path and query are
    // dropped.
    auto* page = openPage({{"imageUrl", server.url("/pic.png")}, {"referer", "https://gallery.example:8443/a/b?c=1"}});
    ASSERT_TRUE(page);
    // The picture is requested twice: once for the preview when the page opens, and again when the
    // button is pressed. Waiting for the first one fixes which entry belongs to which.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/pic.png").size() == 1; }));
    const auto preview = requestsTo("/pic.png")[0];
    EXPECT_EQ(preview.header("referer"), "https://gallery.example");
    // The preview sends the referer but not the browser's user agent, which only the download
    // carries.
    EXPECT_FALSE(preview.header("user-agent").contains("Chrome/91"));
    QTest::mouseClick(createButton(page), Qt::LeftButton);
    auto* editor = editorOpened();
    ASSERT_TRUE(editor);
    if (auto* crop = waitForVisible<CropDialog>()) crop->reject();
    // value(1) gives an empty request if there was no second one, so the checks below fail without
    // reading past the end of the list.
    const auto download = requestsTo("/pic.png").value(1);
    EXPECT_EQ(download.header("referer"), "https://gallery.example");
    EXPECT_EQ(download.header("user-agent"), QByteArray(ImageToCard::kUserAgent));
    ASSERT_TRUE(editor->form().importedImage);
    // The form points at the downloaded file and not at the web address. The size check then shows
    // that the whole picture was written.
    EXPECT_TRUE(QFileInfo(*editor->form().importedImage).fileName().startsWith(QStringLiteral("temp_character_")));
    EXPECT_EQ(QFileInfo(*editor->form().importedImage).size(), pngBytes().size());
    editor->reject();
    ASSERT_TRUE(waitUntil([&] { return !page->isAnalyzing(); }));
    nav->pop();

    // The address has no answer, so the preview shows as broken. The button can still be pressed,
    // and the failed download is then reported with its status.
    auto* missing = openPage({{"imageUrl", server.url("/gone.png")}});
    ASSERT_TRUE(missing);
    EXPECT_TRUE(
        waitUntil([&] { return missing->findChild<QWidget*>(QStringLiteral("imageToCardBroken"))->isVisible(); }));
    QTest::mouseClick(createButton(missing), Qt::LeftButton);
    EXPECT_TRUE(waitForToast(QStringLiteral("Creating the role failed: Downloading the picture failed: HTTP 404")));
    // Text that can't be read as an address is passed on unchanged.
    EXPECT_EQ(ImageToCard::refererHeader(QStringLiteral("not an address")), "not an address");
}

TEST_F(ImageToCardTest, AnAutoSaveThenSaveStoresOneRoleAndOnlyTheSaveLeavesThePage) {
    // Zed takes position 0 and Mira position 1, so the new role is expected at position 2. The
    // checks below rely on these positions.
    test::storeRoles(env->stores().roles(), Json::parse(R"([{"id":"z1","name":"Zed"},{"id":"m0","name":"Mira"}])"));
    useConfig({{"visionModel", "vision-model"}});
    chat = [](const LoopbackHttpServer::Request&) { return chatReply(R"({"name":"Nova","description":"Star"})"); };
    auto* page = openPage({{"importedImage", pictureFile(QStringLiteral("n.png"), {80, 80})}});
    ASSERT_TRUE(page);
    QTest::mouseClick(createButton(page), Qt::LeftButton);
    auto* editor = editorOpened();
    ASSERT_TRUE(editor);
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    // The cropped picture reaches the form some time after the click, so the test waits for it
    // before it changes anything else.
    ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile.has_value(); }));

    // A change of the regex switch saves at once; the editor and the page stay.
    editor->setRegexEnabled(true);
    // There is no wait before this check: the role has to be in the store when the setter returns.
    ASSERT_EQ(storedRoles().size(), 3u);
    EXPECT_EQ(jsonText(storedRoles()[2], "name"), "Nova") << "a new role goes to the end";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(nav->currentPage(), page);

    // Save updates the same role and then leaves the page.
    editor->findChild<QLineEdit*>(QStringLiteral("roleName"))->setText(QStringLiteral("Nova Prime"));
    // The editor must remember which role the automatic save created. If it didn't, this save
    // would add a fourth role or ask about the name.
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() != page; }));
    const Json roles = storedRoles();
    // Still three roles, with the new name at the same position, so the save changed the stored
    // role and added none.
    ASSERT_EQ(roles.size(), 3u);
    EXPECT_EQ(jsonText(roles[2], "name"), "Nova Prime");
    EXPECT_EQ(jsonText(roles[2], "regex_enabled"), "true");
    EXPECT_EQ(toast(), "Role created");

    // Taking a stored role's name asks; Overwrite leaves one role of that name.
    chat = [](const LoopbackHttpServer::Request&) { return chatReply(R"({"name":"Mira","description":"New"})"); };
    // The reply now names Mira, which is taken by the stored role "m0". No automatic save happens
    // in this round, so the question comes with the first save.
    auto* again = openPage({{"importedImage", pictureFile(QStringLiteral("m.png"), {80, 80})}});
    ASSERT_TRUE(again);
    QTest::mouseClick(createButton(again), Qt::LeftButton);
    auto* second = editorOpened();
    ASSERT_TRUE(second);
    auto* secondCrop = waitForVisible<CropDialog>();
    ASSERT_TRUE(secondCrop);
    QTest::mouseClick(secondCrop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return second->form().avatarFile.has_value(); }));
    QTest::mouseClick(second->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    auto* question = waitForVisible<QMessageBox>(QStringLiteral("roleExistsDialog"));
    ASSERT_TRUE(question);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("roleOverwrite")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() != again; }));
    const Json after = storedRoles();
    // The count stays at three because the new role takes Mira's place at position 1. It brings
    // its own id, so "m0" is gone from that position and the role is replaced rather than edited.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(jsonText(after[1], "name"), "Mira");
    EXPECT_EQ(jsonText(after[1], "desp"), "New");
    EXPECT_NE(jsonText(after[1], "id"), "m0");
}

}  // namespace
}  // namespace vorel::test
