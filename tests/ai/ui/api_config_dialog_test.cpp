/*
 * Drives the API configuration editor the way a person does: typing into fields, choosing presets,
 * fetching models, testing the connection, importing and exporting. What it saves arrives at the
 * callback given to its constructor; tests that look at saves collect the records in a list, whose
 * size tells how many saves took place. A loopback server stands in for the endpoint and a fake
 * selector for the file dialog, while import results are read from the last remembered toast.
 * Where a dialog must be answered midway, the task is started first and awaited only after the
 * answer.
 */
#include "ai/ui/api_config_dialog.h"
#include "ai/ui/model_picker_dialog.h"
#include "ai/ui/model_text_field.h"
#include "core/global_localization_service.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/qr_scan_page.h"
#include "platform/plugin_registry.h"
#include "prompt/ui/regex_rules_editor_widget.h"
#include "storage/provider_presets.h"
#include "storage/stores/app_stores.h"
#include "support/dialog_answers.h"
#include "support/fake_file_selector.h"
#include "support/loopback_http_server.h"
#include "support/qr_pictures.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class ApiConfigDialogTest : public test::AppTest {};

// names(3) gives model-0, model-1 and model-2. None of them contains "deepseek", which the filter
// check relies on.
QStringList names(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QString("model-%1").arg(i);
    return out;
}

}  // namespace

TEST_F(ApiConfigDialogTest, PickerShowsSearchFromElevenNamesAndFiltersIgnoringCase) {
    // Ten names are still few enough to show without a search box; the one appended below makes
    // eleven.
    EXPECT_EQ(ModelPickerDialog(names(10)).searchBox(), nullptr);
    ModelPickerDialog picker(names(10) << "deepseek-ai/DeepSeek-V3");
    ASSERT_NE(picker.searchBox(), nullptr);
    EXPECT_EQ(picker.windowTitle(), "Choose a model (11 models)");
    QTest::keyClicks(picker.searchBox(), "DEEPSEEK");
    // The capitals typed above match only the mixed-case name that was appended.
    EXPECT_EQ(picker.list()->count(), 1);
    picker.searchBox()->setText("nothing");
    // With no match the note takes the place of the list, and the title goes on counting all 11
    // names, not the filtered ones.
    EXPECT_TRUE(picker.list()->isHidden());
    EXPECT_FALSE(picker.emptyNote()->isHidden());
    EXPECT_EQ(picker.windowTitle(), "Choose a model (11 models)");

    using L = std::optional<QStringList>;
    // The first argument is the fetched list, the second the preset's. With neither there is no
    // list at all, which differs from an empty one.
    EXPECT_EQ(ModelTextField::modelList(L{}, L{}), std::nullopt);
    EXPECT_EQ(ModelTextField::modelList(L{QStringList{}}, L{{"p"}}), L{{"p"}})
        << "an empty fetch falls back to the preset";
    // A fetched list that has names replaces the preset's as a whole: f and p give f, not both.
    EXPECT_EQ(ModelTextField::modelList(L{{"f"}}, L{{"p"}}), L{{"f"}}) << "never merged";
}

// A new editor is opened without an id. The first save has to settle one and later saves must
// repeat it, or a receiver that stores by id would end up with two configurations.
TEST_F(ApiConfigDialogTest, NewEditorAutoSaveThenSaveHandsOverOneId) {
    QList<Json> saved;
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [&](const Json& r) { saved << r; });
    EXPECT_TRUE(editor.modelListButton()->isHidden()) << "no key typed yet";
    EXPECT_EQ(editor.menuEntries(), QStringList({"import", "scan_qr"}));

    editor.autoSaveConfig();
    // The automatic save is silent about missing fields, unlike handleSubmit(), which leaves
    // validation messages.
    EXPECT_TRUE(saved.isEmpty()) << "an empty name and key: nothing";
    QTest::keyClicks(editor.field("name"), "Mine");
    QTest::keyClicks(editor.field("apiKey"), "sk-1");
    EXPECT_FALSE(editor.modelListButton()->isHidden());
    editor.autoSaveConfig();
    editor.handleSubmit();
    // One record comes from the automatic save and one from the submit; the submit is not skipped
    // because nothing changed in between.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0]["id"], saved[1]["id"]);
    EXPECT_EQ(saved[1]["apiSpec"], "openai");
    EXPECT_EQ(saved[1]["visionApiSpec"], "default") << "its selector was never shown";
}

