/*
 * Drives the MCP server pages with real clicks and key presses and checks the stored rows, the
 * toast and the state of the page. A form is pushed on the navigator, and its result arrives in a
 * shared variable once it closes, which is how a test learns that a save went through. The list
 * page loads in the background, so a test waits for the loading to end before it touches a row.
 * Saving, switching and connecting finish later than the click that starts them, so their effects
 * are waited for and not read at once.
 */
#include "core/async.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/toggle_switch.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "support/db_test_support.h"
#include "support/roles_fixture.h"
#include "tools/mcp/mcp_fixture.h"
#include "tools/ui/mcp_server_form_page.h"
#include "tools/ui/mcp_server_page.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

// The base class supplies the world and the navigator. The language is set to English because the
// tests compare toasts and field errors word for word.
class McpPagesTest : public test::RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        useLanguage("en");
    }
    AppStores& storage() { return env->stores(); }
    Json rows() { return QCoro::waitFor(storage().mcpServers().getAllMcpServers()); }
    std::shared_ptr<QVariant> popped = std::make_shared<QVariant>();
    // Gives the remembered toast text, or an empty string if there is none, so it can be compared
    // without checking for a value first.
    QString toast() { return ToastUtils::rememberedText().value_or(QString()); }
    void store(const McpServerConfig& c) { QCoro::waitFor(storage().mcpServers().insertMcpServer(c.toRow())); }
    // Builds a record without storing it. The fixed date lets a test see whether a write changed
    // the times, and headers left out mean the server has none, which is not the same as an empty
    // set.
    static McpServerConfig server(const char* id, const char* name, std::optional<McpHeaders> headers = {}) {
        McpServerConfig c;
        c.id = QString::fromLatin1(id);
        c.name = QString::fromLatin1(name);
        c.url = QStringLiteral("https://example.org/mcp");
        c.headers = std::move(headers);
        c.createdAt = c.updatedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
        return c;
    }

    // The form pushed on the navigator; `popped` gets its result (a wait that outlives the test
    // writes into its own copy).
    McpServerFormPage* openForm(std::optional<McpServerConfig> editing) {
        nav->push(new QWidget);  // the page the form returns to
        auto* page = new McpServerFormPage(storage().mcpServers(), std::move(editing));
        // The lambda captures nothing and gets the task and the target as parameters. A coroutine
        // keeps its parameters but not the captures of a lambda that is gone, and this one runs on
        // after openForm returns.
        auto waiting = [](QCoro::Task<QVariant> t, std::shared_ptr<QVariant> out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        };
        fireAndForget(waiting(nav->pushForResult(page), popped));
        EXPECT_TRUE(test::waitForShown(page));
        return page;
    }
    // The shown widgets of that type and name (rows taken away are hidden until they are deleted).
    template <typename T>
    static QList<T*> shown(QWidget* root, const char* name) {
        QList<T*> out;
        for (T* w : root->findChildren<T*>(QLatin1String(name)))
            if (w->isVisible()) out << w;
        return out;
    }
    // Replaces the text of a field by key presses, so the form sees the same edits as from a user.
    // An empty text therefore clears the field. The index counts visible fields of that name from
    // the top, so it picks a header row.
    static void type(QWidget* root, const char* name, const QString& text, int index = 0) {
        auto fields = shown<QLineEdit>(root, name);
        ASSERT_GT(fields.size(), index) << name;
        QLineEdit* field = fields[index];
        field->setFocus();
        field->selectAll();
        if (!field->text().isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Waits for the layout after the click, because a click may add or remove rows and the next
    // lookup counts only visible widgets.
    static void click(QWidget* root, const char* name, int index = 0) {
        auto buttons = shown<QAbstractButton>(root, name);
        ASSERT_GT(buttons.size(), index) << name;
        QTest::mouseClick(buttons[index], Qt::LeftButton);
        EXPECT_TRUE(test::waitForLayoutShown(root));
    }
};

TEST_F(McpPagesTest, ANewServerIsSavedTrimmedInactiveWithItsCompleteHeaders) {
    auto* form = openForm(std::nullopt);
    EXPECT_FALSE(form->findChild<ToggleSwitch*>("mcpFormActive")->isChecked());
    EXPECT_NE(form->findChild<QToolButton*>("mcpFormImport"), nullptr);
    type(form, "mcpFormName", "  Wiki  ");
    type(form, "mcpFormUrl", " https://example.org/mcp ");
    // Two of the five rows are incomplete, one without a value and one without a name, and both
    // are left out. The repeated name keeps its later value, so X-Dup is stored as "2".
    struct Row {
        const char* key;
        const char* value;
    } headerRows[] = {{"Authorization", "Bearer tok"}, {"X-Empty", ""}, {"", "orphan"}, {"X-Dup", "1"}, {"X-Dup", "2"}};
    // The first row is added with a different button from the later ones. Each new row goes to the
    // end, so row i is the one just added.
    for (int i = 0; i < 5; ++i) {
        click(form, i == 0 ? "mcpFormAddFirstHeader" : "mcpFormAddHeader");
        type(form, "mcpFormHeaderKey", QString::fromLatin1(headerRows[i].key), i);
        type(form, "mcpFormHeaderValue", QString::fromLatin1(headerRows[i].value), i);
    }
    // Values are masked until revealed.
    EXPECT_EQ(shown<QLineEdit>(form, "mcpFormHeaderValue")[0]->echoMode(), QLineEdit::Password);
    click(form, "mcpFormSave");
    // The result turns valid when the form closes, which comes after the save, so the row can be
    // read from here on.
    ASSERT_TRUE(test::waitUntil([&] { return popped->isValid(); }));
    EXPECT_TRUE(popped->toBool());
    EXPECT_EQ(toast(), QStringLiteral("Server added"));
    const Json stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "Wiki");
    // The blanks typed around name and address are gone. The server is stored as inactive, since
    // the switch was left off.
    EXPECT_EQ(stored[0]["url"], "https://example.org/mcp");
    EXPECT_EQ(stored[0]["is_active"], 0);
    EXPECT_EQ(stored[0]["headers"], R"({"Authorization":"Bearer tok","X-Dup":"2"})");
}

