// A person's way through the event books: a new book with three events (one unlocked by another,
// completed by a status value and showing a background picture), attached to a real chat whose
// progress is then set by hand. With $VOREL_SHOTS set, each step leaves a picture.
#include "browser/ui/url_image_preview.h"
#include "core/async.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"
#include "event_pages_fixture.h"
#include "shell/app_context.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "worldinfo/chat_event_data.h"
#include "worldinfo/ui/chat_event_book_settings_page.h"
#include "worldinfo/ui/event_book_editor_page.h"
#include "worldinfo/ui/event_book_form_page.h"
#include "worldinfo/ui/event_book_settings_page.h"
#include "worldinfo/ui/event_edit_dialog.h"
#include "worldinfo/ui/event_selection_editor.h"
#include "worldinfo/ui/status_conditions_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>

namespace vorel::test {
namespace {

// Walks one event book through its whole life: created in the library form, filled with three
// events in the editor, then attached to a chat and steered there. The helpers fill fields, pick
// combo values, save dialogs and flip switches, waiting where a page has to reload or lay itself
// out again. The test is one chain, because each stage uses the page, book id or event ids that
// the stage before it produced. Results are read back from the book's file and the chat store, so
// the pages' own memory is not the only witness.
class EventBooksWalkthroughTest : public EventPagesTest {
protected:
    // Tries a line edit first and then the full-screen text area, so callers need not know which
    // widget a field uses. An unknown name records a failure without stopping the test.
    static void type(QWidget* root, const char* name, const QString& text) {
        if (auto* line = root->findChild<QLineEdit*>(QLatin1String(name)))
            line->setText(text);
        else if (auto* area = root->findChild<TextareaWithFullScreen*>(QLatin1String(name)))
            area->setText(text);
        else
            ADD_FAILURE() << "no field " << name;
    }
    // Selects by the item's data, not its visible label, so a changed label does not matter. A
    // failed ASSERT leaves just this helper, and the calling test runs on.
    static void choose(QWidget* root, const char* name, const QString& value) {
        auto* box = root->findChild<QComboBox*>(QLatin1String(name));
        ASSERT_TRUE(box) << name;
        const int at = box->findData(value);
        box->setCurrentIndex(at);
        // QComboBox emits activated for user choices but not for setCurrentIndex, so the signal is
        // sent by hand for code that listens to it.
        Q_EMIT box->activated(at);
        EXPECT_TRUE(waitForLayoutShown(root));
    }
    // The QPointer turns null once the dialog is destroyed, so saveDialog can test it before use.
    QPointer<EventEditDialog> newEventDialog(EventBookEditorPage* editor) {
        click(editor, "eventEditorAdd");
        return waitForVisible<EventEditDialog>();
    }
    // Saves through the dialog's coroutine and then waits for the editor, so its event list is
    // loaded before the caller reads it or opens the next dialog.
    void saveDialog(QPointer<EventEditDialog> dialog, EventBookEditorPage* editor) {
        ASSERT_TRUE(dialog && QCoro::waitFor(dialog->save()));
        ASSERT_TRUE(waitUntil([editor] { return !editor->isLoading(); }));
        ASSERT_TRUE(waitForLayoutShown(editor));
    }
    static void flipInTile(ChatEventBookSettingsPage* page, const char* eventId, const char* name) {
        // A lookup that can be repeated, because the row may be a different widget after a click.
        // Hidden rows are passed over even if they carry the same event id.
        auto rowOf = [page, eventId]() -> SwipeRow* {
            for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("chatEventRow")))
                if (row->isVisible() && row->property("eventId").toString() == QLatin1String(eventId)) return row;
            return nullptr;
        };
        SwipeRow* row = rowOf();
        ASSERT_TRUE(row);
        // A missing switch is taken to mean a closed tile, which a click near its top edge opens.
        // If the tile is still open from an earlier call, that click is left out, as it would
        // close the tile.
        if (!row->findChild<ToggleSwitch*>(QLatin1String(name))) {
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 16));
            row = rowOf();
            ASSERT_TRUE(row);
        }
        auto* toggle = row->findChild<ToggleSwitch*>(QLatin1String(name));
        ASSERT_TRUE(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
    }
};

