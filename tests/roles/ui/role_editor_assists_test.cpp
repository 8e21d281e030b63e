/*
 * Drives the role editor the way a user does, through its menu, dialogs and buttons, and checks
 * what it sends, shows and writes back. A test first sets the configuration and the `chat` or
 * `images` handler that answers on the loopback server, then opens an editor on a role given as
 * JSON. The assists run as detached coroutines, so the tests wait for a dialog, a toast, a request
 * count or the end of detached work before they look at results. Tests that loop over rows share
 * one server, toast area and editor slot, and clear these between rows so that one row cannot
 * satisfy the next one's checks.
 */
#include "roles/ui/avatar_prompt_dialog.h"
#include "roles/ui/role_card_import_dialog.h"
#include "storage/path_utils.h"
#include "tests/roles/ui/assists_fixture.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

namespace vorel::test {
namespace {

using Response = LoopbackHttpServer::Response;

// Helpers that carry an assist from its trigger to the confirmed dialog. Googletest's ASSERT
// macros need a void function and leave only the helper, so after a failure in `translateInto` or
// `generate` the test body still runs on and must do its own waiting.
class RoleEditorAssistsTest : public AssistsTest {
protected:
    // Starts the translation and answers the language question with `language`.
    void translateInto(RoleConfigDialog* editor, const QString& language) {
        // Not awaited, because the action finishes only after the language dialog is answered, and
        // that happens further down in this same function.
        fireAndForget(editor->runMenuAction(QStringLiteral("translate")));
        auto* dialog = waitForVisible<QDialog>(QStringLiteral("translateLanguageDialog"));
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("translateLanguageField"));
        EXPECT_EQ(field->text(), "English") << "the interface's language is offered";
        field->setText(language);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("translateLanguageConfirm")), Qt::LeftButton);
    }
    // Reads a field as the user sees it. Single-line fields are tried first, then the large text
    // areas; the name must belong to one of the two kinds, since the second lookup is used without
    // a check.
    QString field(RoleConfigDialog* editor, const char* name) {
        if (auto* line = editor->findChild<QLineEdit*>(QString::fromLatin1(name))) return line->text();
        return editor->findChild<TextareaWithFullScreen*>(QString::fromLatin1(name))->text();
    }
    // Starts avatar generation and confirms the prompt dialog.
    void generate(RoleConfigDialog* editor, const QString& prompt, bool portrait = false) {
        auto* button = editor->findChild<QPushButton*>(QStringLiteral("roleGenerate"));
        // The button shows up some time after the editor opens, and only with an image model
        // configured, so callers must have set `imageModel` before opening the editor.
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        auto* dialog = waitForVisible<AvatarPromptDialog>();
        ASSERT_TRUE(dialog);
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("avatarPromptText"))->setPlainText(prompt);
        // Without `portrait` the dialog keeps whichever size it preselects.
        if (portrait) dialog->findChild<QRadioButton*>(QStringLiteral("avatarSizePortrait"))->setChecked(true);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("avatarPromptGenerate")), Qt::LeftButton);
    }
    // Takes the first recorded image request, which is the latest one only while a single one is
    // recorded. Callers therefore clear the server's requests before they generate.
    Json lastImageRequest() const { return bodyOf(requestsTo("/images/generations").value(0).body); }
};

