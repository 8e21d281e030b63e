/*
 * Runs the role list, role editor, new-chat dialog, full-screen text area and mask screens through
 * real clicks and keys, then checks both the screen and the stores. Dialog flows are coroutines: a
 * test starts one and keeps its task, works the dialog that appears, and only then waits for the
 * task to end. Pages are pushed on the fixture's navigator and waited on where they load or follow
 * the store later, because a store write reaches an open list through the event loop. Data is
 * seeded before the page or dialog that shows it is made.
 */
#include "chat/ui/chat_record_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/crop_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/textarea_with_full_screen.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "storage/recycle_bin_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/roles_fixture.h"
#include "support/store_seeds.h"
#include "support/widget_waits.h"
#include "worldinfo/ui/mask_config_dialog.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace vorel::test {
namespace {

class ScreensTest : public RolesTest {
protected:
    // Stores the parsed array as the whole role list, so roles it does not name are gone
    // afterwards. Text that is not valid JSON throws and fails the test.
    void seedRoles(const char* json) { test::storeRoles(env->stores().roles(), Json::parse(json)); }
};

// The word is compared with its case: "Delete" is refused with the dialog still open and nothing
// removed, and "delete" goes through.
TEST_F(ScreensTest, DeletingARoleNeedsTheExactWordAndMovesItToTheRecycleBin) {
    seedRoles(R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Bob"}])");
    auto* page = new RoleListPage(env->chat(), {});
    nav->push(page, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));

    // The task is kept rather than awaited, since it cannot end before the dialog it opens has
    // been answered below.
    auto deleting = page->handleDeleteRole(QStringLiteral("r1"));
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm"));
    QTest::keyClicks(dialog->field(), QStringLiteral("Delete"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Incorrect confirmation word")) << "said inside the dialog";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(env->stores().roles().getRoleConfigs().size(), 2u);

    // Key clicks add to the text, so without clearing the field would hold "Deletedelete" and be
    // refused again.
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), QStringLiteral("delete"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The task's result says whether the role was deleted; once it is in, the store and the
    // recycle bin can be read without further waiting.
    EXPECT_TRUE(QCoro::waitFor(std::move(deleting)));
    const Json left = env->stores().roles().getRoleConfigs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(jsonText(left[0], "id"), QStringLiteral("r2"));
    const Json bin = QCoro::waitFor(RecycleBinService::instance().getDeletedRoles());
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(jsonText(bin[0], "name"), QStringLiteral("Alice"));
    // The list follows the store's notice, which arrives after the write.
    EXPECT_TRUE(waitUntil([&] { return page->roles().size() == 1u; }));
}

TEST_F(ScreensTest, RolesWrittenElsewhereShowInTheOpenList) {
    seedRoles(R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Bob"}])");
    auto* page = new RoleListPage(env->chat(), {});
    nav->push(page, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    // Sorted, because the test is about which roles are listed and not about their order.
    auto names = [page] {
        QStringList shown;
        for (const Json& role : page->roles()) shown << jsonText(role, "name");
        shown.sort();
        return shown;
    };
    ASSERT_EQ(names(), (QStringList{"Alice", "Bob"}));
    // What is drawn is what is listed: a rebuilt list's old rows (and its "Loading…" line) leave the
    // screen at once, not only once they are deleted after the event loop's turn.
    auto drawn = [page] {
        QStringList shown;
        // isVisibleTo asks whether the label is hidden anywhere below the page, so the answer does
        // not depend on the window itself being on screen.
        for (auto* name : page->findChildren<ElidedLabel*>(QStringLiteral("roleCardName")))
            if (name->isVisibleTo(page)) shown << name->text();
        for (auto* loading : page->findChildren<QLabel*>(QStringLiteral("roleListLoading")))
            if (loading->isVisibleTo(page)) shown << loading->text();
        shown.sort();
        return shown;
    };
    EXPECT_EQ(drawn(), (QStringList{"Alice", "Bob"}));

    // A card import, another page or a restore writes the roles: a new one, a renamed one and a
    // removed one reach the open list without a reload.
    test::storeRoles(env->stores().roles(),
                     Json::parse(R"([{"id":"r1","name":"Alice Prime"},{"id":"r3","name":"Cleo"}])"));
    // On failure the names listed at that moment are printed, which tells a list that never
    // changed from one that changed wrongly.
    ASSERT_TRUE(waitUntil(
        [&] {
            return names() == QStringList{"Alice Prime", "Cleo"};
        },
        20000))
        << names().join(",").toStdString();
    // The list follows the store at once; its rows are rebuilt on the next loop turn and shown by
    // their layout one turn after that.
    ASSERT_TRUE(waitUntil([page] {
        // "Cleo" is the one name that no old row can carry, so a label with that text proves that
        // the rows have been rebuilt; only then is it worth asking whether their layout has shown
        // them.
        for (auto* name : page->findChildren<ElidedLabel*>(QStringLiteral("roleCardName")))
            if (name->text() == QStringLiteral("Cleo")) return test::layoutShown(page);
        return false;
    }));
    // This also fails if an old "Alice" or "Bob" row is still drawn beside the new ones.
    EXPECT_EQ(drawn(), (QStringList{"Alice Prime", "Cleo"}));
}

TEST_F(ScreensTest, ARoleWithAnAvatarIsCreatedFromTheAddMenu) {
    // The picture the picker will hand out. It is wider than high so that the crop has something
    // to cut off.
    picker->next = {pictureFile(QStringLiteral("face.jpg"), {300, 200})};
    // The factory returns a more general type, so the cast holds only as long as it builds a
    // RoleListPage.
    auto* page = static_cast<RoleListPage*>(createRoleListPage(env->chat(), {}));
    nav->push(page, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));

    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
    auto* create = waitForVisible<QPushButton>(QStringLiteral("addRoleCreate"));
    ASSERT_TRUE(create);
    QTest::mouseClick(create, Qt::LeftButton);
    auto* editor = waitForVisible<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("roleName")), QStringLiteral("Alice"));