TEST_F(McpPagesTest, InvalidFieldsAndUnsafeHeadersAreNotSaved) {
    auto* form = openForm(std::nullopt);
    // Each case breaks one field and expects a message at that field alone. The addresses fail for
    // different reasons: none at all, a scheme other than http or https, and no host.
    struct Case {
        const char* name;
        const char* url;
        const char* nameError;
        const char* urlError;
    } cases[] = {{"", "https://a/mcp", "Please enter server name", ""},
                 {"A", "", "", "Please enter MCP server URL"},
                 {"A", "ftp://example.org/mcp", "", "Please enter valid URL"},
                 {"A", "http:///mcp", "", "Please enter valid URL"}};
    for (const Case& c : cases) {
        type(form, "mcpFormName", QString::fromLatin1(c.name));
        type(form, "mcpFormUrl", QString::fromLatin1(c.url));
        click(form, "mcpFormSave");
        auto* nameError = form->findChild<QLabel*>("mcpFormNameError");
        auto* urlError = form->findChild<QLabel*>("mcpFormUrlError");
        // The labels exist throughout and are merely hidden when a field is fine, so a hidden one
        // is compared as empty text. This also shows that an error from an earlier case goes away.
        EXPECT_EQ(nameError->isVisible() ? nameError->text() : QString(), QString::fromLatin1(c.nameError)) << c.url;
        EXPECT_EQ(urlError->isVisible() ? urlError->text() : QString(), QString::fromLatin1(c.urlError)) << c.url;
    }
    // A blank header name would be sent as a broken header line: refused.
    type(form, "mcpFormUrl", "https://a/mcp");
    // The name still holds "A" from the last case and the address is valid again, so the header is
    // the only thing left to refuse.
    click(form, "mcpFormAddFirstHeader");
    type(form, "mcpFormHeaderKey", " ");
    type(form, "mcpFormHeaderValue", "v");
    // The form itself is awaited for its result until it closes: the save is the only other work.
    const int formOpen = test::detachedWorkRunning();
    click(form, "mcpFormSave");
    // Waits until the background work is back at the count taken before the click, which means the
    // save has ended. Waiting for zero would never finish, as the open form itself counts as one.
    ASSERT_TRUE(test::waitForDetachedWork(formOpen));
    EXPECT_EQ(toast(), QStringLiteral("Header name \" \" contains characters that are not allowed"));
    EXPECT_TRUE(rows().empty());
    // The form stays open after the refusal, so it has delivered no result.
    EXPECT_FALSE(popped->isValid());
}

TEST_F(McpPagesTest, EditingAwayEveryHeaderStoresNone) {
    store(server("s1", "Wiki", McpHeaders{{"A", "1"}, {"B", "2"}}));
    auto* form = openForm(McpServerConfig::fromRow(rows()[0]));
    // Import is offered for a new server but not while editing one, where it would replace the
    // stored values.
    EXPECT_EQ(form->findChild<QToolButton*>("mcpFormImport"), nullptr);
    EXPECT_EQ(shown<QLineEdit>(form, "mcpFormHeaderKey").size(), 2);
    // The last row goes first, so that index 0 still names the other one. After removing row 0
    // there would be no row 1 left.
    click(form, "mcpFormRemoveHeader", 1);
    click(form, "mcpFormRemoveHeader", 0);
    click(form, "mcpFormSave");
    ASSERT_TRUE(test::waitUntil([&] { return popped->isValid(); }));
    EXPECT_EQ(toast(), QStringLiteral("Server updated"));
    // With no header left the column becomes null and not an empty JSON object, matching a server
    // that never had any.
    EXPECT_TRUE(rows()[0]["headers"].is_null());
    EXPECT_TRUE(env->secureStore().values.isEmpty()) << env->secureStore().values.keys().join(",").toStdString();
}