TEST_F(RoleEditorAssistsTest, TheMoreMenuOffersTheExportsOnlyForAnExistingRoleAndGenerateOnlyWithAnImageModel) {
    useConfig();
    auto* fresh = openEditor();
    // An editor opened without a role has nothing to export, so the three export entries are
    // absent; the entries are compared in menu order.
    EXPECT_EQ(fresh->menuEntries(), QStringList({"translate", "import", "ai_update"}));
    QTest::mouseClick(fresh->findChild<QToolButton*>(QStringLiteral("roleMore")), Qt::LeftButton);
    auto* menu = waitForVisible<QMenu>(QStringLiteral("roleMoreMenu"));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, QStringList({"Translate role settings", "Import role settings", "AI update"}));
    menu->hide();
    // The click on the menu button started work that ends once the menu is hidden; it has to be
    // over before the next action is run.
    ASSERT_TRUE(waitForDetachedWork());
    // Asking for an export the menu does not offer does nothing.
    QCoro::waitFor(fresh->runMenuAction(QStringLiteral("export_json")));
    EXPECT_TRUE(toast().isEmpty());
    m_editor.reset();

    auto* existing = openEditor(Json{{"id", "r1"}, {"name", "Alice"}});
    EXPECT_EQ(existing->menuEntries(),
              QStringList({"translate", "import", "export_json", "export_png", "export_avatar_png", "ai_update"}));
    ASSERT_TRUE(waitForDetachedWork());
    // In Qt a child of a hidden window is never visible. Without waiting for the editor to show,
    // the check below would pass even if the button had been offered.
    ASSERT_TRUE(waitForShown(existing));
    EXPECT_FALSE(existing->findChild<QPushButton*>(QStringLiteral("roleGenerate"))->isVisible())
        << "the configuration names no image model";
    m_editor.reset();

    // The configuration is changed before a new editor is opened, and the button is then waited
    // for because it does not appear at once.
    useConfig({{"imageModel", "img-model"}});
    auto* withImages = openEditor(Json{{"id", "r1"}, {"name", "Alice"}});
    EXPECT_TRUE(
        waitUntil([&] { return withImages->findChild<QPushButton*>(QStringLiteral("roleGenerate"))->isVisible(); }));
}

TEST_F(RoleEditorAssistsTest, TranslationSendsOneFieldAndOneGreetingAtATimeSkipsEmptyOnesAndKeepsEachGreetingWhole) {
    useConfig();
    // Answers with the upper-cased input, so each field's final text shows that it received the
    // reply to its own request and not a neighbour's.
    chat = [](const LoopbackHttpServer::Request& r) { return chatReply(userText(r).toUpper()); };
    // In the second row `{{target_language}}` becomes the chosen language and `{{original}}` the
    // whole built-in prompt, already filled in. The closing `|` makes the built-in prompt's final
    // line break visible, and the bare `{{}}` inside it must survive the substitution. An empty
    // override counts as set and yields an empty system prompt instead of falling back.
    const struct {
        const char* name;
        Json overrides;
        QString systemPrompt;
    } rows[] = {
        {"built-in prompt", Json::object(),
         "You are a translation assistant, please translate the user's input text into Français, be careful not to "
         "translate the variables wrapped in {{}}. Directly output the translation result, do not output any other "
         "content\n"},
        {"override, even an empty one, wins", Json{{"translatePrompt", "To {{target_language}}: {{original}}|"}},
         "To Français: You are a translation assistant, please translate the user's input text into Français, be "
         "careful not to translate the variables wrapped in {{}}. Directly output the translation result, do not "
         "output any other content\n|"},
        {"empty override", Json{{"translatePrompt", ""}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        useOverrides(row.overrides);
        server.clearRequests();
        // A "Translated" toast left from the previous row would end the wait below before this
        // row's translation is done.
        ToastUtils::clearSnackBars();
        // Stored greetings are one string parted by `|||`, so this role has two. With name and
        // personality empty and the creator notes left out, five requests remain: description,
        // first message, scenario and the two greetings.
        auto* editor = openEditor(Json{{"id", "r1"},
                                       {"name", ""},
                                       {"desp", "a calm knight"},
                                       {"first_message", "hello"},
                                       {"personality", ""},
                                       {"scenario", "a castle"},
                                       {"alternate_greetings", "good day\nsecond line|||well met"},
                                       {"creator_notes", "not translated"}});
        translateInto(editor, QStringLiteral("Français"));
        ASSERT_TRUE(waitForToast(QStringLiteral("Translated")));
        const auto requests = requestsTo("/chat/completions");
        QStringList sent;
        for (const auto& r : requests) {
            sent << userText(r);
            EXPECT_EQ(systemText(r), row.systemPrompt);
        }
        // The order matters too: fields go out one after another, with the greetings last, and a
        // line break within a greeting does not split it.
        EXPECT_EQ(sent, QStringList({"a calm knight", "hello", "a castle", "good day\nsecond line", "well met"}));
        EXPECT_EQ(field(editor, "roleName"), "");
        EXPECT_EQ(field(editor, "roleDesp"), "A CALM KNIGHT");
        EXPECT_EQ(field(editor, "roleFirstMessage"), "HELLO");
        EXPECT_EQ(field(editor, "roleScenario"), "A CASTLE");
        EXPECT_EQ(field(editor, "roleCreatorNotes"), "not translated");
        EXPECT_EQ(editor->alternateGreetings(), QStringList({"GOOD DAY\nSECOND LINE", "WELL MET"}))
            << "two greetings stay two, the first keeps its line break";
        EXPECT_FALSE(editor->isTranslating());
        m_editor.reset();
    }
}

// A reasoning server's thinking is never written into a field.
TEST_F(RoleEditorAssistsTest, TranslationWritesTheAnswerWithoutTheModelsThinking) {
    useConfig();
    chat = [](const LoopbackHttpServer::Request& r) {
        // Thinking and answer travel in the same reply. If both were used, the description would
        // contain "Keep the tone." besides the upper-cased text.
        return reasoningReply(QStringLiteral("Keep the tone."), userText(r).toUpper());
    };
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "Kay"}, {"desp", "a calm knight"}});
    translateInto(editor, QStringLiteral("Français"));
    ASSERT_TRUE(waitForToast(QStringLiteral("Translated")));
    EXPECT_EQ(field(editor, "roleDesp"), "A CALM KNIGHT");
}