    // Save without an avatar only warns.
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()), QStringLiteral("Please select avatar image"));
    EXPECT_TRUE(env->stores().roles().getRoleConfigs().empty());

    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleGallery")), Qt::LeftButton);
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    // For 300 x 200 the side is the shorter edge, 200, and the 100 left over in width is split
    // evenly, which puts the frame at x = 50.
    EXPECT_EQ(crop->frame(), QRectF(50, 0, 200, 200));  // the largest centred square
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    // Saving the crop sets the form's file some time after the click, so saving the role before
    // this would only bring the avatar warning again.
    ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile.has_value(); }));
    EXPECT_TRUE(QFileInfo(*editor->form().avatarFile).fileName().startsWith(QStringLiteral("avatar_")));
    // The 200-pixel square is scaled up: the avatar file has the same size whatever the size of
    // the crop.
    EXPECT_EQ(QImage(*editor->form().avatarFile).size(), QSize(512, 512));

    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env->stores().roles().getRoleConfigs().size() == 1; }));
    const Json role = env->stores().roles().getRoleConfigs()[0];
    EXPECT_EQ(jsonText(role, "name"), QStringLiteral("Alice"));
    EXPECT_TRUE(jsonText(role, "avatar").startsWith(QStringLiteral("rel://avatar_")));
    EXPECT_TRUE(waitUntil([&] { return page->roles().size() == 1u; }));
    // The first role brings the swipe hint.
    EXPECT_TRUE(
        waitUntil([] { return ToastUtils::rememberedText().value_or(QString()).contains(QStringLiteral("sideways")); }));
}

// Role "a" is renamed to the name of role "b". After the overwrite the edited role survives under
// its own id with the new name, and the one that had the name is gone.
TEST_F(ScreensTest, TakingAnotherRolesNameAsksAndAnOverwriteLeavesOneRole) {
    // Both roles point to a picture that exists on disk, so the save is not held up by a missing
    // avatar and gets as far as the question about the name.
    const QString avatar = pictureFile(QStringLiteral("a.png"), {64, 64});
    const QString stored = QStringLiteral("file://") + avatar;
    test::storeRoles(
        env->stores().roles(),
        Json::parse(QStringLiteral(R"([{"id":"a","name":"A","avatar":"%1"},{"id":"b","name":"B","avatar":"%1"}])")
                        .arg(stored)
                        .toStdString()));
    auto* page = new RoleListPage(env->chat(), {});
    nav->push(page, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    auto editing = page->handleEditRole(QStringLiteral("a"));
    auto* editor = waitForVisible<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("roleName"));
    // The field opens with "A"; typing without clearing would give "AB", which no other role has,
    // and the question would never come.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("B"));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    auto* overwrite = waitForVisible<QPushButton>(QStringLiteral("roleOverwrite"));
    ASSERT_TRUE(overwrite);
    QTest::mouseClick(overwrite, Qt::LeftButton);
    // The edit ends only after the overwrite has been dealt with, so the store is read after this
    // and not right after the click.
    QCoro::waitFor(std::move(editing));
    const Json roles = env->stores().roles().getRoleConfigs();
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(jsonText(roles[0], "id"), QStringLiteral("a"));
    EXPECT_EQ(jsonText(roles[0], "name"), QStringLiteral("B"));
}