// Covers a record that already has an id but fails validation: the three spaces of its name count
// as empty once trimmed.
TEST_F(ApiConfigDialogTest, SubmitValidatesTrimmedFieldsInOrder) {
    QList<Json> saved;
    ApiConfigDialog editor(env->stores().apiConfigs(),
                           Json{{"id", "a"}, {"name", "   "}, {"apiKey", "k"}, {"apiBaseUrl", "u"}, {"chatModel", ""}},
                           [&](const Json& r) { saved << r; });
    editor.show();
    editor.handleSubmit();
    EXPECT_TRUE(saved.isEmpty());
    // Both messages are present after a single submit, so checking goes on past the first bad
    // field, and the valid key between them gets no message.
    EXPECT_EQ(editor.validationMessage("name"), "Please enter name");
    EXPECT_EQ(editor.validationMessage("apiKey"), "");
    EXPECT_EQ(editor.validationMessage("chatModel"), "Please enter chat model");
    // An existing configuration has four menu entries, where a new one has only the two that
    // import.
    EXPECT_EQ(editor.menuEntries().size(), 4);
}

TEST_F(ApiConfigDialogTest, PresetCopiesOnlyItsKeysAndOffersItsModels) {
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    // Filled beforehand to show what a preset replaces: this address gives way to an empty one,
    // while the key below survives both presets.
    editor.setField("embeddingApiUrl", "https://emb");
    editor.setField("apiKey", "keep");
    editor.selectProvider(*ApiProvider::find("openai"));
    EXPECT_EQ(editor.fields().text("speechModel"), "tts-1");
    EXPECT_EQ(editor.fields().text("embeddingApiUrl"), "");
    // The second preset is laid over the first, not over a blank form, so a value that it does not
    // carry stays as the first one left it.
    editor.selectProvider(*ApiProvider::find("coze"));
    EXPECT_EQ(editor.fields().text("chatModel"), "botid");
    EXPECT_EQ(editor.fields().text("apiSpec"), "coze");
    EXPECT_EQ(editor.fields().text("embeddingModel"), "text-embedding-ada-002") << "coze has none";
    EXPECT_EQ(editor.fields().text("apiKey"), "keep");
    // Nothing was fetched here, so the choices behind this dropdown come from the preset.
    EXPECT_FALSE(editor.modelField("chatModel")->dropdown()->isHidden());
}

TEST_F(ApiConfigDialogTest, ModelListFetchedFromTheEndpointFillsThePickers) {
    LoopbackHttpServer server;
    // Only /v1/models has a list. A request built with a doubled or missing version part would get
    // the 404 and leave the pickers without these names.
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/v1/models")
            return LoopbackHttpServer::Response::json(R"({"data":[{"id":"m-a"},{"id":"m-b"}]})");
        return LoopbackHttpServer::Response::json(R"({"error":{"message":"no"}})", 404);
    });
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    editor.setField("apiBaseUrl", server.url("/v1"));
    editor.setField("apiKey", "sk");
    // Runs the event loop until the fetch ends, which also lets the loopback server answer in the
    // same process.
    QCoro::waitFor(editor.fetchModelList());
    EXPECT_EQ(editor.fetchedModels(), QStringList({"m-a", "m-b"}));
    // The fetched names are offered to the speech recognition field too, not only to the chat
    // model.
    EXPECT_FALSE(editor.modelField("asrModel")->dropdown()->isHidden());
}

TEST_F(ApiConfigDialogTest, AddVersionWritesTheTrimmedUrl) {
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    // The spaces must go before the suffix is added; otherwise "/v1" would follow the trailing
    // ones and the address would be broken in the middle.
    editor.setField("apiBaseUrl", "  http://h:1  ");
    editor.setBaseUrlWithVersion();
    EXPECT_EQ(editor.field("apiBaseUrl")->text(), "http://h:1/v1");
}