TEST_F(EventBooksWalkthroughTest, APersonWritesABookAttachesItToAChatAndSteersItsProgress) {
    const QString picture = pictureFile(QStringLiteral("harbor.png"), QSize(320, 200));

    // The library, empty, then a new book through its form.
    auto* library = new EventBookSettingsPage(books(), knowledge());
    nav->push(library);
    ASSERT_TRUE(waitUntil([library] { return !library->isLoading(); }));
    shoot(QStringLiteral("walk_01_library_empty"));
    ASSERT_TRUE(click(library, "eventBooksAdd"));
    auto* form = waitForVisible<EventBookFormPage>();
    ASSERT_TRUE(form);
    type(form, "eventBookFormName", QStringLiteral("Harbor at Night"));
    type(form, "eventBookFormAuthor", QStringLiteral("Mia"));
    type(form, "eventBookFormLink", QStringLiteral("https://mia.example"));
    type(form, "eventBookFormDesp", QStringLiteral("A port town, a storm and what it washes ashore."));
    shoot(QStringLiteral("walk_02_book_form"));
    ASSERT_TRUE(QCoro::waitFor(form->save()));
    // Both conditions matter: the next line reads index 0, which needs the new book in the list
    // and the reload finished.
    ASSERT_TRUE(waitUntil([library] { return library->eventBooks().size() == 1 && !library->isLoading(); }));
    const QString bookId = jsonText(library->eventBooks()[0], "id");
    library->toggleExpand(bookId);
    ASSERT_TRUE(waitForLayoutShown(library));
    shoot(QStringLiteral("walk_03_library_with_book"));

    // Its events, in the editor.
    ASSERT_TRUE(click(library, "eventBookOpen"));
    auto* editor = waitForVisible<EventBookEditorPage>();
    ASSERT_TRUE(editor && waitUntil([editor] { return !editor->isLoading(); }));
    shoot(QStringLiteral("walk_04_editor_empty"));

    QPointer<EventEditDialog> dialog = newEventDialog(editor);
    type(dialog, "eventDialogTitle", QStringLiteral("Arrival"));
    type(dialog, "eventDialogScene", QStringLiteral("The ferry docks in fog; lanterns sway on the pier."));
    shoot(QStringLiteral("walk_05_dialog_first_event"));
    saveDialog(dialog, editor);

    dialog = newEventDialog(editor);
    type(dialog, "eventDialogTitle", QStringLiteral("Storm"));
    type(dialog, "eventDialogScene", QStringLiteral("Thunder rolls in from the sea."));
    // Two spaces before the path and one after it; the stored value is later compared with the
    // bare path, so this covers the trimming.
    type(dialog, "eventDialogBackground", QStringLiteral("  ") + picture + QStringLiteral(" "));
    choose(dialog, "eventDialogUnlockType", QStringLiteral("events"));
    auto* unlock = dialog->findChild<EventSelectionEditor*>(QStringLiteral("eventDialogUnlockEvents"));
    ASSERT_TRUE(unlock);
    // Just "Arrival" has been saved so far, so ticking every visible box gives an unlock condition
    // with exactly one id.
    for (auto* box : unlock->findChildren<QCheckBox*>(QStringLiteral("eventSelectionCheck")))
        if (box->isVisible()) box->click();
    ASSERT_TRUE(waitForLayoutShown(dialog));
    choose(dialog, "eventDialogCompleteType", QStringLiteral("status"));
    auto* status = dialog->findChild<StatusConditionsEditor*>(QStringLiteral("eventDialogCompleteStatus"));
    ASSERT_TRUE(status);
    // Adds a single condition row. Its operator is left alone, so the "eq" expected in the stored
    // condition is the one a new row starts with.
    QTest::mouseClick(status->findChild<QPushButton*>(QStringLiteral("statusConditionAdd")), Qt::LeftButton);
    ASSERT_TRUE(waitForLayoutShown(status));
    QTest::keyClicks(status->findChild<QLineEdit*>(QStringLiteral("statusConditionKey")), QStringLiteral("weather"));
    QTest::keyClicks(status->findChild<QLineEdit*>(QStringLiteral("statusConditionValue")), QStringLiteral("calm"));
    // Waits for the preview to appear, so the picture taken below includes it.
    ASSERT_TRUE(waitUntil([&dialog] { return dialog->findChild<UrlImagePreview*>()->isVisible(); }));
    ASSERT_TRUE(waitForLayoutShown(dialog));
    shoot(QStringLiteral("walk_06_dialog_status_and_picture"));
    saveDialog(dialog, editor);

    dialog = newEventDialog(editor);
    type(dialog, "eventDialogTitle", QStringLiteral("Calm"));
    type(dialog, "eventDialogProcess", QStringLiteral("Keep the replies quiet and short."));
    choose(dialog, "eventDialogCompleteType", QStringLiteral("none"));
    saveDialog(dialog, editor);
    ASSERT_EQ(editor->events().size(), 3u);
    for (const Json& e : editor->events()) editor->toggleExpand(jsonText(e, "id"));
    ASSERT_TRUE(waitForLayoutShown(editor));
    shoot(QStringLiteral("walk_07_editor_three_events"));
    // Parsed from the book's JSON file. The events keep the order they were written in: 0 is
    // Arrival, 1 is Storm, 2 is Calm.
    const Json stored = storedBook(bookId);
    ASSERT_EQ(stored["events"].size(), 3u);
    const Json& storm = stored["events"][1];
    EXPECT_EQ(jsonText(storm, "backgroundImage"), picture);
    // Conditions are compared as compact JSON text. With a first event id of abc, Storm's unlock
    // condition reads ["abc"].
    EXPECT_EQ(jsonText(storm, "unlockCondition"), QStringLiteral("[\"%1\"]").arg(jsonText(stored["events"][0], "id")));
    EXPECT_EQ(jsonText(storm, "compeletCondition"), QStringLiteral(R"([{"key":"weather","op":"eq","value":"calm"}])"));
    nav->pop();
    ASSERT_TRUE(waitUntil([library] { return library->isVisible() && !library->isLoading(); }));

    // The book attached to a real chat, whose progress is set by hand.
    QCoro::waitFor(
        env->chatList().addChatRecord(Json{{"id", "c1"}, {"title", "Harbor chat"}, {"messages", Json::array()}}));
    // The page gets the record as the chat list returns it after the insert, not the literal that
    // was passed in.
    const Json record = QCoro::waitFor(env->chatList().getLatestChatRecord(QStringLiteral("c1"), false));
    auto* chatPage =
        new ChatEventBookSettingsPage(record, books(), env->stores().chats());
    nav->push(chatPage);
    ASSERT_TRUE(waitUntil([chatPage] { return !chatPage->isLoading(); }));
    shoot(QStringLiteral("walk_08_chat_off"));
    auto* enable = chatPage->findChild<ToggleSwitch*>(QStringLiteral("chatEventBookEnabled"));
    // Removes messages left by earlier steps, so the toast checked below comes from this switch.
    ToastUtils::clearSnackBars();
    QTest::mouseClick(enable, Qt::LeftButton);
    // The click returns before the save is finished, so the toast can be checked only after the
    // detached work has ended.
    ASSERT_TRUE(waitForDetachedWork());
    ASSERT_EQ(toast(), QStringLiteral("Event book settings saved"));
    const QStringList ids = [&] {
        QStringList out;
        for (const Json& e : stored["events"]) out << jsonText(e, "id");
        return out;
    }();
    // The temporary byte array lives until the call returns, which is long enough because
    // flipInTile does not keep the pointer.
    flipInTile(chatPage, ids[0].toUtf8().constData(), "chatEventCompleted");
    flipInTile(chatPage, ids[1].toUtf8().constData(), "chatEventUnlocked");
    flipInTile(chatPage, ids[1].toUtf8().constData(), "chatEventActive");
    // The stores run on after each switch; the last one leaves this.
    const QString expected =
        QStringLiteral(R"({"%1":{"is_active":false,"is_complete":true},"%2":{"is_unlocked":true,"is_active":true}})")
            .arg(ids[0], ids[1]);
    ASSERT_TRUE(waitForDetachedWork());
    const Json data = QCoro::waitFor(env->stores().chats().getChatRecord(QStringLiteral("c1"), false))["eventData"];
    EXPECT_EQ(dumpCompact(data["eventBooks"][toStd(bookId)]["events"]), expected);
    shoot(QStringLiteral("walk_09_chat_progress"));
    // The stored entry holds flags but no title, so this also checks that the active id is matched
    // to its event. The value_or avoids reading an empty optional when no event is active.
    EXPECT_EQ(jsonText(chatPage->data().getActiveEvent().value_or(Json()), "title"), QStringLiteral("Storm"));
}

}  // namespace
}  // namespace vorel::test