// Clicks that arrive while a save is still running must not start another. The count is taken at
// three places: calls to the store, calls back to the opener, and chats that were written.
TEST_F(ScreensTest, DoubleClickingSaveStoresOneChatWithItsGreeting) {
    seedRoles(R"([{"id":"r1","name":"Alice","first_message":"Hello {{user}}"}])");
    int stores = 0;
    // Keeps the first save open for 100 ms so that the further clicks fall inside it. The record
    // is taken by value and so lives in the coroutine across the wait; the captures live in the
    // function object, which therefore has to outlive the save.
    const ChatRecordDialog::StoreChat slowStore = [&stores, this](Json record) -> QCoro::Task<void> {
        ++stores;
        QTimer timer;
        timer.start(100);
        co_await timer;  // a store that takes a while, as the database does
        auto saving = env->stores().chats().saveChatRecord(record);
        co_await std::move(saving);
    };
    int created = 0;
    Json record;
    // The callback copies the record out, because the checks below need its id to find the stored
    // messages.
    auto* dialog = new ChatRecordDialog(
        env->chat(),
        [&](const Json& r) {
            ++created;
            record = r;
        },
        QStringLiteral("r1"), window.get(), slowStore);
    auto shown = nav->showDialog(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }));
    EXPECT_TRUE(dialog->findChild<QCheckBox*>(QStringLiteral("rolePlaySwitch"))->isChecked());
    // Several presses in a row, sent before the 100 ms are over. If the dialog did not ignore the
    // later ones, `stores` would rise above 1.
    QTest::mouseDClick(dialog->saveButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QCoro::waitFor(std::move(shown));
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(rows->chats.size(), 1u);
    EXPECT_EQ(jsonText(record, "title"), QStringLiteral("Alice"));
    EXPECT_EQ(rows->liveMessages(jsonText(record, "id")).size(), 1u);
    // {{user}} is filled in when the greeting is stored; with no mask seeded here the name is
    // "User".
    EXPECT_EQ(jsonText(rows->liveMessages(jsonText(record, "id"))[0], "content"), QStringLiteral("Hello User"));
    delete dialog;
}

// The new conversation's display ratio is the slider every such number has: a double-click on its
// value opens the typed-value dialog, and the typed ratio reaches the note and the stored chat.
TEST_F(ScreensTest, TheDisplayRatioTakesATypedValue) {
    seedRoles(R"([{"id":"r1","name":"Alice"}])");
    Json record;
    auto* dialog = new ChatRecordDialog(
        env->chat(), [&](const Json& r) { record = r; }, QStringLiteral("r1"), window.get());
    auto shown = nav->showDialog(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }));
    // The form is redrawn as it loads: only the shown widgets are the dialog's present ones.
    EnhancedSlider* slider = nullptr;
    for (auto* shownSlider : dialog->findChildren<EnhancedSlider*>(QStringLiteral("displayRatioSlider")))
        if (shownSlider->isVisible()) slider = shownSlider;
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->value(), 50.0);
    // The value label is found by its text, so this depends on the slider standing at its starting
    // 50. The pointer stays in use after the change to read the new text.
    QLabel* value = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == QStringLiteral("50%")) value = label;
    ASSERT_TRUE(value);
    QTest::mouseDClick(value, Qt::LeftButton);
    QDialog* input = nullptr;
    // The input dialog appears only after the double-click, so it is looked up again on each try
    // instead of once.
    ASSERT_TRUE(waitUntil([&] {
        input = slider->findChild<QDialog*>(QStringLiteral("enhancedSliderInput"));
        return input && input->isVisible();
    }));
    input->findChild<QLineEdit*>()->setText(QStringLiteral("72"));
    for (QPushButton* button : input->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Confirm")) QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(slider->value(), 72.0);
    EXPECT_EQ(value->text(), QStringLiteral("72%"));
    // The labels are searched afresh after the change, and by the full sentence, so a note still
    // saying 50% does not count.
    bool noted = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        noted = noted || (label->isVisible() &&
                          label->text() == QStringLiteral("With a background picture or video, the chat takes 72% "
                                                          "of the screen"));
    EXPECT_TRUE(noted);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QCoro::waitFor(std::move(shown));
    // The record keeps the ratio as the number 72, without the percent sign that the label shows.
    EXPECT_EQ(record["chat_display_ratio"], 72.0);
    delete dialog;
}