TEST_F(ApiConfigDialogTest, ImportOfAnArrayFailsWithTheFormatToast) {
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    // This is well-formed JSON, yet it is refused with the same toast as broken text, because a
    // configuration has to be an object.
    editor.processImportData(R"([{"name":"a"}])");
    EXPECT_EQ(ToastUtils::rememberedText(), QString("Import failed: the JSON is not valid"));
    // The values are read from under "data", and a number among them does not stop the import.
    editor.processImportData(R"({"data":{"name":"n","temperature":1}})");
    EXPECT_EQ(ToastUtils::rememberedText(), QString("Imported"));
    EXPECT_EQ(editor.field("name")->text(), "n");
}

// A configuration file is read and parsed away from the UI thread, and one far larger than any
// configuration is refused before it is read.
TEST_F(ApiConfigDialogTest, ImportFromAFileIsBoundedAndReadOnAWorker) {
    // Kept in a shared pointer so that the test can still set the answer after the registry has
    // received the selector.
    auto selector = std::make_shared<test::FakeFileSelector>();
    pluginRegistry().add<FileSelector>(selector);
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    const QString path = env->temporaryPath() + QStringLiteral("/config.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"data":{"name":"From file"}})");
    // Closing flushes the text to disk; the import opens the file by its path and would otherwise
    // find it empty or cut short.
    file.close();
    selector->openAnswer = path;
    QCoro::waitFor(editor.importFromFile());
    EXPECT_EQ(ToastUtils::rememberedText(), QString("Imported"));
    EXPECT_EQ(editor.field("name")->text(), "From file");

    // One byte over the limit. The file still begins with the earlier configuration, so the
    // refusal has to come from its size.
    ASSERT_TRUE(QFile(path).resize(ApiConfigDialog::kMaxImportBytes + 1));  // sparse: nothing written
    QCoro::waitFor(editor.importFromFile());
    EXPECT_EQ(ToastUtils::rememberedText(), QString("Import Failed: the file is larger than 1 MB"));
    // The refused import leaves the fields as the first one filled them.
    EXPECT_EQ(editor.field("name")->text(), "From file");
}

