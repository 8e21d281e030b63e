/*
 * Drives the page that lets an AI rewrite a role, opened from the role editor's menu or on its
 * own, against a loopback HTTP server that answers as the chat provider. A test puts its reply in
 * `chat`, types a request, presses a button by object name and waits on the page's state, since
 * replies come in through the event loop. A usable reply becomes the page's proposal while the
 * base data stays put, and the editor changes once the proposal is accepted. The configuration and
 * the reply handler have to be in place before the submit.
 */
#include "core/ui/text_diff_view.h"
#include "prompt/prompt_templates.h"
#include "roles/ui/role_update_ai_page.h"
#include "support/store_seeds.h"
#include "tests/roles/ui/assists_fixture.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QToolButton>

namespace vorel::test {
namespace {

using Response = LoopbackHttpServer::Response;

class RoleUpdateAITest : public AssistsTest {
protected:
    RoleUpdateAIPage* waitForPage() { return waitForVisible<RoleUpdateAIPage>(); }
    // The page on its own, opened with `arguments` as the editor opens it.
    RoleUpdateAIPage* openPage(const Json& arguments) {
        nav->pushNamed(QString::fromLatin1(routes::kRoleUpdateAI), QVariant::fromValue(arguments));
        return waitForPage();
    }
    // Empties the field first, because key clicks add to what is there: a second "change" would
    // otherwise read "changechange". The keys go to the inner field as real events, so they also
    // prove that the page has the input.
    static void ask(RoleUpdateAIPage* page, const QString& request) {
        auto* field = page->findChild<TextareaWithFullScreen*>(QStringLiteral("roleUpdateRequest"));
        field->setText(QString());
        QTest::keyClicks(field->field(), request);
    }
    static void press(RoleUpdateAIPage* page, const char* name) {
        QTest::mouseClick(page->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    static QString request(RoleUpdateAIPage* page) {
        return page->findChild<TextareaWithFullScreen*>(QStringLiteral("roleUpdateRequest"))->text();
    }
    // Looks for a single-line field first and falls back to a text area, so one call reads either
    // kind. The name must belong to one of the two, as the second lookup is used without a check.
    QString field(RoleConfigDialog* editor, const char* name) {
        if (auto* line = editor->findChild<QLineEdit*>(QString::fromLatin1(name))) return line->text();
        return editor->findChild<TextareaWithFullScreen*>(QString::fromLatin1(name))->text();
    }
};

TEST_F(RoleUpdateAITest, ThePageOpensAboveTheEditorTakesInputAndTheAcceptedFieldsAreWrittenBack) {
    useConfig();
    // The reply is uneven on purpose: it has a key the role data does not know ("extra") and
    // leaves out the scenario and the greetings, which the checks after the accept rely on.
    chat = [](const LoopbackHttpServer::Request&) {
        return chatReply(
            "```json\n{\"name\":\"Ann\",\"description\":\"A lively baker\",\"personality\":\"cheerful\","
            "\"first_mes\":\"Morning!\",\"extra\":1}\n```");
    };
    // The greetings are one string cut at "|||". Its three parts are " hi ", blanks and "hello":
    // the page gets them trimmed and without the blank one, while the editor keeps " hi " with its
    // spaces.
    auto* editor = openEditor(Json{{"id", "r1"},
                                   {"name", "Anna"},
                                   {"desp", "A quiet baker"},
                                   {"personality", "shy"},
                                   {"scenario", "a bakery"},
                                   {"alternate_greetings", " hi |||   |||hello"}});
    // Not awaited, because the action writes back only after the page is accepted, and the test
    // has to press that button itself.
    fireAndForget(editor->runMenuAction(QStringLiteral("ai_update")));
    auto* page = waitForPage();
    ASSERT_TRUE(page);
    // Above the window-modal editor, in a window of its own that is the modal one now.
    EXPECT_NE(page->window(), editor->window());
    EXPECT_EQ(QApplication::activeModalWidget(), page->window());
    QStringList keys;
    // The list comparison is sensitive to order, so this fixes the order of the keys as well as
    // their names; the editor's "desp" appears here as "description".
    for (const auto& [k, v] : page->baseData().items()) keys << toQ(k);
    EXPECT_EQ(keys,
              QStringList({"name", "description", "personality", "scenario", "first_mes", "mes_example",
                           "creator_notes", "system_prompt", "post_history_instructions", "alternate_greetings"}));
    EXPECT_EQ(page->baseData()["alternate_greetings"], Json::array({"hi", "hello"}));

    ask(page, QStringLiteral("make her livelier"));
    EXPECT_EQ(request(page), "make her livelier") << "typing reaches the page, not the editor beneath";
    press(page, "roleUpdateSubmit");
    ASSERT_TRUE(waitUntil([&] { return page->isComparisonShown(); }));
    // Waited for separately, so the test does not depend on the diff being filled in the same turn
    // in which the comparison appears.
    EXPECT_TRUE(waitUntil([&] { return page->diffView()->toPlainText().contains(QStringLiteral("lively")); }));
    EXPECT_EQ(userText(requestsTo("/chat/completions").value(0)), "make her livelier");

    press(page, "roleUpdateAccept");
    // The write-back runs in the detached action, so the name is waited for. The reads below have
    // no wait of their own and count on the other fields being filled together with it.
    ASSERT_TRUE(waitUntil([&] { return field(editor, "roleName") == "Ann"; }));
    EXPECT_EQ(field(editor, "roleDesp"), "A lively baker");
    EXPECT_EQ(field(editor, "rolePersonality"), "cheerful");
    EXPECT_EQ(field(editor, "roleFirstMessage"), "Morning!");
    EXPECT_EQ(field(editor, "roleScenario"), "") << "a field the reply dropped is emptied";
    EXPECT_EQ(editor->alternateGreetings(), QStringList({" hi ", "hello"}))
        << "greetings stay as stored when the reply has none";
    EXPECT_EQ(QApplication::activeModalWidget(), editor);
}

// Covers both ways out: discarding puts the proposal back to the base but keeps the page and its
// request, and closing ends the menu action with the editor untouched.
TEST_F(RoleUpdateAITest, ClosingThePageOrDiscardingChangesNothing) {
    useConfig();
    // The empty greetings list matters: if a discarded reply leaked into the editor, its "hi"
    // would be lost and the last check would fail.
    chat = [](const LoopbackHttpServer::Request&) { return chatReply(R"({"name":"Other","alternate_greetings":[]})"); };
    auto* editor = openEditor(Json{{"id", "r1"}, {"name", "Anna"}, {"alternate_greetings", "hi"}});
    fireAndForget(editor->runMenuAction(QStringLiteral("ai_update")));
    auto* page = waitForPage();
    ASSERT_TRUE(page);
    ask(page, QStringLiteral("rename her"));
    press(page, "roleUpdateSubmit");
    ASSERT_TRUE(waitUntil([&] { return page->isComparisonShown(); }));
    press(page, "roleUpdateDiscard");
    EXPECT_FALSE(page->isComparisonShown());
    EXPECT_EQ(page->proposedData(), page->baseData());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("roleUpdateAccept"))->isVisible());
    EXPECT_EQ(request(page), "rename her");

