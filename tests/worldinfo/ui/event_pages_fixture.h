#pragma once

#include "core/async.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/page_title_bar.h"
#include "platform/url_launcher.h"
#include "prompt_pages_fixture.h"
#include "storage/chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace vorel::test {

// The world's navigator in a window, toasts, a file picker and a URL launcher, for the event-book
// pages. Chats are the world's real ones, in its database.
class EventPagesTest : public PromptPagesTest {
protected:
    void SetUp() override {
        PromptPagesTest::SetUp();
        launcher = std::make_shared<FakeUrlLauncher>();
        pluginRegistry().add<UrlLauncher>(launcher);
    }

    EventBookStore& books() { return env->stores().eventBooks(); }
    KnowledgeBookStore& knowledge() { return env->stores().knowledgeBooks(); }
    QString bookPath(const QString& id) const {
        return env->documentsPath() + QStringLiteral("/eventbooks/") + id + QStringLiteral(".json");
    }
    void writeBook(const QString& fileName, const QByteArray& text) {
        writeFile(env->documentsPath() + QStringLiteral("/eventbooks/") + fileName, text);
    }
    Json storedBook(const QString& id) { return parseJson(fileBytes(bookPath(id))).value_or(Json()); }
    // A plain file where the book folder goes: nothing can be written there (not even by root, for
    // whom a read-only folder is no obstacle). Its books are gone meanwhile.
    void blockBookFolder() {
        const QString folder = env->documentsPath() + QStringLiteral("/eventbooks");
        QDir(folder).removeRecursively();
        writeFile(folder, "not a folder");
    }
    void unblockBookFolder() {
        const QString folder = env->documentsPath() + QStringLiteral("/eventbooks");
        QFile::remove(folder);
        QDir().mkpath(folder);
    }

    // Types `word` into the open confirmation and presses its confirm button; the dialog.
    ConfirmWordDialog* confirmWith(const QString& word) {
        auto* dialog = waitForVisible<ConfirmWordDialog>();
        if (!dialog) return nullptr;
        dialog->field()->setText(word);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
        return dialog;
    }
    // Presses the button with that label in the open question.
    bool answerChoice(const QString& label) {
        auto* dialog = waitForVisible<ChoiceDialog>();
        if (!dialog) return false;
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == label) {
                QPointer<ChoiceDialog> asked(dialog);
                QTest::mouseClick(b, Qt::LeftButton);
                // Answered, the question closes and the page goes on with the answer.
                return waitUntil([&asked] { return !asked || !asked->isVisible(); });
            }
        return false;
    }
    // The popup menu of that name once it shows (menus of their own, without a parent, included).
    static QMenu* visibleMenu(const QString& name) {
        QMenu* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible() && menu->objectName() == name) {
                    found = menu;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Clicks the visible button of that name under `root`.
    static bool click(QWidget* root, const char* name) {
        for (auto* b : root->findChildren<QAbstractButton*>(QLatin1String(name)))
            if (b->isVisible()) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        return false;
    }

    std::shared_ptr<FakeUrlLauncher> launcher;
};

}  // namespace vorel::test