TEST_F(ApiConfigDialogTest, EnhancedSliderButtonsAndInput) {
    QList<double> reported;
    // The value is 1.95 in a range of 0 to 2 with a step of 0.1. The plus button stays enabled
    // below the maximum, but 1.95 + 0.1 = 2.05 lies outside, so a click reports nothing and does
    // not clamp to 2.
    EnhancedSlider slider(
        1.95, 0, 2, 20, "1.95", [&](double v) { reported << v; }, 0.1, 1);
    EXPECT_TRUE(slider.plusButton()->isEnabled());
    slider.plusButton()->click();
    EXPECT_TRUE(reported.isEmpty()) << "less than a step below the maximum";
    slider.setValue(0.9, "0.9");
    slider.minusButton()->click();
    slider.setValue(2, "2");
    EXPECT_FALSE(slider.plusButton()->isEnabled());
    slider.setValue(0, "0");
    EXPECT_FALSE(slider.minusButton()->isEnabled());
    // Only the minus click has reported: setValue() moves the slider without calling back.
    ASSERT_EQ(reported.size(), 1);
    // Compared with the same subtraction, since 0.9 - 0.1 in binary need not equal the literal
    // 0.8.
    EXPECT_DOUBLE_EQ(reported[0], 0.9 - 0.1);

    struct Row {
        double v;
        int places;
        const char* text;
    };
    // 0.125 and 2.5 are exact in binary and lie halfway, so they show the rounding rule: halves go
    // up, to 0.13 and 3, where rounding to even would give 0.12 and 2.
    const Row fixedRows[] = {{0.76, 1, "0.8"}, {0.125, 2, "0.13"}, {2.5, 0, "3"}, {10, 0, "10"}};
    for (const Row& r : fixedRows) EXPECT_EQ(EnhancedSlider::fixed(r.v, r.places), r.text) << r.v;
    // The filter keeps the leading part that reads as a number and drops everything from the first
    // character that cannot continue it. "1a23" therefore gives "1", not "123", and a minus sign
    // leaves nothing.
    const std::pair<const char*, const char*> filters[] = {
        {"1.2.3", "1.2"}, {"-5", ""}, {"abc", ""}, {"12abc", "12"}, {"1a23", "1"}};
    for (const auto& [in, out] : filters) EXPECT_EQ(EnhancedSlider::filterInput(in), out) << in;
    // Whole numbers keep their digits: a range of 30 to 100 is no "3e+01 - 1e+02".
    const std::tuple<double, double, const char*> ranges[] = {{0, 2, "Enter a value from 0.0 to 2.0"},
                                                             {30, 100, "Enter a value from 30.0 to 100.0"},
                                                             {0.1, 1500, "Enter a value from 0.1 to 1500.0"}};
    for (const auto& [min, max, text] : ranges) EXPECT_EQ(EnhancedSlider::rangeText(min, max), text) << max;
    EXPECT_EQ(EnhancedSlider::rangeText(5, 500, 0), QStringLiteral("Enter a value from 5 to 500")) << "a whole count";
    // A dot may end or begin the number, but there must be a digit. The bounds themselves are
    // accepted, and a value beyond them is refused, not pulled back to the nearest bound.
    EXPECT_EQ(EnhancedSlider::acceptInput("5.", 0, 10), 5.0);
    EXPECT_EQ(EnhancedSlider::acceptInput(".5", 0, 10), 0.5);
    EXPECT_EQ(EnhancedSlider::acceptInput(".", 0, 10), std::nullopt);
    EXPECT_EQ(EnhancedSlider::acceptInput("", 0, 10), std::nullopt);
    EXPECT_EQ(EnhancedSlider::acceptInput("10", 0, 10), 10.0);
    EXPECT_EQ(EnhancedSlider::acceptInput("10.01", 0, 10), std::nullopt);
}

TEST_F(ApiConfigDialogTest, RuleChangesAutoSaveTheSwitchDoesNotAndUnreadableRulesSurviveUntilEdited) {
    QList<Json> saved;
    // "{broken" cannot be parsed as rules, so the editor opens with a text that it can only carry
    // along.
    ApiConfigDialog editor(env->stores().apiConfigs(),
                           Json{{"id", "a"},
                                {"name", "n"},
                                {"apiKey", "k"},
                                {"apiBaseUrl", "u"},
                                {"chatModel", "m"},
                                {"regexSettings", "{broken"}},
                           [&](const Json& r) { saved << r; });
    auto* rules = editor.findChild<RegexRulesWidget*>("regexRules");
    ASSERT_NE(rules, nullptr);
    // The record has no regexEnabled, which counts as off, so a single click turns it on.
    rules->findChild<QCheckBox*>("regexEnabled")->click();
    EXPECT_TRUE(saved.isEmpty()) << "the switch only changes the flag";
    editor.handleSubmit();
    ASSERT_EQ(saved.size(), 1);
    // The unreadable text comes back byte for byte. Writing an empty list instead would destroy
    // the person's rules on a save that never touched them.
    EXPECT_EQ(saved[0]["regexSettings"], "{broken");
    EXPECT_EQ(saved[0]["regexEnabled"], "true");

    RegexScript rule;
    rule.id = "r1";
    rule.scriptName = "n";
    rule.findRegex = "a";
    // From here the broken text is given up: the new list replaces it, with this rule as its first
    // element.
    rules->changeScripts({rule});
    ASSERT_EQ(saved.size(), 2) << "a rule change saves automatically";
    EXPECT_EQ(saved[1]["id"], "a");
    // The rules are stored as a string that holds JSON, not as a nested array, hence the second
    // parse.
    EXPECT_EQ(parseJson(toQ(saved[1]["regexSettings"].get<std::string>()))->at(0)["id"], "r1");
}