// With two roles picked the chat becomes a group, and the saved record must have memory and new
// topics off whatever the switches were set to before.
TEST_F(ScreensTest, PickingTwoRolesInGroupModeTurnsOffMemoryAndNewTopic) {
    seedRoles(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
    // Set before the dialog is made, so that the dialog already finds group chats enabled when it
    // loads.
    env->stores().preferences().saveGroupChatEnabled(true);
    Json record;
    auto* dialog = new ChatRecordDialog(
        env->chat(), [&](const Json& r) { record = r; }, std::nullopt, window.get());
    auto shown = nav->showDialog(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }));
    // The memory switch is touched while no role is picked yet, so the false expected below is
    // checked against a setting the user has worked on.
    QTest::mouseClick(dialog->findChild<QCheckBox*>(QStringLiteral("longTermMemorySwitch")), Qt::LeftButton);
    // "b" is picked before "a", the reverse of the stored order, so the title "[Group] B & A"
    // shows that names follow the order of picking.
    dialog->toggleRole(QStringLiteral("b"));
    dialog->toggleRole(QStringLiteral("a"));
    EXPECT_TRUE(dialog->isGroupMode());
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("groupModeInfo")));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QCoro::waitFor(std::move(shown));
    EXPECT_EQ(jsonText(record, "title"), QStringLiteral("[Group] B & A"));
    EXPECT_EQ(record["long_term_memory_enabled"], false);
    EXPECT_EQ(record["allow_new_topic"], false);
    // A group chat is stored with 100, while the dialog for a single role starts at 50.
    EXPECT_EQ(record["chat_display_ratio"], 100.0);
    delete dialog;
}

// First follows the link's visibility as the focus moves, then edits through the full-screen
// dialog and checks that the text comes back with a single change notice.
TEST_F(ScreensTest, TheFullscreenLinkShowsWhileFocusedAndTheEditorWritesBack) {
    QString changed;
    int changes = 0;
    auto* host = new QWidget(window.get());
    auto* column = new QVBoxLayout(host);
    auto* area = new TextareaWithFullScreen({QStringLiteral("Prompt"), QStringLiteral("hint"), 5,
                                             [&](const QString& t) {
                                                 changed = t;
                                                 ++changes;
                                             },
                                             false, false},
                                            host);
    // A second field that can take the focus, needed so that the text area can lose it.
    auto* other = new QLineEdit(host);
    auto* readOnly = new TextareaWithFullScreen({{}, {}, 5, {}, false, true}, host);
    column->addWidget(area);
    column->addWidget(other);
    column->addWidget(readOnly);
    host->show();
    // Widgets get the keyboard focus only in the active window, and the link depends on that
    // focus.
    window->activateWindow();
    EXPECT_FALSE(area->isFullscreenLinkShown());
    area->field()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return area->isFullscreenLinkShown(); }));
    other->setFocus();
    EXPECT_TRUE(area->isFullscreenLinkShown());  // hidden only after a short delay
    EXPECT_TRUE(waitUntil([&] { return !area->isFullscreenLinkShown(); }));
    readOnly->field()->setFocus();
    // The focus is confirmed first; otherwise the link could be hidden merely because the field
    // had not been reached yet.
    ASSERT_TRUE(waitUntil([&] { return readOnly->field()->hasFocus(); }));
    EXPECT_FALSE(readOnly->findChild<QLabel*>(QStringLiteral("fullscreenLink"))->isVisible());

    // Setting the text from code gives no change notice: the one notice counted at the end already
    // carries the edited text.
    area->setText(QStringLiteral("abc"));
    auto editing = area->showFullscreenDialog();
    auto* editor = waitForVisible<QPlainTextEdit>(QStringLiteral("fullscreenField"));
    ASSERT_TRUE(editor);
    // textCursor() returns a copy, so the selection has no effect until the cursor is handed back.
    // Position 1 is the anchor and moving on to 2 selects the "b" of "abc".
    QTextCursor c = editor->textCursor();
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);  // "b" selected
    editor->setTextCursor(c);
    for (auto* b : window->findChildren<QPushButton*>(QStringLiteral("quickInsert")))
        if (b->text() == QLatin1String("{{char}}")) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a{{char}}c"));
    // The insert replaces the selection and leaves the cursor behind it: 1 character before it
    // plus the 8 of "{{char}}" makes 9.
    EXPECT_EQ(editor->textCursor().position(), 9);
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("fullscreenBack")), Qt::LeftButton);
    // The text area takes over the text as the dialog's task ends, so it is read only after this.
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(area->text(), QStringLiteral("a{{char}}c"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changed, QStringLiteral("a{{char}}c"));
}

