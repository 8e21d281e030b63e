/*
 * Exercises editing, deleting and clean-up of chat messages, and the edit dialog, through
 * MessageEditActions. The fixture opens a chat and replaces the two user prompts with coroutines
 * that answer from its fields, so a test sets an answer, waits for the action and then compares
 * the on-screen list in state.messages with what storedMessages() returns. Both sides are checked
 * because a message may be on screen without being stored yet. The dialog test stands apart and
 * uses no fixture.
 */
#include "../turn/turn_fixture.h"

#include "chat/ui/detail/message_edit_actions.h"
#include "core/l10n.h"
#include "core/ui/textarea_with_full_screen.h"

#include <QDialog>
#include <QPushButton>

namespace vorel {
namespace {

using test::TurnTest;
using test::waitUntil;

class MessageEditTest : public TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        openChat();
        actions = std::make_unique<MessageEditActions>(state, host);
        // The captured this lives in the lambda object, not in the coroutine frame, so the lambda
        // has to outlive any task it started. With no co_await inside, the prompt finishes at
        // once.
        actions->editPrompt = [this](QString content) -> QCoro::Task<std::optional<QString>> {
            asked << content;
            co_return answer;
        };
        actions->deleteConfirm = [this]() -> QCoro::Task<bool> {
            ++confirms;
            co_return confirmAnswer;
        };
    }
    // Stores the message and gives back its id as text, the form in which shown() compares it.
    QString add(const char* role, Json content) {
        Json m = {{"role", role}, {"content", std::move(content)}};
        return QString::number(QCoro::waitFor(state.messageManager->addMessage(m)));
    }
    // Returns a copy, so later changes to state.messages don't reach a message already fetched. An
    // unknown id gives a default Json.
    Json shown(const QString& id) {
        for (const Json& m : state.messages)
            if (jsonText(m, "id") == id) return m;
        return Json();
    }
    QStringList storedContents() {
        QStringList out;
        for (const Json& m : storedMessages()) out << jsonText(m, "content");
        return out;
    }

    // Held by pointer so that a test can destroy it while one of its tasks is still pending.
    std::unique_ptr<MessageEditActions> actions;
    QStringList asked;
    // Empty until a test sets it, which the edit prompt reports as cancelled.
    std::optional<QString> answer;
    int confirms = 0;
    bool confirmAnswer = true;
};

TEST_F(MessageEditTest, EditStoresTheTrimmedTextAndRefusesBlankOnes) {
    struct Case {
        const char* name;
        std::optional<QString> answer;
        QString stored;
        bool warned;
    };
    // Only the last row expects a warning: an empty answer ends quietly like a cancel, while "
    // \n " has characters but nothing left after trimming.
    const Case cases[] = {
        {"surrounding space and line breaks go", QStringLiteral("  new text\n\n"), "new text", false},
        {"cancelled", std::nullopt, "original", false},
        {"saved empty", QString(""), "original", false},
        {"only spaces is refused", QStringLiteral("   \n "), "original", true},
    };
    for (const Case& c : cases) {
        // Starting each row from an empty store lets the check below expect exactly one message.
        QCoro::waitFor(state.messageManager->clearMessages());
        const QString id = add("assistant", "original");
        // A toast remembered from earlier would otherwise count as this row's warning.
        ToastUtils::clearSnackBars();
        answer = c.answer;
        QCoro::waitFor(actions->editMessage(shown(id)));
        EXPECT_EQ(asked.last(), "original") << c.name;
        EXPECT_EQ(storedContents(), QStringList{c.stored}) << c.name;
        EXPECT_EQ(jsonText(shown(id), "content"), c.stored) << c.name;
        const auto toast = ToastUtils::rememberedText();
        EXPECT_EQ(toast && toast->contains(pickText("消息内容不能为空", "Message content cannot be empty")), c.warned)
            << c.name;
    }
}

TEST_F(MessageEditTest, EditOfAnUnstoredMessageOnlyChangesTheScreenAndAClosedPageNothing) {
    // Put straight into the list without add(), so it has no id and no stored counterpart.
    state.messages = Json::array({Json{{"role", "assistant"}, {"content", "pending"}}});
    answer = QStringLiteral("changed");
    QCoro::waitFor(actions->editMessage(state.messages[0]));
    EXPECT_EQ(jsonText(state.messages[0], "content"), "changed");
    EXPECT_TRUE(storedMessages().empty());

    const QString id = add("user", "kept");
    // The prompt would still answer "changed", so "kept" survives only because the page is no
    // longer mounted.
    host.mounted = false;
    QCoro::waitFor(actions->editMessage(shown(id)));
    EXPECT_EQ(storedContents(), QStringList{"kept"});
}