TEST_F(ApiConfigDialogTest, PresetModelListAndConnectionTestAgainstALoopbackServer) {
    LoopbackHttpServer server;
    // Answers the three requests of this test: the model list by its path, a streamed chat by its
    // body and a plain chat for the rest. The body is matched as text, so a space after the colon
    // of "stream" would select the plain reply.
    server.setHandler([](const LoopbackHttpServer::Request& req) {
        if (req.path() == "/v1/models") return LoopbackHttpServer::Response::json(R"({"data":[{"id":"loop-model"}]})");
        if (req.body.contains("\"stream\":true"))
            return LoopbackHttpServer::Response::sse(
                {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi!\"}}]}\n\n", "data: [DONE]\n\n"});
        return LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"Hi!"}}]})");
    });
    QList<Json> saved;
    ApiConfigDialog editor(env->stores().apiConfigs(), std::nullopt, [&](const Json& r) { saved << r; });
    editor.show();
    editor.selectProvider(*ApiProvider::find("openai"));
    // Set after the preset is chosen, so that no address of the preset can replace the loopback
    // one.
    editor.field("apiBaseUrl")->setText(server.url("/v1"));
    QTest::keyClicks(editor.field("apiKey"), "sk-loop");
    QTest::keyClicks(editor.field("name"), "Loop");
    ASSERT_FALSE(editor.modelListButton()->isHidden());
    QCoro::waitFor(editor.fetchModelList());
    editor.field("chatModel")->setText(editor.fetchedModels()->first());

    // Only started here. Awaiting it now could block for good, as the report that it opens is
    // closed further down by this same function.
    auto running = editor.runConnectionTest();
    QDialog* report = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (report = editor.findChild<QDialog*>("apiTestReport")) != nullptr; }));
    QStringList lines;
    for (auto* label : report->findChildren<QLabel*>()) lines << label->text();
    // The report must show two successes; on a failure the joined labels tell what it showed
    // instead.
    EXPECT_EQ(lines.count("Status: Success"), 2) << toStd(lines.join(" | "));
    // The address already ends in /v1 and the test succeeded, so adding a version is not offered.
    EXPECT_TRUE(report->findChild<QPushButton*>("addVersion") == nullptr);
    report->reject();
    // The task is finished before the editor and the server leave scope, since it may still use
    // both.
    QCoro::waitFor(std::move(running));

    editor.handleSubmit();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0]["chatModel"], "loop-model");
    // This field was never touched after the preset, which shows that preset values are saved
    // along with typed ones.
    EXPECT_EQ(saved[0]["speechModel"], "tts-1");
}