// Activity is stored as the strings "true" and "false", and a mask without the key counts as
// inactive. At most one mask is active, and editing a mask must not change which one.
TEST_F(ScreensTest, MasksKeepOneActiveAndTheEditorKeepsIdAndActiveState) {
    test::storeMasks(
        env->stores().roles(),
        Json::parse(R"([{"id":"m1","name":"One","avatar":"","desp":"123456789012345678901","isActive":"true"},
        {"id":"m2","name":"Two","desp":"12345678901234567890"}])"));
    auto* page = new MaskSettingsPage(env->stores().roles());
    nav->push(page, QLatin1String(routes::kMaskList));
    // The cut comes after 20 characters: the first description has 21 and loses its last one to
    // "...", the second has exactly 20 and is shown whole.
    EXPECT_EQ(MaskSettingsPage::shortDescription(page->masks()[0]), QStringLiteral("12345678901234567890..."));
    EXPECT_EQ(MaskSettingsPage::shortDescription(page->masks()[1]), QStringLiteral("12345678901234567890"));
    // Choosing the second mask also has to switch off the first, although the call names only the
    // new one.
    page->toggleActive(1);
    Json stored = env->stores().roles().getMaskConfigs();
    EXPECT_EQ(jsonText(stored[0], "isActive"), QStringLiteral("false"));
    EXPECT_EQ(jsonText(stored[1], "isActive"), QStringLiteral("true"));
    // Toggling the active mask switches it off, so having no active mask is allowed.
    page->toggleActive(1);
    EXPECT_EQ(jsonText(env->stores().roles().getMaskConfigs()[1], "isActive"), QStringLiteral("false"));
    // Switched on once more, so that the edit below has an active state to lose.
    page->toggleActive(1);

    // Editing mask two: its avatar is not a stored path, so a new one is needed before saving.
    picker->next = {pictureFile(QStringLiteral("me.png"), {100, 100})};
    auto editing = page->handleEditMask(1);
    auto* editor = waitForVisible<MaskConfigDialog>();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("maskSave")), Qt::LeftButton);
    EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()), QStringLiteral("Please select avatar image"));
    // Picking runs as a task of its own: it waits for the crop dialog, so it is started, the crop
    // is saved, and then it is awaited before the second try at saving.
    auto picking = editor->pickImage();
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("maskSave")), Qt::LeftButton);
    QCoro::waitFor(std::move(editing));
    // Read again, since `stored` is a copy taken before the edit.
    stored = env->stores().roles().getMaskConfigs();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "id"), QStringLiteral("m2"));
    // The editor was only given a new avatar; the id, the active state and the description have to
    // come through the save as they were.
    EXPECT_EQ(jsonText(stored[1], "isActive"), QStringLiteral("true"));
    EXPECT_TRUE(jsonText(stored[1], "avatar").startsWith(QStringLiteral("rel://avatar_")));
    EXPECT_EQ(jsonText(stored[1], "desp"), QStringLiteral("12345678901234567890"));
}

