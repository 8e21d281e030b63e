/*
 * Covers editing and deleting single messages and the cleanup of empty replies, against a real
 * session and its store. The fixture replaces the edit prompt and the delete confirmation with
 * coroutines that answer from its fields, so a test sets an answer, runs the action, and compares
 * the session's message window with the stored messages. Several actions are also run while their
 * owner is destroyed, as happens when a page closes. The dialog itself is built and clicked in a
 * separate test without a session.
 */
#include "support/turn_fixture.h"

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
        // The actions keep working on the session, so the chat has to be opened first.
        actions = std::make_unique<MessageEditActions>(*session);
        actions->changed = [this] { ++changes; };
        // The prompt notes the text it was offered and returns the field's value at the time of
        // the call, so a test can change the answer between two edits without setting the prompt
        // again.
        actions->editPrompt = [this](QString content) -> QCoro::Task<std::optional<QString>> {
            asked << content;
            co_return answer;
        };
        actions->deleteConfirm = [this]() -> QCoro::Task<bool> {
            ++confirms;
            co_return confirmAnswer;
        };
    }
    // Adds through the session's message manager, so the message gets an id and reaches both the
    // store and the window. The id is returned as text because lookups compare it as text.
    QString add(const char* role, Json content) {
        Json m = {{"role", role}, {"content", std::move(content)}};
        return QString::number(QCoro::waitFor(state().messageManager->addMessage(m)));
    }
    // Gives the message as the session now holds it, or a null Json when the id is absent from the
    // window.
    Json shown(const QString& id) {
        for (const Json& m : state().messages())
            if (jsonText(m, "id") == id) return m;
        return Json();
    }
    QStringList storedContents() {
        QStringList out;
        for (const Json& m : storedMessages()) out << jsonText(m, "content");
        return out;
    }

    std::unique_ptr<MessageEditActions> actions;
    int changes = 0;
    QStringList asked;
    // An empty optional stands for a cancelled dialog, which differs from an answer with an empty
    // text.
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
    // Three of the four answers leave the text alone, but just one warns: cancelling and saving an
    // empty text are silent, while a text of blanks and line breaks is refused with a toast.
    const Case cases[] = {
        {"surrounding space and line breaks go", QStringLiteral("  new text\n\n"), "new text", false},
        {"cancelled", std::nullopt, "original", false},
        {"saved empty", QString(""), "original", false},
        {"only spaces is refused", QStringLiteral("   \n "), "original", true},
    };
    for (const Case& c : cases) {
        // Clearing the chat leaves one message in each case, so the whole stored list can be
        // compared. The toast is cleared as well, or a warning from an earlier case could be taken
        // for this one's.
        QCoro::waitFor(state().messageManager->clearMessages());
        const QString id = add("assistant", "original");
        ToastUtils::clearSnackBars();
        answer = c.answer;
        QCoro::waitFor(actions->editMessage(shown(id)));
        EXPECT_EQ(asked.last(), "original") << c.name;
        EXPECT_EQ(storedContents(), QStringList{c.stored}) << c.name;
        EXPECT_EQ(jsonText(shown(id), "content"), c.stored) << c.name;
        const auto toast = ToastUtils::rememberedText();
        // Having no toast counts as not warned, and so does a toast with another text.
        EXPECT_EQ(toast && toast->contains(pickText("消息内容不能为空", "Message content cannot be empty")), c.warned)
            << c.name;
    }
}