// "Import by QR code" opens the scan page over the editor: leaving it imports nothing; a pasted
// picture of a configuration's code fills the editor as the camera's text would.
TEST_F(ApiConfigDialogTest, ScanQrImportReadsAPictureOfTheCodeIntoTheEditor) {
    QWidget window;
    window.resize(400, 800);
    auto* nav = new AppNavigator(&window);
    nav->resize(window.size());
    window.show();
    // Drops any toast left from earlier, because the first half of this test checks that none is
    // remembered.
    ToastUtils::clearSnackBars();
    nav->push(new QWidget, QStringLiteral("/"));
    int saves = 0;
    auto* editor = new ApiConfigDialog(env->stores().apiConfigs(), std::nullopt, [&saves](const Json&) { ++saves; });
    nav->push(editor, QStringLiteral("/api"));
    editor->field("name")->setText(QStringLiteral("mine"));
    // Opens the menu with a click and picks the entry by keyboard. The entry is found by its data,
    // "scan_qr", so the choice does not depend on the language of its text.
    auto chooseScan = [&] {
        QTest::mouseClick(editor->findChild<QToolButton*>(QStringLiteral("apiConfigMenuButton")), Qt::LeftButton);
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            menu = editor->findChild<QMenu*>(QStringLiteral("apiConfigMenu"));
            return menu && menu->isVisible();
        }));
        for (QAction* action : menu->actions())
            if (action->data().toString() == QLatin1String("scan_qr")) menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    };

    chooseScan();
    QRScanPage* scan = test::scanPageOn(nav);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->isVisible()) << "the scan page is on top";
    QTest::mouseClick(scan->findChild<QToolButton*>(QStringLiteral("qrScanBack")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return nav->currentPage() == editor; }));
    // A wrongly started import could still be running when the page closes. Letting detached work
    // end first makes the two checks below meaningful.
    ASSERT_TRUE(test::waitForDetachedWork());
    EXPECT_EQ(editor->field("name")->text(), QStringLiteral("mine")) << "nothing imported";
    EXPECT_FALSE(ToastUtils::rememberedText().has_value()) << "no toast";

    chooseScan();
    // The code holds a URL query, so its values are percent-encoded: "Scanned%20API" has to arrive
    // as "Scanned API", and "%3A%2F%2F" as "://".
    ASSERT_TRUE(test::pasteQrCode(
        nav, QStringLiteral("name=Scanned%20API&apiBaseUrl=https%3A%2F%2Fapi.example%2Fv1&chatModel=gpt-scan")));
    // Waits for the field itself, since the picture is decoded some time after the paste.
    ASSERT_TRUE(test::waitUntil([&] { return editor->field("name")->text() == QStringLiteral("Scanned API"); }));
    // A successful scan also closes the scan page; nobody presses back this time.
    EXPECT_EQ(nav->currentPage(), editor);
    EXPECT_EQ(editor->field("apiBaseUrl")->text(), QStringLiteral("https://api.example/v1"));
    EXPECT_EQ(editor->field("chatModel")->text(), QStringLiteral("gpt-scan"));
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Imported"));
    EXPECT_EQ(saves, 0) << "the editor saves only when the person does";
}

// Whether an export carries the keys is asked in the application's own question, which fits a
// window of 400 px and shows no picture of the style; Cancel exports nothing.
TEST_F(ApiConfigDialogTest, TheIncludeKeysQuestionFitsANarrowWindow) {
    QWidget window;
    window.resize(400, 800);
    auto* nav = new AppNavigator(&window);
    nav->resize(window.size());
    window.show();
    nav->push(new QWidget, QStringLiteral("/"));
    auto* editor = new ApiConfigDialog(env->stores().apiConfigs(), std::nullopt, [](const Json&) {});
    nav->push(editor, QStringLiteral("/api"));
    editor->field("name")->setText(QStringLiteral("mine"));
    // Held and not awaited, because the export cannot go on until its question is answered below.
    auto exporting = editor->exportAsJson();
    ChoiceDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Takes only a visible dialog, as a child of this type may exist before it is shown.
        for (auto* d : window.findChildren<ChoiceDialog*>())
            if (d->isVisible()) question = d;
        return question != nullptr;
    }));
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Include API keys?"));
    EXPECT_LE(question->width(), 400);
    QStringList labels;
    for (auto* b : question->findChildren<QPushButton*>()) labels << b->text();
    EXPECT_EQ(labels, (QStringList{"Cancel", "Leave out", "Include"}));
    // The first choice is Cancel, as in the order of the labels above.
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("choice0")), Qt::LeftButton);
    QCoro::waitFor(std::move(exporting));
    // Looked at only after the task has ended, so a file written late would be caught.
    EXPECT_TRUE(QDir(env->downloadsPath()).entryList(QDir::Files).isEmpty()) << "nothing exported";
}