TEST_F(MessageEditTest, DeleteRemovesFromTheScreenThenFromTheStore) {
    const QString a = add("user", "one");
    const QString b = add("assistant", "two");
    QCoro::waitFor(actions->deleteMessage(shown(b)));
    EXPECT_EQ(storedContents(), QStringList{"one"});
    EXPECT_EQ(state.messages.size(), 1u);

    // Not stored yet: only the screen changes.
    state.messages.push_back(Json{{"role", "assistant"}, {"content", "draft reply"}});
    const int before = host.stateChanges;
    QCoro::waitFor(actions->deleteMessage(state.messages.back()));
    EXPECT_EQ(state.messages.size(), 1u);
    // Only a rise is required, which leaves the number of notifications per delete open.
    EXPECT_GT(host.stateChanges, before);
    EXPECT_EQ(storedContents(), QStringList{"one"});
    EXPECT_EQ(jsonText(shown(a), "content"), "one");
}

TEST_F(MessageEditTest, DeletingTheReplyToAHiddenContinueRequestTakesTheRequestAlong) {
    add("user", "hello");
    add("assistant", "hi");
    // The spaces around the marker check that the request is recognised despite them. Deleting
    // "continued" then removes two of the four messages.
    add("user", " <Continue the Chat/> ");
    const QString reply = add("assistant", "continued");
    QCoro::waitFor(actions->deleteMessage(shown(reply)));
    EXPECT_EQ(storedContents(), (QStringList{"hello", "hi"}));
}

TEST_F(MessageEditTest, ConfirmedDeleteAsksFirst) {
    const QString id = add("assistant", "bye");
    // Declining must still count as one question and leave the message stored; the second call
    // raises the count to 2 and deletes.
    confirmAnswer = false;
    QCoro::waitFor(actions->confirmAndDeleteMessage(shown(id)));
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(storedContents(), QStringList{"bye"});

    confirmAnswer = true;
    QCoro::waitFor(actions->confirmAndDeleteMessage(shown(id)));
    EXPECT_EQ(confirms, 2);
    EXPECT_TRUE(storedMessages().empty());
}

TEST_F(MessageEditTest, CleanupDeletesEmptyRepliesEvenAfterThePageWentAway) {
    add("user", "");
    const QString emptyReply = add("assistant", "");
    add("assistant", "answered");
    const QString noContent = add("assistant", "x");
    const QString emptySystem = add("system", "");
    // A map without a content key is not an empty reply.
    for (Json& m : state.messages)
        if (jsonText(m, "id") == noContent) m.erase("content");

    // A QCoro task starts running when called, so the clean-up begins while the object and list
    // still exist. Whatever resumes after the next two lines can rely on neither.
    auto cleanup = actions->cleanupEmptyMessages();
    actions.reset();  // the page closes without waiting
    state.messages = Json::array();
    QCoro::waitFor(std::move(cleanup));

    const Json stored = storedMessages();
    QStringList ids;
    for (const Json& m : stored) ids << jsonText(m, "id");
    EXPECT_FALSE(ids.contains(emptyReply));
    EXPECT_FALSE(ids.contains(emptySystem));
    EXPECT_TRUE(ids.contains(noContent));
    // Five messages were added and two go, the empty assistant and system ones, leaving three.
    EXPECT_EQ(stored.size(), 3u) << "the user's empty message and the answered reply stay";
}

TEST(MessageEditDialog, OffersTheTextAndReturnsWhatWasEntered) {
    QWidget parent;
    // Declared after parent and so destroyed first; a child deleted first detaches itself, which
    // avoids a double delete.
    std::unique_ptr<QDialog> dialog(MessageEditActions::createEditDialog(QStringLiteral("old text"), &parent));
    EXPECT_EQ(dialog->windowTitle(), pickText("编辑消息", "Edit message"));
    auto* field = dialog->findChild<TextareaWithFullScreen*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "old text");
    EXPECT_EQ(field->field()->placeholderText(), pickText("请输入消息内容", "Please enter message content"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), pickText("保存", "Save"));
    field->setText(QStringLiteral("new text"));
    // click() runs the connected slots directly, so the result can be read without exec().
    save->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vorel