    // Closing may delete the page, so the wait goes through a guarded pointer and accepts either a
    // deleted page or a hidden one.
    QPointer<RoleUpdateAIPage> guard(page);
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("roleUpdateClose")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    // Without this, unchanged fields could simply mean that the menu action had not finished yet.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(field(editor, "roleName"), "Anna");
    EXPECT_EQ(editor->alternateGreetings(), QStringList({"hi"}));
}

TEST_F(RoleUpdateAITest, RepliesThatAreNotOneJsonObjectAreReportedAndTheProposalStaysAsItWas) {
    useConfig();
    const QString failed = QStringLiteral("AI modification failed: Exception: ");
    const QString format = failed + QStringLiteral("AI return data format incorrect: ");
    // One page serves all rows, so state carries over. Accepted rows need names that differ from
    // the one accepted before, since a changed proposal is what ends their wait. They come first,
    // so the failing rows run with a comparison already on screen.
    const struct {
        const char* name;
        Response reply;
        QString toast;  // empty: accepted
    } rows[] = {
        {"a fenced json block", chatReply("```json\n{\"name\":\"A\"}\n```"), {}},
        {"a bare object with blank lines", chatReply("\n\n  {\"name\":\"B\"}  \n\n"), {}},
        {"a reasoning server's thinking first", reasoningReply("Rename to {\"name\":\"Z\"}?", "{\"name\":\"E\"}"), {}},
        {"prose before the fence", chatReply("Here you are:\n```json\n{\"name\":\"C\"}\n```"),
         format + "not valid JSON (at byte 1)"},
        {"an array", chatReply("[{\"name\":\"D\"}]"), format + "got a list, not a JSON object"},
        {"the provider fails", Response::json(R"({"error":{"message":"busy"}})", 500),
         failed + "Sending the message failed: HTTP 500: busy"},
    };
    auto* page = openPage(Json{{"name", "Base"}});
    ASSERT_TRUE(page);
    Json lastAccepted = page->proposedData();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A toast left by the previous row would end the wait below too early and fail an accepted
        // row.
        ToastUtils::clearSnackBars();
        chat = [&](const LoopbackHttpServer::Request&) { return row.reply; };
        ask(page, QStringLiteral("change"));
        const bool wasShown = page->isComparisonShown();
        press(page, "roleUpdateSubmit");
        // Being idle is not enough to go on: there must also be an outcome to look at, either a
        // new proposal or a toast.
        ASSERT_TRUE(
            waitUntil([&] { return !page->isBusy() && (page->proposedData() != lastAccepted || !toast().isEmpty()); }));
        if (row.toast.isEmpty()) {
            EXPECT_EQ(toast(), QString());
            EXPECT_NE(page->proposedData(), lastAccepted);
            EXPECT_TRUE(page->isComparisonShown());
            lastAccepted = page->proposedData();
        } else {
            EXPECT_EQ(toast(), row.toast);
            EXPECT_EQ(page->proposedData(), lastAccepted);
            EXPECT_EQ(page->isComparisonShown(), wasShown);
            EXPECT_EQ(request(page), "change") << "the request stays for another try";
        }
    }