// Pictures of the editor for a person to look at: its protocol field, and its regex rules' group
// menu with the import question. Set VOREL_SCREENSHOT_DIR and run under Xvfb
// (QT_QPA_PLATFORM=xcb) so that the menu and the question are in the pictures.
TEST_F(ApiConfigDialogTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to write the screenshots";
    AppTheme::apply(QColor(AppTheme::kDefaultSeed));
    const Json rules = Json::array({Json{{"id", "r1"},
                                         {"scriptName", "Trim asides"},
                                         {"findRegex", "\\(.*?\\)"},
                                         {"replaceString", ""},
                                         {"placement", "BEFORE_TO_DATABASE"},
                                         {"enabled", true},
                                         {"group", "news"}},
                                    Json{{"id", "r2"},
                                         {"scriptName", "Names"},
                                         {"findRegex", "Bob"},
                                         {"replaceString", "Robert"},
                                         {"placement", "BEFORE_TO_API"},
                                         {"enabled", true},
                                         {"group", "style"}}});
    // The rules go in as dumped text, the form in which the editor keeps them. Their two groups,
    // news and style, give the pictures something to show.
    const Json config{{"id", "a1"},
                      {"name", "Main"},
                      {"apiSpec", "openai"},
                      {"regexEnabled", "true"},
                      {"regexSettings", rules.dump()}};
    for (const char* language : {"en", "zh"}) {
        // Both steps are awaited before the editor is built, so that its texts are made in the
        // chosen language.
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(language)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        ApiConfigDialog editor(env->stores().apiConfigs(), config, [](const Json&) {});
        editor.resize(400, 800);
        editor.show();
        // The window, and on its right as much of the desktop as a menu that opens past its edge.
        auto snap = [&](const char* name, int width = 400) {
            test::waitForLaidOut(&editor);
            // Grabbing the screen includes popups and other windows at that spot, while grab()
            // draws the editor widget alone. On platforms other than xcb the menu and the question
            // are therefore absent from the pictures.
            const QPixmap picture =
                QGuiApplication::platformName() == "xcb"
                    ? QGuiApplication::primaryScreen()->grabWindow(0, editor.x(), editor.y(), width, 800)
                    : editor.grab();
            // The language leads the name, as in en_api_config_top.png, so the two rounds do not
            // overwrite each other.
            picture.save(folder + "/" + language + "_" + name + ".png");
        };
        snap("api_config_top");
        auto* regex = editor.findChild<RegexRulesWidget*>("regexRules");
        ASSERT_NE(regex, nullptr);
        editor.findChild<QScrollArea*>()->ensureWidgetVisible(regex, 0, 0);
        QToolButton* groupMenu = nullptr;
        // Runs on after a match, so with several groups the last one's menu is used. The add
        // button has a menu as well and is left out by its name.
        for (QToolButton* button : regex->findChildren<QToolButton*>())
            if (button->menu() && button->objectName() != "addRule") groupMenu = button;
        ASSERT_NE(groupMenu, nullptr);
        // The menu opens as a click opens it, and is pictured while it is up.
        QTimer whileOpen;
        // The click below may not return until the menu has closed. A timer still fires inside the
        // menu's own event loop, so the picture is taken and the menu closed from there.
        whileOpen.setInterval(20);
        QObject::connect(&whileOpen, &QTimer::timeout, [&] {
            if (!groupMenu->menu()->isVisible()) return;
            // Stopped before the picture, because waiting for the layout can process events and
            // would let this handler run again inside itself.
            whileOpen.stop();
            snap("regex_group_menu", 600);
            groupMenu->menu()->close();
        });
        whileOpen.start();
        QTest::mouseClick(groupMenu, Qt::LeftButton);
        // The stopped timer proves that the menu was seen open; a hidden menu alone could also
        // mean that it has not opened yet.
        ASSERT_TRUE(test::waitUntil([&] { return !whileOpen.isActive() && !groupMenu->menu()->isVisible(); }));
        QAction* import = nullptr;
        for (QAction* action : groupMenu->menu()->actions())
            if (action->text() == pickText("导入", "Import")) import = action;
        ASSERT_NE(import, nullptr);
        // Set up before the trigger, which may not return while the question is open.
        test::whenDialog<ChoiceDialog>([&](ChoiceDialog* d) {
            snap("regex_import_method");
            d->reject();
        });
        import->trigger();
        // The next language starts only when the picture exists and no question is left on screen,
        // or it would appear in the next pictures.
        ASSERT_TRUE(test::waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<ChoiceDialog*>(w) && w->isVisible()) return false;
            return QFile::exists(folder + "/" + language + "_regex_import_method.png");
        }));
    }
    // Both services outlive this test, and later ones would otherwise run in the last language,
    // Chinese.
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
}
