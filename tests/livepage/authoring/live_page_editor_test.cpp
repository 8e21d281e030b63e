/*
 * Drives the LivePage editor through its public calls: saving a new page, editing a stored one,
 * copying its tag, exporting and previewing. openEditor pushes the page on the navigator and keeps
 * what it pops with in closed. The tests then set the form, wait for the page's coroutine to end
 * and read the toast, the store, the clipboard or the recording platform services. Answers to a
 * dialog have to be arranged before the call that opens it, because waitFor does not return until
 * that call has ended.
 */
#include "authoring_fixture.h"
#include "livepage/live_page_form.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "livepage/web/live_page_overlay_dialog.h"
#include "core/async.h"
#include "platform/path_provider.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace vorel;

namespace {

class LivePageEditorTest : public test::AuthoringTest {
protected:
    // The editor pushed on the navigator, once its loading has ended; `result` gets what it pops with.
    LivePageAiCreatePage* openEditor(std::optional<QString> id = std::nullopt) {
        auto* page = new LivePageAiCreatePage(env->chat().stores, std::move(id));
        // A fresh holder for each editor: the coroutine shares ownership of its own, so an earlier
        // page that pops late cannot write into the new one.
        closed = std::make_shared<std::optional<QVariant>>();
        // Takes everything as parameters and captures nothing: parameters are copied into the
        // coroutine's frame, while captures would die with this local lambda when openEditor
        // returns.
        auto pushed = [](AppNavigator* n, QWidget* p, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<void> {
            *out = co_await n->pushForResult(p);
        };
        // Not awaited, since the push ends only when the page pops and the tests need the page
        // open.
        fireAndForget(pushed(nav, page, closed));
        EXPECT_TRUE(test::waitUntil([&] { return page->isLoaded(); }));
        return page;
    }
    static LivePageForm form(const char* name, const char* slug, const char* html) {
        LivePageForm f;
        f.name = name;
        f.slug = slug;
        f.htmlCode = html;
        return f;
    }

    // Holds no value until the newest editor has popped; then **closed is the QVariant it popped
    // with.
    std::shared_ptr<std::optional<QVariant>> closed;
};

}  // namespace

TEST_F(LivePageEditorTest, SaveChecksTheFormInOrderThenCreates) {
    LivePageAiCreatePage* page = openEditor();
    EXPECT_EQ(page->currentTab(), 0) << "a new page starts on the AI tab";
    struct Case {
        const char* name;
        LivePageForm form;
        const char* warning;
    };
    // A name or slug of spaces counts as missing. The second row lacks both slug and HTML and must
    // be warned about the slug, which fixes the order of those two checks.
    const Case cases[] = {
        {"no name", form(" ", "dice", "<p>"), "Please enter a name"},
        {"no slug", form("Dice", "  ", ""), "Please enter a slug"},
        {"capital letter", form("Dice", "Dice", "<p>"), "A slug may hold only lower-case letters, digits, underscores and hyphens"},
        {"a space", form("Dice", "di ce", "<p>"), "A slug may hold only lower-case letters, digits, underscores and hyphens"},
        {"no HTML", form("Dice", "dice", " \n "), "Please enter the HTML code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->setForm(c.form);
        QCoro::waitFor(page->save());
        EXPECT_EQ(toast(), c.warning);
    }
    EXPECT_TRUE(QCoro::waitFor(manager().getAllLivePages()).isEmpty());

    ASSERT_TRUE(QCoro::waitFor(manager().createLivePage("Taken", "taken", "<p>")));
    // The slug is trimmed before it is looked up, so " taken " collides with the stored page and
    // the toast quotes it without spaces.
    page->setForm(form("Dice", " taken ", "<p>"));
    QCoro::waitFor(page->save());
    EXPECT_EQ(toast(), "The slug \"taken\" is taken; please choose another");

    LivePageForm typed = form(" Dice ", " dice ", " <p>1</p> ");
    typed.icon = "  ";
    typed.note = " n ";
    page->setForm(typed);
    QCoro::waitFor(page->save());
    EXPECT_EQ(toast(), "LivePage created");
    // The result travels through the coroutine started in openEditor, which need not have resumed
    // when save() returns.
    ASSERT_TRUE(test::waitUntil([&] { return closed->has_value(); }));
    EXPECT_EQ(**closed, QVariant(true));
    const auto stored = QCoro::waitFor(manager().getLivePageBySlug("dice"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Dice");
    EXPECT_EQ(stored->htmlCode, "<p>1</p>");
    EXPECT_EQ(stored->icon, std::nullopt) << "blank means absent";
    EXPECT_EQ(stored->note, std::optional<QString>("n"));
}

TEST_F(LivePageEditorTest, EditingKeepsTheRecordAndStoresEmptiedFieldsAbsent) {
    ASSERT_TRUE(QCoro::waitFor(
        manager().createLivePage("Dice", "dice", "<p>", QStringLiteral("🎲"), true, std::nullopt, "{}", "note")));
    const LivePageConfig before = *QCoro::waitFor(manager().getLivePageBySlug("dice"));
    LivePageAiCreatePage* page = openEditor(before.id);
    EXPECT_EQ(page->currentTab(), 1) << "editing opens the manual tab";
    EXPECT_EQ(page->form(), LivePageForm::fromConfig(before));

    // Emptying the form must not turn the edit into a new page: the save below still updates the
    // record with this id and keeps its createdAt.
    page->clearAll();
    LivePageForm changed = form("Dice 2", "dice", "<p>2</p>");
    changed.showIcon = false;
    page->setForm(changed);
    QCoro::waitFor(page->save());
    EXPECT_EQ(toast(), "LivePage updated") << "its own slug stays allowed";
    const auto after = QCoro::waitFor(manager().getLivePageById(before.id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name, "Dice 2");
    EXPECT_EQ(after->createdAt, before.createdAt);
    EXPECT_EQ(after->icon, std::nullopt);
    EXPECT_EQ(after->note, std::nullopt);
    EXPECT_EQ(after->dataDemo, std::nullopt);
    EXPECT_FALSE(after->showIcon);

    // A page deleted meanwhile cannot be saved again.
    LivePageAiCreatePage* orphan = openEditor(QStringLiteral("gone"));
    EXPECT_EQ(orphan->form(), LivePageForm{});
    orphan->setForm(form("X", "x", "<p>"));
    QCoro::waitFor(orphan->save());
    EXPECT_EQ(toast(), "Saving failed: the LivePage no longer exists");
    EXPECT_FALSE(orphan->isSaving());
    // The failed update must not fall back to creating a page under the form's slug.
    EXPECT_FALSE(QCoro::waitFor(manager().getLivePageBySlug("x")));
}

TEST_F(LivePageEditorTest, CopyTagAndExportToDownloadsOrShare) {
    LivePageAiCreatePage* page = openEditor();
    LivePageForm typed = form("状态", "status", "<p>");
    typed.dataDemo = " {\"hp\": 3} ";
    page->setForm(typed);
    page->copyTag();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<LivePage slug=\"status\">\n{\"hp\": 3}\n</LivePage>");
    EXPECT_EQ(toast(), "Copied to the clipboard");

    page->setForm(form("", "status", "<p>"));
    QCoro::waitFor(page->exportLivePage());
    EXPECT_EQ(toast(), "Please fill in Name, Slug and HTML code");

    page->setForm(typed);
    // Queued before the export because the choice is asked for inside waitFor: 0 saves to the
    // downloads folder, 1 goes to the share sheet and -1 is a dismissed dialog.
    test::answerChoices({0});
    QCoro::waitFor(page->exportLivePage());
    auto* paths = plugin<PathProvider>();
    const QString copy = QDir(paths->downloadsPath()).filePath("vorel_livepage_status.json");
    EXPECT_EQ(toast(), "Backup file created: " + copy + "\n\nYou can find it at the above location.");
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), typed.exportBytes());
    ASSERT_EQ(launcher->launched.size(), 1) << "the folder is revealed";
    EXPECT_EQ(launcher->launched.first().toLocalFile(), QFileInfo(copy).absolutePath());

    test::answerChoices({-1});
    QCoro::waitFor(page->exportLivePage());
    EXPECT_TRUE(QFile::exists(QDir(paths->downloadsPath()).filePath("vorel_livepage_status (1).json")))
        << "dismissing saves too, never over the earlier copy";

    test::answerChoices({1});
    QCoro::waitFor(page->exportLivePage());
    // A count of 1 also shows that the two exports before this one did not reach the share sheet.
    EXPECT_EQ(share->fileCalls, 1);
}

TEST_F(LivePageEditorTest, PreviewRunsWithoutAChat) {
    storeConfigs(Json::array({modelConfig("c1")}));
    LivePageAiCreatePage* page = openEditor();
    page->setForm(form("", "", ""));
    QCoro::waitFor(page->preview());
    EXPECT_EQ(toast(), "Enter the HTML code first to preview it");

    struct Case {
        const char* name;
        const char* demo;
        Json data;
        std::optional<QString> warning;
    };
    // The data shown when the sample is empty or is valid JSON of another kind, such as the array
    // [1].
    const Json fallback{{"preview", true}, {"message", "This is a preview"}};
    const Case cases[] = {
        {"sample object", "{\"hp\": 3}", Json{{"hp", 3}}, std::nullopt},
        {"empty sample", "", fallback, std::nullopt},
        {"an array warns", "[1]", fallback, QStringLiteral("The sample data is no JSON object; the preview uses the default data")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToastUtils::clearSnackBars();
        LivePageForm typed = form("", "", "<p>hi</p>");
        typed.dataDemo = c.demo;
        page->setForm(typed);
        QString slug, title;
        Json data;
        // Set up before preview() because the dialog runs inside it. The callback copies what it
        // needs while the dialog is alive, then rejects it so that preview() can end.
        test::whenDialog<LivePageOverlayDialog>([&](LivePageOverlayDialog* d) {
            slug = d->currentSlug();
            title = d->windowTitle();
            data = d->currentData();
            d->reject();
        });
        QCoro::waitFor(page->preview());
        EXPECT_EQ(slug, "preview");
        EXPECT_EQ(title, "LivePage Preview");
        EXPECT_EQ(data, c.data);
        // Rows without a warning leave the toast unchecked.
        if (c.warning) EXPECT_EQ(toast(), *c.warning);
    }
}
