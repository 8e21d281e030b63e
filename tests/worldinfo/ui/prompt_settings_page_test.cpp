// The prompt template settings and the override editor.
#include "worldinfo/ui/prompt_settings_page.h"

#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt/prompt_templates.h"
#include "prompt_pages_fixture.h"
#include "support/store_seeds.h"
#include "worldinfo/ui/prompt_edit_dialog.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace vorel::test {
namespace {

// Opens the settings page on the fixture's prompt store and drives its editor as a person would.
// Checks compare the store with what the cards show, since the two are updated at different
// moments.
class PromptSettingsPageTest : public PromptPagesTest {
protected:
    void SetUp() override {
        PromptPagesTest::SetUp();
        // The probe is fixed so that the built-in texts do not depend on the language of the
        // machine running the tests. It is set before any page or template text is read.
        PromptTemplates::setLanguageProbe([] { return false; });
    }
    void TearDown() override {
        // The probe is static and outlives the test, so it is cleared here or later tests in the
        // same process would inherit it.
        PromptTemplates::setLanguageProbe({});
        PromptPagesTest::TearDown();
    }
    PromptSettingsPage* open() {
        auto* page = new PromptSettingsPage(prompts());
        nav->push(page, QLatin1String(routes::kPromptSettings));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns a pointer.
        EXPECT_TRUE(waitForShown(page));
        return page;
    }
    int customizedCards(PromptSettingsPage* page) {
        // Widgets released with deleteLater stay children of the page until their deferred
        // deletion is delivered. Delivering it first keeps labels of replaced cards out of the
        // count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(page->findChildren<QLabel*>(QStringLiteral("promptTemplateCustomized")).size());
    }
    // Opens the editor of `key`, sets its text (when given) and presses Save (or leaves).
    void edit(PromptSettingsPage* page, PromptKey key, std::optional<QString> text, bool save = true) {
        // editPrompt is a coroutine that finishes after its editor closes, so its task is held
        // while the dialog is driven and awaited at the end. A failed ASSERT here leaves this
        // helper but not the test that called it.
        auto editing = page->editPrompt(key);
        auto* editor = waitForVisible<PromptEditDialog>();
        ASSERT_TRUE(editor);
        // No value leaves the editor's text alone, whereas an empty string is a text like any
        // other and is set.
        if (text) editor->customArea()->setText(*text);
        QTest::mouseClick(editor->findChild<QWidget*>(save ? QStringLiteral("promptTemplateSave")
                                                           : QStringLiteral("promptTemplateBack")),
                          Qt::LeftButton);
        // Waiting for the task to end means the store has been written by the time the caller
        // reads it.
        QCoro::waitFor(std::move(editing));
    }
    Json stored() { return prompts().getCustomPrompts(); }
};

TEST_F(PromptSettingsPageTest, OverridesAreStoredExpandedAndTheDefaultTextRemovesThem) {
    auto* page = open();
    // The number of templates is fixed here, so adding or removing one means changing this line
    // too.
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("promptTemplateCard")).size(), 32);
    EXPECT_EQ(PromptSettingsPage::displayName(PromptKey::notebookAutoLoadPrompt),
              QStringLiteral("Notebook Auto-load Prompt"));
    EXPECT_EQ(PromptSettingsPage::icon(PromptKey::livePageModifierPrompt), PaintedIcon::wrench);
    shoot(QStringLiteral("templates"));

    const QString builtIn = PromptTemplates::text(PromptKey::titlePrompt);
    // The editor opens on the built-in text; the preview follows "{{original}}".
    auto editing = page->editPrompt(PromptKey::titlePrompt);
    auto* editor = waitForVisible<PromptEditDialog>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->customArea()->text(), builtIn);
    EXPECT_FALSE(editor->isPreviewShown());
    editor->customArea()->field()->setPlainText(QStringLiteral("Before\n{{original}}\nAfter"));
    EXPECT_TRUE(editor->hasChanges());
    EXPECT_TRUE(editor->isPreviewShown());
    EXPECT_EQ(editor->previewText(), QStringLiteral("Before\n") + builtIn + QStringLiteral("\nAfter"));
    editor->setDefaultExpanded(true);
    shoot(QStringLiteral("template_editor"));
    editor->copyDefault();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), builtIn);
    EXPECT_EQ(toast(), QStringLiteral("Copied default prompt to clipboard"));
    editor->save();
    QCoro::waitFor(std::move(editing));
    // What is stored is the expanded text, not the placeholder. A built-in text that changes later
    // therefore does not reach an override saved before.
    EXPECT_EQ(jsonText(stored(), "titlePrompt"), QStringLiteral("Before\n") + builtIn + QStringLiteral("\nAfter"));
    EXPECT_TRUE(test::waitUntil([&] { return customizedCards(page) == 1; }));

    // Reopened, the expanded text shows; "{{original}}" alone is the built-in text: the override goes.
    edit(page, PromptKey::titlePrompt, QStringLiteral("{{original}}"));
    // The placeholder alone expands to exactly the built-in text, and that is stored as no key at
    // all instead of a copy, so the card stops counting as customised.
    EXPECT_FALSE(stored().contains("titlePrompt"));
    EXPECT_TRUE(test::waitUntil([&] { return customizedCards(page) == 0; }));

    // An empty text is an override of its own.
    edit(page, PromptKey::memoryPrompt, QString());
    EXPECT_EQ(stored().dump(), R"({"memoryPrompt":""})");
    EXPECT_TRUE(test::waitUntil([&] { return customizedCards(page) == 1; }));
    // Leaving the editor keeps what was stored.
    edit(page, PromptKey::memoryPrompt, QStringLiteral("changed"), /*save=*/false);
    EXPECT_EQ(stored().dump(), R"({"memoryPrompt":""})");
}