TEST_F(MessageEditTest, EditOfAnUnstoredMessageStoresNothingAndAClosedPageNothing) {
    // The message has no id, so there is nothing to update; the edit must not add it as a new
    // message either.
    const Json unstored = {{"role", "assistant"}, {"content", "pending"}};
    answer = QStringLiteral("changed");
    QCoro::waitFor(actions->editMessage(unstored));
    EXPECT_TRUE(storedMessages().empty());
    EXPECT_TRUE(state().messages().empty());

    // The page closes while the edit dialog is open: the answer changes nothing.
    const QString id = add("user", "kept");
    // This prompt captures nothing. It resumes after the actions that hold it are destroyed, and a
    // lambda coroutine reads its captures from the lambda object, not from its own frame.
    actions->editPrompt = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return QStringLiteral("changed");
    };
    // The task starts running at the call and stops at the prompt's sleep. Resetting the actions
    // at that point leaves the edit to wake up without its owner, and the text must remain "kept".
    auto editing = actions->editMessage(shown(id));
    actions.reset();
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(storedContents(), QStringList{"kept"});
}

TEST_F(MessageEditTest, DeleteRemovesFromTheStoreAndTheWindow) {
    const QString a = add("user", "one");
    const QString b = add("assistant", "two");
    // Adding messages may already have reported changes, so the count is taken just before the
    // delete and must grow from there.
    const int before = changes;
    QCoro::waitFor(actions->deleteMessage(shown(b)));
    EXPECT_EQ(storedContents(), QStringList{"one"});
    EXPECT_EQ(state().messages().size(), 1u);
    EXPECT_GT(changes, before);

    // Never stored: nothing to remove.
    QCoro::waitFor(actions->deleteMessage(Json{{"role", "assistant"}, {"content", "draft reply"}}));
    EXPECT_EQ(state().messages().size(), 1u);
    EXPECT_EQ(storedContents(), QStringList{"one"});
    EXPECT_EQ(jsonText(shown(a), "content"), "one");
}

TEST_F(MessageEditTest, DeletingTheReplyToAHiddenContinueRequestTakesTheRequestAlong) {
    // The request before the reply is hidden from the user. Deleting the reply alone would leave
    // it in the store with nothing on the page to remove it by, so both go and the first two
    // messages stay.
    add("user", "hello");
    add("assistant", "hi");
    add("user", " <Continue the Chat/> ");
    const QString reply = add("assistant", "continued");
    QCoro::waitFor(actions->deleteMessage(shown(reply)));
    EXPECT_EQ(storedContents(), (QStringList{"hello", "hi"}));
}

TEST_F(MessageEditTest, ConfirmedDeleteAsksFirst) {
    const QString id = add("assistant", "bye");
    // A refusal is tried first: the question is counted but the message stays. The same message is
    // then deleted once the answer is yes.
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
    // Of five messages, the empty assistant and system ones go. The user's empty message, the
    // answered reply and the one whose content is null stay, which gives the 3 expected below.
    add("user", "");
    const QString emptyReply = add("assistant", "");
    add("assistant", "answered");
    const QString noContent = add("assistant", "x");
    const QString emptySystem = add("system", "");
    // A stored message without content (null) is not an empty reply.
    QCoro::waitFor(state().messageManager->updateMessage(noContent, Json{{"content", nullptr}}));

    // The cleanup must not depend on the actions object once it has started, since that object is
    // gone before the task is awaited.
    auto cleanup = actions->cleanupEmptyMessages();
    actions.reset();  // the page closes without waiting
    QCoro::waitFor(std::move(cleanup));

    const Json stored = storedMessages();
    QStringList ids;
    for (const Json& m : stored) ids << jsonText(m, "id");
    EXPECT_FALSE(ids.contains(emptyReply));
    EXPECT_FALSE(ids.contains(emptySystem));
    EXPECT_TRUE(ids.contains(noContent));
    EXPECT_EQ(stored.size(), 3u) << "the user's empty message and the answered reply stay";
}

TEST(MessageEditDialog, OffersTheTextAndReturnsWhatWasEntered) {
    QWidget parent;
    // The dialog has both a parent and a unique_ptr. Being declared after the parent, it is
    // destroyed first and leaves the parent's child list, so it is not deleted twice.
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
    // The dialog is never run with exec, so the click alone has to accept it.
    save->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vorel