// The mask list is read when it opens; a mask a chat's settings page adds meanwhile shows in the
// list and stays when the list chooses the active mask or deletes another one.
TEST_F(ScreensTest, AMaskStoredElsewhereWhileTheListIsOpenShowsAndSurvivesItsWrites) {
    // Both masks start inactive, so the single "true" at the end can come only from the toggle
    // below.
    test::storeMasks(env->stores().roles(), Json::parse(R"([{"id":"m1","name":"One","isActive":"false"},
        {"id":"m2","name":"Two","isActive":"false"}])"));
    auto* page = new MaskSettingsPage(env->stores().roles());
    nav->push(page, QLatin1String(routes::kMaskList));
    ASSERT_EQ(page->masks().size(), 2u);
    // Written straight to the store, past the page. If the page wrote back the two masks it had
    // read at the start, this one would be lost.
    ASSERT_TRUE(env->stores().roles().putMaskConfig(Json{{"id", "m3"}, {"name", "Three"}, {"isActive", "false"}}));
    // The indexes are the page's. The new mask comes after the other two, so 0 and 1 still mean
    // "m1" and "m2", whether or not the page has already taken it in.
    page->toggleActive(0);
    auto deleting = page->handleDeleteMask(1);
    auto* confirm = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(confirm);
    confirm->field()->setText(QStringLiteral("delete"));
    QTest::mouseClick(confirm->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
    EXPECT_TRUE(QCoro::waitFor(std::move(deleting)));
    QStringList stored;
    // Id and state are joined into one string, such as "m1=true", so a single comparison covers
    // which masks are left, their order and which one is active.
    for (const Json& mask : env->stores().roles().getMaskConfigs())
        stored << jsonText(mask, "id") + QLatin1Char('=') + jsonText(mask, "isActive");
    EXPECT_EQ(stored, (QStringList{"m1=true", "m3=false"}));
    // The page's own list may follow the store a little later, so it is waited for, while the
    // store above is read directly.
    EXPECT_TRUE(waitUntil([&] {
        QStringList listed;
        for (const Json& mask : page->masks()) listed << jsonText(mask, "id");
        return listed == QStringList{"m1", "m3"};
    }));
}

}  // namespace
}  // namespace vorel::test

namespace vorel::test {
namespace {

class EnterChatTest : public RolesTest {};

// Entering a chat from a role picks among the stored chats by their last update and passes over
// groups. When the chosen chat cannot be read, the user gets a message and nothing is opened.
TEST_F(EnterChatTest, TheNewestOneToOneChatOpensAndAnUnreadableOneIsReportedNotOpened) {
    test::storeRoles(env->stores().roles(), Json::parse(R"([{"id":"r1","name":"Alice"}])"));
    // This chat and the next share the time of creation and differ in the time of the last update,
    // so only the latter can decide between them.
    rows->chats[QStringLiteral("old")] =
        Json::parse(R"({"id":"old","title":"Old","created_at":"2026-01-01T00:00:00.000",
        "updated_at":"2026-01-01T00:00:00.000","role":{"id":"r1","name":"Alice"}})");
    rows->chats[QStringLiteral("new")] =
        Json::parse(R"({"id":"new","title":"New","created_at":"2026-01-01T00:00:00.000",
        "updated_at":"2026-02-01T00:00:00.000","role":{"id":"r1","name":"Alice"}})");
    // The group was updated last of the three and contains the role, so it would win if groups
    // were not left out.
    rows->chats[QStringLiteral("group")] =
        Json::parse(R"({"id":"group","title":"G","updated_at":"2026-03-01T00:00:00.000",
        "is_group_chat":true,"roles":[{"id":"r1","name":"Alice"}]})");
    QStringList opened;
    RoleListPage::Hooks hooks;
    // Collects ids instead of opening anything, so the checks see both which chat was chosen and
    // how often one was opened.
    hooks.openChat = [&opened](const Json& record) { opened << jsonText(record, "id"); };
    auto* page = new RoleListPage(env->chat(), hooks);
    nav->push(page, QStringLiteral("/roles"));
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    const Json role = page->roles()[0];
    QCoro::waitFor(page->enterChatWithRole(role));
    EXPECT_EQ(opened, QStringList{QStringLiteral("new")});

    // From here on reading the chat record fails, while the role and its chats are the same as
    // before.
    rows->failOn = QStringLiteral("getChatRecord");
    QCoro::waitFor(page->enterChatWithRole(role));
    // The one entry is from the first call; a second would mean that the failed chat had been
    // opened all the same.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(ToastUtils::rememberedText().value_or(QString()).contains(QStringLiteral("could not be opened")));
}

}  // namespace
}  // namespace vorel::test