// Four filled fields are sent strictly in turn, so holding the third reply pins the run at a known
// point: two fields written, one under way, one not yet sent.
TEST_F(RoleEditorAssistsTest, CancellingDuringTheThirdRequestKeepsTheFirstTwoAndDropsTheThird) {
    useConfig();
    chat = [](const LoopbackHttpServer::Request& r) {
        if (userText(r) == "third") {
            Response held;
            held.hang = true;  // answers only when it is too late
            return held;
        }
        return chatReply(QStringLiteral("T:") + userText(r));
    };
    auto* editor = openEditor(Json{
        {"id", "r1"}, {"name", "first"}, {"desp", "second"}, {"first_message", "third"}, {"personality", "fourth"}});
    translateInto(editor, QStringLiteral("Deutsch"));
    // The third request leaves only after the second has been answered, so a count of three means
    // the first two translations are in.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/chat/completions").size() == 3; }));
    ToastWidget* shown = visibleToast();
    ASSERT_TRUE(shown);
    EXPECT_EQ(toastText(shown), "Translating please wait");
    auto* cancel = shown->findChild<QPushButton*>(QStringLiteral("toastAction"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel translation");
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForToast(QStringLiteral("Translation cancelled")));
    // Cancelling does not roll back: finished fields keep their translation, while the third and
    // fourth keep their original text.
    EXPECT_EQ(field(editor, "roleName"), "T:first");
    EXPECT_EQ(field(editor, "roleDesp"), "T:second");
    EXPECT_EQ(field(editor, "roleFirstMessage"), "third");
    EXPECT_EQ(field(editor, "rolePersonality"), "fourth");
    // Still three, so the fourth field was not sent after the cancel.
    EXPECT_EQ(requestsTo("/chat/completions").size(), 3);
}

TEST_F(RoleEditorAssistsTest, ClosingTheEditorEndsTheTranslationAndTakesItsBarAlong) {
    useConfig();
    chat = [](const LoopbackHttpServer::Request&) {
        Response held;
        held.hang = true;
        return held;
    };
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "first"}, {"desp", "second"}});
    translateInto(editor, QStringLiteral("Deutsch"));
    // Close only once a request is really pending; closing earlier would not exercise the abort of
    // a running translation.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/chat/completions").size() == 1; }));
    ASSERT_TRUE(visibleToast());
    editor->reject();
    EXPECT_TRUE(waitUntil([&] { return visibleToast() == nullptr; }));
    // Lets the aborted run wind down first, as a request for the second field could otherwise
    // still follow the count below.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(requestsTo("/chat/completions").size(), 1) << "nothing more is sent";
    // Closing hides the editor but keeps the object, so its field and state can still be read
    // here.
    EXPECT_EQ(field(editor, "roleName"), "first");
    EXPECT_FALSE(editor->isTranslating());
}