    // A blank request only warns.
    server.clearRequests();
    ask(page, QStringLiteral("   "));
    press(page, "roleUpdateSubmit");
    EXPECT_EQ(toast(), "Please describe the change");
    // Lets pending work end first, so that a request sent late would still be counted.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_TRUE(server.requests().isEmpty());

    // Without any configuration.
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array())));
    ask(page, QStringLiteral("change"));
    press(page, "roleUpdateSubmit");
    EXPECT_TRUE(waitForToast(failed + "No available API config"));
}

// The override holds the built-in text twice, the role data and a {{char}} that must come through
// unchanged. Two submits in a row show that the first proposal does not feed the second request.
TEST_F(RoleUpdateAITest, EveryOriginalInTheOverrideIsTheBuiltInTextAndEverySubmitStartsFromTheSameBase) {
    useConfig();
    useOverrides(Json{{"roleUpdateAISystemPrompt", "A {{original}} B {{original}} C {{role_data}} {{char}}"}});
    // Numbering the replies lets the wait tell the second answer from the first, which is still
    // the proposal when the second submit goes out.
    int replies = 0;
    chat = [&](const LoopbackHttpServer::Request&) {
        return chatReply(QStringLiteral(R"({"name":"Reply %1"})").arg(++replies));
    };
    const Json base{{"name", "Base"}, {"alternate_greetings", Json::array({"hi"})}};
    auto* page = openPage(base);
    ASSERT_TRUE(page);
    for (int i = 0; i < 2; ++i) {
        ask(page, QStringLiteral("again"));
        press(page, "roleUpdateSubmit");
        ASSERT_TRUE(
            waitUntil([&] { return jsonText(page->proposedData(), "name") == QStringLiteral("Reply %1").arg(i + 1); }));
    }
    const auto requests = requestsTo("/chat/completions");
    ASSERT_EQ(requests.size(), 2);
    const QString compact = dumpCompact(base);
    QString builtIn = PromptTemplates::roleUpdateAISystemPrompt();
    // The built-in text has its own {{role_data}} filled as well, so the placeholders are expected
    // to be replaced after {{original}} has been inserted.
    builtIn.replace(QStringLiteral("{{role_data}}"), compact);
    EXPECT_EQ(systemText(requests[0]), "A " + builtIn + " B " + builtIn + " C " + compact + " {{char}}");
    EXPECT_EQ(systemText(requests[1]), systemText(requests[0])) << "the second request starts from the same base";
    // The reply replaces the proposal instead of being merged into it: the base's greetings are
    // not there.
    EXPECT_EQ(page->proposedData(), Json({{"name", "Reply 2"}}));
}

}  // namespace
}  // namespace vorel::test
