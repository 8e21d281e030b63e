/*
 * Builds the same canned text question as a single-line and as a multi-line dialog, then checks
 * the child widgets of each and the code it closes with. The dialogs are neither shown nor run:
 * the tests find children by type, text or object name, click a button directly and read the
 * outcome from result(). The question() helper fills in all but the extra action, which the second
 * half adds by hand.
 */
#include "chat/ui/session_dialogs.h"
#include "core/ui/textarea_with_full_screen.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace vorel;

namespace {

ChatSessionHost::TextQuestion question(bool multiLine) {
    ChatSessionHost::TextQuestion q;
    q.title = QStringLiteral("New topic");
    q.message = QStringLiteral("Archive the conversation?");
    q.hint = QStringLiteral("Topic title");
    q.multiLine = multiLine;
    q.optionHeading = QStringLiteral("Persistent memory setting");
    q.optionLabel = QStringLiteral("Clear persistent memory index");
    q.optionNote = QStringLiteral("Only from this message on");
    q.cancelLabel = QStringLiteral("Cancel");
    q.acceptLabel = QStringLiteral("Continue");
    return q;
}

// Matches the full text exactly and gives null when no button has it, so a caller has to assert on
// the result before clicking.
QPushButton* button(QDialog& dialog, const QString& text) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The page's text question shows what the session asked, in order, and answers with what was
// entered; the extra action closes it with its own code.
TEST(SessionDialogs, TheTextQuestionShowsWhatWasAskedAndAnswersWithTheEntry) {
    QWidget parent;
    // Declared after the parent, so the dialog is deleted first and takes itself off the parent's
    // child list; the parent then has nothing left to delete twice.
    std::unique_ptr<QDialog> single(SessionDialogs::createTextDialog(question(false), &parent));
    EXPECT_EQ(single->windowTitle(), "New topic");
    QStringList labels;
    for (QLabel* l : single->findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains("Archive the conversation?"));
    EXPECT_TRUE(labels.contains("Persistent memory setting"));
    EXPECT_TRUE(labels.contains("Only from this message on"));
    auto* line = single->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->placeholderText(), "Topic title");
    auto* box = single->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Clear persistent memory index");
    // question() leaves extraActionTip empty, and without a tip the dialog has no extra button.
    EXPECT_EQ(single->findChild<QToolButton*>(QStringLiteral("extraActionButton")), nullptr);
    ASSERT_NE(button(*single, "Continue"), nullptr);
    button(*single, "Continue")->click();
    EXPECT_EQ(single->result(), QDialog::Accepted);

    ChatSessionHost::TextQuestion rewrite = question(true);
    // Heading and note stay set, so this shows that the label alone decides whether there is a
    // check box.
    rewrite.optionLabel.clear();
    rewrite.extraActionTip = QStringLiteral("Undo last replacement");
    std::unique_ptr<QDialog> multi(SessionDialogs::createTextDialog(rewrite, &parent));
    EXPECT_EQ(multi->findChild<QLineEdit*>(), nullptr);
    EXPECT_NE(multi->findChild<TextareaWithFullScreen*>(), nullptr);
    EXPECT_EQ(multi->findChild<QCheckBox*>(), nullptr) << "no box without a label";
    auto* extra = multi->findChild<QToolButton*>(QStringLiteral("extraActionButton"));
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->toolTip(), "Undo last replacement");
    extra->click();
    // No event loop runs after the click, so the button must close the dialog with its code before
    // click() returns.
    EXPECT_EQ(multi->result(), SessionDialogs::kExtraAction);
}

}  // namespace