TEST_F(RoleEditorAssistsTest, AFailedFieldIsReportedByItsLabelAndTheRunGoesOn) {
    useConfig();
    chat = [](const LoopbackHttpServer::Request& r) {
        // Only the name's request fails; the description gets a normal answer, which shows whether
        // the run continues past an error.
        if (userText(r) == "bad") return Response::json(R"({"error":{"message":"model overloaded"}})", 503);
        return chatReply(QStringLiteral("ok"));
    };
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "bad"}, {"desp", "fine"}});
    // Must exist before the run starts: the failure toast comes earlier than "Translated" and is
    // looked up only after that one has appeared.
    ToastLog log;
    translateInto(editor, QStringLiteral("English"));
    ASSERT_TRUE(waitForToast(QStringLiteral("Translated")));
    // `filter` matches substrings, so the server's further details may follow the status. Exactly
    // one match means the failure is reported once, under the field's label "Role name" rather
    // than its key `name`.
    EXPECT_EQ(log.texts.filter(QStringLiteral("Translation failed: Role name - Sending the message failed: HTTP 503")).size(), 1)
        << log.texts.join(" | ").toStdString();
    EXPECT_EQ(field(editor, "roleName"), "bad");
    EXPECT_EQ(field(editor, "roleDesp"), "ok");
}

// The close button leaves at once when nothing was typed; with typed changes it asks first, and
// only Discard drops them.
TEST_F(RoleEditorAssistsTest, ClosingWithTypedChangesAsksBeforeDroppingThem) {
    // Top-level widgets include hidden ones, so visibility is checked as well as the name; a
    // dialog already dismissed but not yet deleted must not count.
    const auto asking = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String("roleDiscardDialog")) return true;
        return false;
    };
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "first"}});
    QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("roleClose")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !editor->isVisible(); })) << "nothing typed: closed at once";
    EXPECT_FALSE(asking());

    editor = openEditor(Json{{"id", "r1"}, {"name", "first"}});
    // Real key presses go to the end of the loaded text, giving "first mate", and count as typed
    // changes in the way a user's input does.
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("roleName")), QStringLiteral(" mate"));
    QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("roleClose")), Qt::LeftButton);
    // Keep editing must close only the question: the editor stays open and the typed text is
    // intact.
    ASSERT_TRUE(press<QMessageBox>("roleKeepEditing", QStringLiteral("roleDiscardDialog")));
    ASSERT_TRUE(waitUntil([&] { return !asking(); }));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(field(editor, "roleName"), "first mate");

    editor->reject();  // Escape asks the same way
    ASSERT_TRUE(press<QMessageBox>("roleDiscard", QStringLiteral("roleDiscardDialog")));
    EXPECT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 20000));
    // Discard must not pass through the save path. It also leaves the list empty, which the count
    // of one after Save further down relies on.
    EXPECT_TRUE(submitted.empty()) << "nothing saved";

    // Saved edits are safe: Save closes the editor, and closing it once more (as the page that
    // holds it may) asks nothing.
    const QString avatar = env->temporaryPath() + QStringLiteral("/avatar.png");
    QFile picture(avatar);
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(pngBytes());
    // Closing flushes the buffered bytes, so the picture is complete on disk before the editor is
    // given its path.
    picture.close();
    editor = openEditor(Json{{"id", "r1"}, {"name", "first"}, {"avatar", toStd(PathUtils::kFilePrefix + avatar)}});
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("roleName")), QStringLiteral(" mate"));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    // Waits for both effects of Save, the role handed over and the editor hidden, since either may
    // come first.
    ASSERT_TRUE(waitUntil([&] { return submitted.size() == 1 && !editor->isVisible(); }));
    EXPECT_EQ(jsonText(submitted[0], "name"), "first mate");
    // The name still differs from the one the editor was opened with, so saving has to reset what
    // counts as unsaved; otherwise the second close would ask.
    EXPECT_FALSE(editor->hasUnsavedChanges());
    editor->reject();
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_FALSE(asking());
}