TEST_F(McpPagesTest, ImportReplacesTheFormAndSwitchesItOff) {
    auto* form = openForm(std::nullopt);
    // The switch is turned on and a header filled in first, so the test can tell that the import
    // really resets both.
    click(form, "mcpFormActive");
    click(form, "mcpFormAddFirstHeader");
    type(form, "mcpFormHeaderKey", "Old");
    type(form, "mcpFormHeaderValue", "1");

    click(form, "mcpFormImport");
    auto* dialog = waitForVisible<QDialog>("mcpImportDialog");
    ASSERT_NE(dialog, nullptr);
    // Confirming with no text shows a message and keeps the dialog open for another try.
    click(dialog, "mcpImportConfirm");
    EXPECT_EQ(toast(), QStringLiteral("Please enter JSON content"));
    EXPECT_TRUE(dialog->isVisible());
    // Blanks around the JSON are accepted. Of the two servers, the first one, "a", fills the form.
    // Its address "x" is taken over as it is, since addresses are checked when saving and not on
    // import.
    dialog->findChild<QPlainTextEdit*>("mcpImportText")
        ->setPlainText(R"(  {"mcpServers": {"a": {"url": "x"}, "b": {"url": "y"}}}  )");
    click(dialog, "mcpImportConfirm");
    test::waitUntil([&] { return form->findChild<QLineEdit*>("mcpFormName")->text() == QLatin1String("a"); });
    EXPECT_EQ(form->findChild<QLineEdit*>("mcpFormUrl")->text(), QStringLiteral("x"));
    EXPECT_FALSE(form->findChild<ToggleSwitch*>("mcpFormActive")->isChecked());
    // The imported server has no headers, so the "Old" row is removed rather than kept beside the
    // new values.
    EXPECT_TRUE(form->headerRows().isEmpty());
    EXPECT_EQ(toast(), QStringLiteral("Config pre filled to form"));

    // A JSON array is valid JSON but no configuration. It is reported as a failed parse, and the
    // form keeps the values from the import before it.
    form->importFromJson(QStringLiteral("[]"));
    EXPECT_TRUE(toast().startsWith(QStringLiteral("JSON parse failed: ")));
    EXPECT_EQ(form->findChild<QLineEdit*>("mcpFormName")->text(), QStringLiteral("a"));
}

TEST_F(McpPagesTest, TheConnectionTestReachesTheServerWithTheFormsHeaders) {
    auto* form = openForm(std::nullopt);
    // The test needs an address but no name: with both fields empty, the toast asks for the
    // address.
    click(form, "mcpFormTest");
    EXPECT_EQ(toast(), QStringLiteral("Please enter MCP server URL"));

    // The server demands the token "tok", so the first attempt, made without headers, has to end
    // in HTTP 401.
    auto server = test::NodeMcpServer::sdkFixture({"--json", "--bearer", "tok"});
    ASSERT_TRUE(server->started());
    type(form, "mcpFormUrl", server->url());
    click(form, "mcpFormTest");
    ASSERT_TRUE(test::waitUntil([&] { return form->testResult().has_value(); }));
    EXPECT_FALSE(form->testResult()->success);
    EXPECT_TRUE(toast().startsWith(QStringLiteral("Connection test failed: HTTP 401")));

    click(form, "mcpFormAddFirstHeader");
    type(form, "mcpFormHeaderKey", "Authorization");
    type(form, "mcpFormHeaderValue", "Bearer tok");
    click(form, "mcpFormTest");
    // Waits for a success and not just for a result, because the failed attempt has already left
    // one.
    ASSERT_TRUE(test::waitUntil([&] { return form->testResult() && form->testResult()->success; }));
    EXPECT_EQ(toast(), QStringLiteral("Connection test successful!"));
    EXPECT_EQ(form->findChild<QLabel*>("mcpFormTestMessage")->text(), QStringLiteral("Connection test successful!"));
    // The result carries the number of tools listed, so the test goes beyond the handshake.
    EXPECT_EQ(form->testResult()->availableTools, 5);
    EXPECT_TRUE(rows().empty()) << "a test stores nothing";
}