// The page is read when it opens and the editor stays open as long as the person types: an override
// stored elsewhere meanwhile (another window's page, a restore) shows on its card and stays when the
// editor saves its own.
TEST_F(PromptSettingsPageTest, AnOverrideStoredElsewhereWhileTheEditorIsOpenSurvivesItsSave) {
    auto* page = open();
    auto editing = page->editPrompt(PromptKey::titlePrompt);
    auto* editor = waitForVisible<PromptEditDialog>();
    ASSERT_TRUE(editor);
    // Written directly to the store, after the page has read its overrides and while the editor is
    // still open.
    ASSERT_TRUE(prompts().setCustomPrompt(QStringLiteral("memoryPrompt"), QStringLiteral("elsewhere")));
    editor->customArea()->field()->setPlainText(QStringLiteral("mine"));
    editor->save();
    QCoro::waitFor(std::move(editing));
    // Saving has to add its one key to what the store holds now. Writing back the set the page
    // read on opening, which was empty, would have lost "memoryPrompt".
    EXPECT_EQ(stored(), (Json{{"memoryPrompt", "elsewhere"}, {"titlePrompt", "mine"}}));
    EXPECT_TRUE(test::waitUntil([&] { return customizedCards(page) == 2; }));
}

TEST_F(PromptSettingsPageTest, TheEditorsResetReturnsToTheBuiltInTextUntilSaved) {
    // Stored before the page opens, because that is when the page reads its overrides.
    ASSERT_TRUE(test::storeCustomPrompts(prompts(), Json{{"roleSettings", "mine"}}));
    auto* page = open();
    auto editing = page->editPrompt(PromptKey::roleSettings);
    auto* editor = waitForVisible<PromptEditDialog>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->customArea()->text(), QStringLiteral("mine"));
    // The reset asks before it acts, so its task is held while the question is answered. "choice1"
    // is the answer that goes ahead.
    auto resetting = editor->reset();
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("choice1")), Qt::LeftButton);
    QCoro::waitFor(std::move(resetting));
    EXPECT_EQ(editor->customArea()->text(), PromptTemplates::text(PromptKey::roleSettings));
    EXPECT_EQ(jsonText(stored(), "roleSettings"), QStringLiteral("mine")) << "nothing stored before Save";
    editor->save();
    QCoro::waitFor(std::move(editing));
    // The editor now holds the built-in text, so saving removes the key and leaves an empty
    // object, not a copy of the default.
    EXPECT_EQ(stored(), Json::object());
}

TEST_F(PromptSettingsPageTest, ResetAllNeedsTheExactWord) {
    // "notAKey" belongs to no template. It is there to show that resetting empties the whole
    // stored object and does not just remove the keys the page knows.
    ASSERT_TRUE(test::storeCustomPrompts(prompts(), Json{{"titlePrompt", "t"}, {"notAKey", "x"}}));
    auto* page = open();
    auto resetting = page->showResetConfirmDialog();
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm"));
    // One wrong word differs in case and the other in a trailing space, so the comparison may
    // neither ignore case nor trim. The dialog has to stay open after each, as the same field and
    // button are used again.
    for (const char* wrong : {"Reset", "reset "}) {
        dialog->field()->setText(QLatin1String(wrong));
        QTest::mouseClick(confirm, Qt::LeftButton);
        EXPECT_EQ(stored().size(), 2u) << wrong;
    }
    dialog->field()->setText(QStringLiteral("reset"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QCoro::waitFor(std::move(resetting));
    EXPECT_EQ(stored(), Json::object());
    EXPECT_TRUE(test::waitUntil([&] { return customizedCards(page) == 0; }));
}

TEST_F(PromptSettingsPageTest, UnreadableOverridesAreKeptInAFileBeforeASaveReplacesThem) {
    // Put into the preferences under the store's own key, since going through the store would
    // write valid JSON.
    env->preferences().setString(QStringLiteral("custom_prompts"), QStringLiteral("{not json"));
    auto* page = open();
    EXPECT_TRUE(toast().startsWith(QStringLiteral("The stored custom prompts cannot be read")));
    EXPECT_EQ(page->customPrompts(), Json::object());
    // Opening the page treats the overrides as empty but must leave the unreadable text where it
    // is. Nothing replaces it until a save does.
    EXPECT_EQ(env->preferences().getString(QStringLiteral("custom_prompts")), QStringLiteral("{not json"));

    edit(page, PromptKey::titlePrompt, QStringLiteral("T"));
    EXPECT_EQ(stored().dump(), R"({"titlePrompt":"T"})");
    // Part of the file name varies, so it is found by pattern. Exactly one copy is expected from
    // the one save.
    const QStringList kept = QDir(env->documentsPath()).entryList({QStringLiteral("custom_prompts_unreadable_*.json")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(fileBytes(env->documentsPath() + QLatin1Char('/') + kept.first()), QByteArray("{not json"));
}

}  // namespace
}  // namespace vorel::test