// Each refused card is tried on an editor holding known values. A card is applied as a whole or
// not at all, so one bad member must leave even the valid ones unwritten.
TEST_F(RoleEditorAssistsTest, TheImportDialogChecksTheWholeCardBeforeChangingAnyField) {
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "Keep"}, {"desp", "kept"}, {"alternate_greetings", "old"}});
    const struct {
        const char* name;
        QString text;
        QString toast;
    } refused[] = {
        {"no data member", R"({"spec":"chara_card_v1","name":"Flat","description":"x"})",
         "Invalid role card format: missing data field"},
        {"name of the wrong kind", R"({"data":{"description":"changed","name":5}})",
         R"(Reading the JSON failed: Card field "name" must be text)"},
        {"greeting of the wrong kind", R"({"data":{"name":"N","alternate_greetings":["a",1]}})",
         R"(Reading the JSON failed: Card field "alternate_greetings" must be a list of texts)"},
        {"not JSON", "{\"data\": ", "Reading the JSON failed: not valid JSON (at byte 9)"},
        {"not an object", "[1,2]", "Reading the JSON failed: got a list, not a JSON object"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        fireAndForget(editor->runMenuAction(QStringLiteral("import")));
        auto* dialog = waitForVisible<RoleCardImportDialog>();
        ASSERT_TRUE(dialog);
        dialog->textBox()->setPlainText(row.text);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roleCardImportConfirm")), Qt::LeftButton);
        // Read directly after the click without waiting, so the card has to be checked and the
        // toast shown while the click is being handled.
        EXPECT_EQ(toast(), row.toast);
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for a correction";
        EXPECT_EQ(dialog->textBox()->toPlainText(), row.text);
        EXPECT_EQ(field(editor, "roleName"), "Keep");
        EXPECT_EQ(field(editor, "roleDesp"), "kept");
        dialog->reject();
        // The import action is still waiting on its dialog; it must finish before the next row
        // starts another one, or the two could overlap.
        ASSERT_TRUE(waitForDetachedWork());
    }

    fireAndForget(editor->runMenuAction(QStringLiteral("import")));
    auto* dialog = waitForVisible<RoleCardImportDialog>();
    ASSERT_TRUE(dialog);
    // Blanks around the JSON are accepted, and the greetings may be one string instead of a list.
    // "Hi there", an empty line and "  Welcome  " become two trimmed greetings, which replace
    // "old".
    dialog->textBox()->setPlainText(
        R"(  {"data":{"name":"Bea","description":"A baker","first_mes":"Morning!","alternate_greetings":"Hi there\n\n  Welcome  "}}  )");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("roleCardImportConfirm")), Qt::LeftButton);
    EXPECT_EQ(toast(), "Role card imported");
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(field(editor, "roleName"), "Bea");
    EXPECT_EQ(field(editor, "roleDesp"), "A baker");
    EXPECT_EQ(field(editor, "roleFirstMessage"), "Morning!");
    EXPECT_EQ(field(editor, "rolePersonality"), "") << "a missing member empties its field";
    EXPECT_EQ(editor->alternateGreetings(), QStringList({"Hi there", "Welcome"}));
    EXPECT_TRUE(editor->findChild<TextareaWithFullScreen*>(QStringLiteral("rolePersonality"))->isVisible())
        << "Advanced Settings opened";
}