TEST_F(McpPagesTest, TheListDeletesOnlyAfterTheExactWord) {
    store(server("s1", "Wiki"));
    auto* page = new McpServerPage(storage().mcpServers());
    nav->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    ASSERT_EQ(page->servers().size(), 1);

    // The task is started but not awaited yet: it opens the dialog and goes on only after the
    // answer. Awaiting it here would block the clicks that follow.
    auto deleting = page->deleteServer(page->servers()[0]);
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_NE(dialog, nullptr);
    // Neither a capital letter nor a leading blank is forgiven. After each wrong word the row is
    // still there and the dialog still takes input.
    for (const char* wrong : {"Delete", " delete"}) {
        dialog->field()->setText(QLatin1String(wrong));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
        EXPECT_EQ(dialog->errorText(), QStringLiteral("The input confirmation word is incorrect")) << wrong;
        EXPECT_EQ(rows().size(), 1u) << wrong;
    }
    dialog->field()->setText(QStringLiteral("delete"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
    // The right word lets the waiting task finish, and its result tells that the server was
    // deleted.
    EXPECT_TRUE(test::sync(std::move(deleting)));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(toast(), QStringLiteral("Server Wiki deleted"));
    EXPECT_TRUE(test::waitUntil([&] { return page->findChild<QWidget*>("mcpListEmpty") != nullptr; }));
}

TEST_F(McpPagesTest, SwitchingAServerRewritesOnlyItsStateAndTime) {
    store(server("s1", "Wiki", McpHeaders{{"A", "1"}}));
    auto* page = new McpServerPage(storage().mcpServers());
    nav->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    // The server was stored as inactive, so one click turns it on.
    click(page, "mcpServerActive");
    ASSERT_TRUE(test::waitUntil([&] { return rows()[0]["is_active"] == 1; }));
    // The creation time and the headers must survive the switch. The update time has to differ
    // from the fixed date the record was stored with.
    const Json row = rows()[0];
    EXPECT_EQ(row["created_at"], "2024-05-01T10:00:00.000");
    EXPECT_NE(row["updated_at"], "2024-05-01T10:00:00.000");
    EXPECT_EQ(row["headers"], R"({"A":"1"})");
    EXPECT_EQ(toast(), QStringLiteral("Wiki status updated to MCP server active"));
    // The page's own copy of the server follows the stored row a little later, so it is waited
    // for.
    EXPECT_TRUE(test::waitUntil([&] { return page->servers()[0].isActive; }));
}

TEST_F(McpPagesTest, ServersWrittenElsewhereShowInTheOpenList) {
    store(server("s1", "Wiki"));
    store(server("s2", "Going"));
    auto* page = new McpServerPage(storage().mcpServers());
    nav->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    // Sorted by name, because the servers share one creation time and the test is about which ones
    // are shown, not about their order.
    auto names = [page] {
        QStringList shownNames;
        for (const McpServerConfig& c : page->servers()) shownNames << c.name;
        shownNames.sort();
        return shownNames;
    };
    ASSERT_EQ(names(), (QStringList{"Going", "Wiki"}));

    // An import, a restore or the chat's tool settings write the servers: a new one, a renamed one
    // and a removed one reach the open list without a reload.
    store(server("s3", "Maps"));
    // Same id with another name, so the update replaces the first server and doesn't add one.
    McpServerConfig renamed = server("s1", "Wiki two");
    QCoro::waitFor(storage().mcpServers().updateMcpServer(QStringLiteral("s1"), renamed.toRow()));
    QCoro::waitFor(storage().mcpServers().deleteMcpServer(QStringLiteral("s2")));
    // "Going" is gone, "Wiki" has its new name and "Maps" is added. The three writes may reach the
    // page one by one, so the test waits for the final set, with a longer limit than elsewhere.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return names() == QStringList{"Maps", "Wiki two"};
        },
        20000))
        << names().join(",").toStdString();
}

TEST_F(McpPagesTest, TheEmptyListOpensTheFormAndReloadsAfterASave) {
    auto* page = new McpServerPage(storage().mcpServers());
    nav->push(page);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    ASSERT_NE(page->findChild<QWidget*>("mcpListEmpty"), nullptr);
    // The page opens this form itself, so the test looks for it among the visible widgets and
    // doesn't use openForm.
    click(page, "mcpListEmptyAdd");
    auto* form = waitForVisible<McpServerFormPage>();
    ASSERT_NE(form, nullptr);
    type(form, "mcpFormName", "New");
    type(form, "mcpFormUrl", "https://new.example/mcp");
    click(form, "mcpFormSave");
    // Nothing here asks the page to reload: it picks up the new server on its own after the save.
    ASSERT_TRUE(test::waitUntil([&] { return page->servers().size() == 1; }));
    EXPECT_EQ(page->servers()[0].name, QStringLiteral("New"));
}

}  // namespace