TEST_F(RoleEditorAssistsTest, AGeneratedPictureGoesThroughTheCropWhetherItComesByAddressOrInline) {
    // Both reply shapes must end in the same crop step. The answer is a function of the server's
    // address because that is known only at run time, and the first row has to point back at this
    // server.
    const struct {
        const char* name;
        std::function<Response(const QString& base)> answer;
    } rows[] = {
        {"an address on the configured endpoint",
         [](const QString& base) {
             return Response::json(QByteArray(R"({"data":[{"url":")") + base.toUtf8() + R"(/pic.png"}]})");
         }},
        {"only base64 data",
         [](const QString&) {
             return Response::json(QByteArray(R"({"data":[{"b64_json":")") + pngBytes().toBase64() + R"("}]})");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty image key is set on purpose, to make the request fall back to the main key.
        useConfig({{"imageModel", "img-model"}, {"imageApiKey", ""}});
        server.clearRequests();
        // Refers to the current row, so it is set anew in each pass and before the request goes
        // out.
        images = [&](const LoopbackHttpServer::Request&) { return row.answer(server.url()); };
        auto* editor = openEditor(Json{{"id", "r1"}, {"name", "Alice"}, {"desp", "a red fox"}});
        generate(editor, QStringLiteral("a red fox in snow"), true);
        auto* crop = waitForVisible<CropDialog>();
        ASSERT_TRUE(crop);
        const Json body = lastImageRequest();
        EXPECT_EQ(body["prompt"], "a red fox in snow");
        EXPECT_EQ(body["model"], "img-model");
        // This size comes from the portrait choice made in `generate`.
        EXPECT_EQ(body["size"], "1024x1792");
        EXPECT_EQ(requestsTo("/images/generations").value(0).header("authorization"), "Bearer sk-main")
            << "no image key: the main key is sent";
        QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile.has_value(); }));
        // The avatar is saved as a 512 by 512 square although the served picture is only 64 by 96,
        // so its size does not follow the source. The background keeps the picture's own size.
        EXPECT_EQ(QImage(*editor->form().avatarFile).size(), QSize(512, 512));
        EXPECT_EQ(QImage(*editor->form().backgroundFile).size(), QSize(64, 96)) << "the whole picture as background";
        EXPECT_TRUE(
            waitUntil([&] { return editor->findChild<QPushButton*>(QStringLiteral("roleGenerate"))->isEnabled(); }));
        m_editor.reset();
    }
}

TEST_F(RoleEditorAssistsTest, AvatarFailuresLeaveThePicturesAsTheyWere) {
    // Each row pairs a configuration and a server answer with the toast expected. `cropShown`
    // marks the one case that gets as far as the crop dialog, where no toast is awaited and
    // `toast` stays empty.
    const struct {
        const char* name;
        Json config;
        std::function<Response()> answer;
        QString toast;
        bool cropShown = false;
    } rows[] = {
        {"an address that is not on the web",
         {{"imageModel", "m"}},
         [] { return Response::json(R"({"data":[{"url":"file:///etc/passwd"}]})"); },
         "Generating the picture failed: Exception: only http and https addresses can be fetched"},
        {"a local address the endpoint does not serve",
         {{"imageModel", "m"}},
         [] { return Response::json(R"({"data":[{"url":"http://127.0.0.2:9/x.png"}]})"); },
         "Generating the picture failed: Exception: address not allowed (127.0.0.2 is local or private)"},
        {"no picture in the answer",
         {{"imageModel", "m"}},
         [] { return Response::json(R"({"data":[{}]})"); },
         "Generating the picture failed: Exception: Generating the image failed: no valid picture address came back"},
        {"inline data that is no picture",
         {{"imageModel", "m"}},
         [] { return Response::json(R"({"data":[{"b64_json":"aGVsbG8="}]})"); },
         "Generating the picture failed: Exception: Generating the image failed: the answer is not a picture"},
        {"the key refused in any letter case",
         {{"imageModel", "m"}},
         [] { return Response::json(R"({"error":{"message":"INVALID token"}})", 401); },
         "API key invalid, please check if the API key is correct and matches the supplier"},
        {"no key at all",
         {{"imageModel", "m"}, {"apiKey", ""}, {"imageApiKey", ""}},
         [] { return Response::json("{}"); },
         "Generating the picture failed: Exception: Please set an API key first"},
        {"crop cancelled",
         {{"imageModel", "m"}, {"imageApiKey", "sk-image"}},
         [] { return Response::json(R"({"data":[{"b64_json":")" + pngBytes().toBase64() + R"("}]})"); },
         "",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToastUtils::clearSnackBars();
        useConfig(row.config);
        server.clearRequests();
        images = [&](const LoopbackHttpServer::Request&) { return row.answer(); };
        auto* editor = openEditor(Json{{"id", "r1"}, {"name", "Alice"}});
        generate(editor, QStringLiteral("portrait"));
        auto* button = editor->findChild<QPushButton*>(QStringLiteral("roleGenerate"));
        if (row.cropShown) {
            auto* crop = waitForVisible<CropDialog>();
            ASSERT_TRUE(crop);
            // With an image key set, that key is sent in place of the main one, the counterpart of
            // the fallback checked in the previous test.
            EXPECT_EQ(requestsTo("/images/generations").value(0).header("authorization"), "Bearer sk-image");
            crop->reject();
        } else {
            EXPECT_TRUE(waitForToast(row.toast)) << toast().toStdString();
        }
        // The button must become usable again after a failure or a cancel, so that another attempt
        // is possible; the form is looked at only after that.
        EXPECT_TRUE(waitUntil([&] { return button->isEnabled(); }));
        // Neither file may be set, not even after a picture arrived and only the crop was
        // cancelled.
        EXPECT_FALSE(editor->form().avatarFile.has_value());
        EXPECT_FALSE(editor->form().backgroundFile.has_value());
        m_editor.reset();
    }
}

}  // namespace
}  // namespace vorel::test
