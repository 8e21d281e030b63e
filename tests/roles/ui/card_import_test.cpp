/*
 * Runs character cards through the role list and the role editor: in from files, pictures and
 * links, out again as JSON and PNG. The base fixture shows a loaded role list page; derived
 * fixtures add a loopback server, an editor on a given role, or an outside script that reads
 * exported cards. An import is a task that may stop at a question, so tests either wait for it
 * outright or hold it, answer the dialogs in order and then wait. Results are read from the toast,
 * the visible editor, the stores and the files on disk, which all belong to the test's own
 * environment.
 */
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/crop_dialog.h"
#include "core/ui/qr_scan_page.h"
#include "platform/file_selector.h"
#include "roles/png_processor.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "shell/area_wiring.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/role_store.h"
#include "support/loopback_http_server.h"
#include "support/qr_pictures.h"
#include "support/roles_fixture.h"
#include "support/store_seeds.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>

namespace vorel::test {
namespace {

// The folder is a macro that expands to a string literal, joined with the slash at compile time.
// Fixture names are taken as Latin-1, so keep them to plain characters.
QString fixture(const char* name) { return QStringLiteral(VOREL_CARD_FIXTURES "/") + QString::fromLatin1(name); }

// A file that cannot be opened gives empty bytes, the same as an empty file, so a missing file
// shows up as a failed comparison in the caller.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The role list page sits on the test's navigator, and the helpers find editors and questions by
// searching the window's children. The round trip, link and export fixtures build on this one and
// call its SetUp and TearDown.
class CardImportTest : public RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        page = static_cast<RoleListPage*>(createRoleListPage(env->chat(), {}));
        nav->push(page, QStringLiteral("/roles"));
        // An import needs the page's stored state, so no test starts before the page has finished
        // loading.
        ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    }
    void TearDown() override {
        // Editors and their background work go first, while the window and the environment they
        // use still exist.
        closeEditors();
        RolesTest::TearDown();
    }

    // No toast and an empty toast both read as an empty string. A test that needs to tell them
    // apart asks for the remembered text itself.
    QString toast() const { return ToastUtils::rememberedText().value_or(QString()); }
    QString vectorBook() const { return env->documentsPath() + QStringLiteral("/vectorBook"); }

    // Every file under the documents folder, by its path inside it.
    QStringList documents() const {
        QStringList files;
        // Hidden files count too, so a stray dot file would be noticed. The cut at size + 1 drops
        // the folder and its slash: with the folder /tmp/d, /tmp/d/vectorBook/a.txt becomes
        // vectorBook/a.txt.
        QDirIterator it(env->documentsPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next().mid(env->documentsPath().size() + 1);
        // The iterator promises no order, and two snapshots are compared as lists.
        files.sort();
        return files;
    }

    RoleConfigDialog* openEditor() {
        // A closed editor may still be a child of the window, so only a visible one counts. Null
        // means that none is open.
        for (auto* e : window->findChildren<RoleConfigDialog*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    void closeEditors() {
        // Croppers sit on top of the editors, so they are dismissed before the editors beneath
        // them. The wait lets the work they started finish before the caller goes on.
        for (auto* crop : window->findChildren<CropDialog*>()) crop->reject();
        for (auto* e : window->findChildren<RoleConfigDialog*>()) e->reject();
        EXPECT_TRUE(waitForDetachedWork());
    }
    // Cancels the avatar cropper an editor opened on an imported picture.
    void dismissCropper() {
        // Waits, since the cropper may appear only after the import has returned. If none comes
        // the helper does nothing, and the caller's next check decides.
        if (auto* crop = waitForVisible<CropDialog>()) crop->reject();
    }
    // Presses the answer of the question dialog now shown, by its label.
    void answer(const QString& label) {
        // Labels must match exactly, so they have to be in the language now set. A failure here
        // leaves only this helper: it is recorded, and the calling test goes on.
        auto* dialog = waitForVisible<ChoiceDialog>();
        ASSERT_TRUE(dialog) << "no question for " << label.toStdString();
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == label) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << label.toStdString();
    }
    // Fits only cards that ask nothing. For a card with a world book this wait would not end,
    // because the question is answered by the code after it; such tests hold the task instead.
    void importJson(const char* name) { QCoro::waitFor(page->processJsonFile(fixture(name))); }
    bool importPng(const QString& path) { return QCoro::waitFor(page->processPngFile(path)); }

    RoleListPage* page = nullptr;
};

// Each row must give its own reason and leave no trace. Roles and documents are recorded first and
// compared after the whole table has run.
TEST_F(CardImportTest, HostileCardsEndInTheirOwnToastAndChangeNothing) {
    test::storeRoles(env->stores().roles(), Json::parse(R"([{"id":"r1","name":"Keep"}])"));
    // The role went into the store behind the page's back, so the page reads its list again. The
    // later check that it still shows one role depends on this.
    QCoro::waitFor(page->initStorageService());
    QFile big(env->temporaryPath() + QStringLiteral("/big.png"));
    // Growing the file to 104,857,600 bytes gives it the size that is refused without writing any
    // content.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(100LL * 1024 * 1024));
    big.close();
    // The same bytes under the other ending, so that the JSON reader meets a file that is too
    // large as well.
    QFile::copy(big.fileName(), env->temporaryPath() + QStringLiteral("/big.json"));
    // Taken after the setup has written its files, so any difference later comes from an import.
    const QStringList before = documents();
    const Json rolesBefore = env->stores().roles().getRoleConfigs();

    const QString png = QStringLiteral("Reading the PNG file failed: ");
    const QString json = QStringLiteral("Reading the JSON file failed: ");
    // Each expected toast is the prefix of the reader that ran plus the reason, so a row also
    // shows which of the two readers handled the file.
    const struct {
        QString file;
        QString toast;
    } rows[] = {
        {fixture("not_png.png"), png + "Failed to decode PNG file"},
        {fixture("no_card.png"), png + "No role data found"},
        {fixture("chunk_length.png"), png + "Failed to decode PNG file"},
        {fixture("truncated.png"), png + "Failed to decode PNG file"},
        {fixture("bad_base64.png"), png + "No role data found"},
        {fixture("base64_array.png"), png + "No role data found"},
        {fixture("name_number.png"), png + "Card field \"name\" must be text"},
        {fixture("name_number.json"), json + "Card field \"name\" must be text"},
        {fixture("data_text.json"), json + "Card field \"data\" must be an object"},
        {env->temporaryPath() + "/big.png", png + "Card file is too large"},
        {env->temporaryPath() + "/big.json", json + "Card file is too large"},
        {fixture("deep_greetings.json"), json + "The card's JSON is nested too deeply"},
        {fixture("bomb.png"), png + "Failed to decode PNG file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        // Without this a row that shows no toast could pass on the text left by the row before it,
        // since several rows expect the same message.
        ToastUtils::clearSnackBars();
        if (row.file.endsWith(QLatin1String(".png")))
            importPng(row.file);
        else
            QCoro::waitFor(page->processJsonFile(row.file));
        EXPECT_EQ(toast(), row.toast);
        EXPECT_EQ(openEditor(), nullptr);
    }
    EXPECT_EQ(env->stores().roles().getRoleConfigs(), rolesBefore);
    // The store and the page's own list are checked apart, because a refused card could have
    // reached one without the other.
    EXPECT_EQ(page->roles().size(), 1u);
    EXPECT_EQ(documents(), before) << "nothing written, no knowledge book";

    // Both the prefix and the reason have to be translated, while the field's name stays as it is
    // written in the card.
    useLanguage("zh");
    QCoro::waitFor(page->processJsonFile(env->temporaryPath() + "/big.json"));
    EXPECT_EQ(toast(), QStringLiteral("处理JSON文件时发生错误: 角色卡文件过大"));
    QCoro::waitFor(page->processJsonFile(fixture("name_number.json")));
    EXPECT_EQ(toast(), QStringLiteral("处理JSON文件时发生错误: 角色卡字段 \"name\" 必须是文本"));
}

TEST_F(CardImportTest, JsonCardsOpenTheEditorPrefilledByVersion) {
    importJson("v1_no_description.json");
    RoleConfigDialog* editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("roleEditorTitle"))->text(), QStringLiteral("Edit role"));
    // A card that fills nothing still opens the editor; it is not treated as an error.
    EXPECT_EQ(editor->form().name, QString()) << "a flat card without description fills nothing";
    EXPECT_EQ(editor->form().personality, QString());
    closeEditors();

    importJson("v2_chinese.json");
    editor = openEditor();
    ASSERT_TRUE(editor);
    // Read before closeEditors and not used after it, since it may refer to the editor's own
    // state.
    const RoleConfig::Form& form = editor->form();
    EXPECT_EQ(form.name, QStringLiteral("林月"));
    EXPECT_EQ(form.desp, QStringLiteral("一位来自北方的剑客。"));
    EXPECT_EQ(form.firstMessage, QStringLiteral("你来了。"));
    EXPECT_EQ(form.postHistoryInstructions, QStringLiteral("简短回答"));
    EXPECT_EQ(form.creatorNotes, QStringLiteral("测试用"));
    EXPECT_EQ(editor->alternateGreetings(), (QStringList{"Hello, traveller.", QStringLiteral("你好，旅人。")}));
    // Only a card that is itself a picture sets the imported image, and this one came from a JSON
    // file.
    EXPECT_FALSE(form.importedImage.has_value());
    closeEditors();

    importJson("v2_bom.json");
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("Bom Bob")) << "a byte-order mark is no error";
    EXPECT_TRUE(env->stores().roles().getRoleConfigs().empty()) << "nothing stored before Save";
}

TEST_F(CardImportTest, AJsonCardWithoutAPictureIsSavedAtOnceWithTheApplicationsPicture) {
    importJson("v2_chinese.json");
    RoleConfigDialog* editor = openEditor();
    ASSERT_TRUE(editor);
    // The editor has an avatar although the card brought none. The next two checks make sure it is
    // a real file that decodes as a picture.
    ASSERT_TRUE(editor->form().avatarFile.has_value());
    EXPECT_TRUE(QFileInfo(*editor->form().avatarFile).isFile());
    EXPECT_FALSE(QImage(*editor->form().avatarFile).isNull());
    // Cleared just before the click, so the toast checked below can only come from saving.
    ToastUtils::clearSnackBars();
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env->stores().roles().getRoleConfigs().size() == 1; }));
    EXPECT_NE(toast(), QStringLiteral("Please select avatar image"));
    const Json role = env->stores().roles().getRoleConfigs()[0];
    EXPECT_TRUE(jsonText(role, "avatar").startsWith(QStringLiteral("rel://avatar_"))) << role.dump();
    EXPECT_FALSE(role.contains("background"));
}

TEST_F(CardImportTest, APngCardBringsItsPictureAndIsSavedUnderANewIdAskingTheSecondTime) {
    // The fake picker hands out this path when the page asks for a file, in place of a file
    // dialog.
    picker->next = {fixture("v2_chara.png")};
    QCoro::waitFor(page->handleImport());
    RoleConfigDialog* editor = waitForVisible<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->form().importedImage.value_or(QString()), fixture("v2_chara.png"));
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop) << "the avatar is cut from the card's picture";
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    // Saving the crop sets two pictures, the avatar and the background. Pressing Save before both
    // are there could store the role without one of them.
    ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile && editor->form().backgroundFile; }));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env->stores().roles().getRoleConfigs().size() == 1; }));
    const Json role = env->stores().roles().getRoleConfigs()[0];
    EXPECT_EQ(jsonText(role, "name"), QStringLiteral("林月"));
    EXPECT_EQ(jsonText(role, "alternate_greetings"), QStringLiteral("Hello, traveller.|||你好，旅人。"));
    EXPECT_EQ(jsonText(role, "id").size(), 36);
    // The path of the picked picture belongs to the form alone; stored, it would tie the role to a
    // file outside the application's folders.
    EXPECT_FALSE(role.contains("imported_image"));

    // The same card again: the user is asked first; Cancel ends it without an editor.
    ASSERT_TRUE(waitUntil([&] { return !openEditor(); }));
    // Held, not awaited: the import cannot go on until the question below is answered.
    auto again = page->processPngFile(fixture("v2_chara.png"));
    auto* question = waitForVisible<QMessageBox>(QStringLiteral("roleExistsDialog"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Role 林月 already exists, do you want to overwrite it?"));
    question->reject();
    // Declining is a normal end of the import, so the task finishes with true and not with a
    // failure.
    EXPECT_TRUE(QCoro::waitFor(std::move(again)));
    EXPECT_EQ(openEditor(), nullptr);
}

TEST_F(CardImportTest, AVersion3CardUnderCharaCarriesTheNoteAndCcv3WinsWithout) {
    importPng(fixture("v3_under_chara.png"));
    dismissCropper();
    ASSERT_TRUE(openEditor());
    // The note is added after the card's own text with a blank line between, so "by me" stays in
    // front.
    EXPECT_EQ(openEditor()->form().creatorNotes,
              QStringLiteral("by me\n\nNote: This is a Character Card V3 role card, but currently loaded as a V2 "
                             "format. Please use an application that supports V3 format to get full functionality."));
    closeEditors();
    // Both files must give the version 3 name and no note, so the choice cannot depend on which
    // card comes first in the picture.
    for (const char* file : {"v2_then_v3.png", "v3_then_v2.png"}) {
        SCOPED_TRACE(file);
        importPng(fixture(file));
        dismissCropper();
        ASSERT_TRUE(openEditor());
        EXPECT_EQ(openEditor()->form().name, QStringLiteral("Three"));
        EXPECT_EQ(openEditor()->form().creatorNotes, QString());
        closeEditors();
    }
    // A card can also arrive in a picture's Exif data, and it opens the editor in the same way.
    importPng(fixture("exif_card.png"));
    dismissCropper();
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("Exif Eve"));
}

TEST_F(CardImportTest, AWorldBookBecomesAKnowledgeBookByteForByte) {
    // Held while the two dialogs are answered; waiting here would block before the first answer.
    auto importing = page->processJsonFile(fixture("mira_book.json"));
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("World book found"));
    answer(QStringLiteral("Import"));
    // The question and the notice are both ChoiceDialogs, so waiting for the type alone could
    // return the first one as it closes. The title tells them apart.
    ASSERT_TRUE(waitUntil([&] {
        auto* done = window->findChild<ChoiceDialog*>();
        return done && done->isVisible() && done->windowTitle() == QStringLiteral("Imported");
    }));
    EXPECT_EQ(openEditor(), nullptr) << "the editor waits for the book";
    answer(QStringLiteral("Confirm"));
    QCoro::waitFor(std::move(importing));
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("Mira"));
    closeEditors();

    QStringList books = QDir(vectorBook()).entryList(QDir::Files);
    ASSERT_EQ(books, QStringList{"Castle Lore.txt"}) << "listed under the book's own name";
    // The whole file is compared: a line with the heading and keys, the text, a blank line, the
    // separator and another blank line. Both castle and moat stay in the heading, joined by "|".
    EXPECT_EQ(readAll(vectorBook() + '/' + books[0]),
              QByteArray("About castle|moat\nMira guards the castle by the moat.\n\n===[VOrel]===\n\n"));
    const Json meta = QCoro::waitFor(env->stores().knowledgeBooks().getKnowledgeBooksWithMeta());
    ASSERT_EQ(meta.size(), 1u);
    // An imported book belongs to no group until the user puts it in one.
    EXPECT_EQ(jsonText(meta[0], "group"), QString());
    EXPECT_TRUE(QDir(env->temporaryPath()).entryList({QStringLiteral("world_book_*")}, QDir::Dirs).isEmpty())
        << "the temporary folder is gone";

    useLanguage("zh");
    // The same book again under another language. Its name is now taken, so it must get a file of
    // its own.
    auto chinese = page->processJsonFile(fixture("mira_book.json"));
    answer(QStringLiteral("导入"));
    answer(QStringLiteral("确定"));
    QCoro::waitFor(std::move(chinese));
    closeEditors();
    books = QDir(vectorBook()).entryList(QDir::Files, QDir::Name);
    // Sorted by name, the numbered file comes first because a space sorts before a dot.
    ASSERT_EQ(books, (QStringList{"Castle Lore (2).txt", "Castle Lore.txt"})) << "the first book stays as it was";
    const QByteArray zh = readAll(vectorBook() + QStringLiteral("/Castle Lore (2).txt"));
    // Only the heading word follows the language. The keys and the text are the card's own and
    // stay as written.
    EXPECT_EQ(zh,
              QStringLiteral("关于 castle|moat\nMira guards the castle by the moat.\n\n===[VOrel]===\n\n").toUtf8());
}

TEST_F(CardImportTest, DecliningOrAnEmptyBookStillOpensTheEditorWithoutAFile) {
    auto declined = page->processJsonFile(fixture("mira_book.json"));
    // Cancel refuses the book, not the card, so the import still runs to its end.
    answer(QStringLiteral("Cancel"));
    QCoro::waitFor(std::move(declined));
    ASSERT_TRUE(openEditor()) << "Cancel still opens the editor";
    closeEditors();

    auto empty = page->processJsonFile(fixture("empty_book.json"));
    answer(QStringLiteral("Import"));
    // Only one answer is needed: with no entries there is nothing to confirm, and a toast takes
    // the place of the notice.
    QCoro::waitFor(std::move(empty));
    EXPECT_EQ(toast(), QStringLiteral("World book has no entries"));
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("Empty"));
    EXPECT_TRUE(QDir(vectorBook()).entryList(QDir::Files).isEmpty());
}

TEST_F(CardImportTest, NamesWithPathSeparatorsStayInsideTheirFolders) {
    auto importing = page->processJsonFile(fixture("unsafe_names.json"));
    answer(QStringLiteral("Import"));
    answer(QStringLiteral("Confirm"));
    QCoro::waitFor(std::move(importing));
    RoleConfigDialog* editor = openEditor();
    ASSERT_TRUE(editor);
    // The separators become "_"; the book is no hidden file either.
    const QStringList books = QDir(vectorBook()).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed as well, so a name with a leading dot would appear here as a second
    // spelling and fail.
    EXPECT_EQ(books, QStringList{"a_b.txt"});
    EXPECT_EQ(QCoro::waitFor(env->stores().knowledgeBooks().getKnowledgeBooks()), books);
    // A separator left in the name could have put the book higher up, so the folder above is
    // searched too.
    EXPECT_TRUE(QDir(env->root()).entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty());

    // That role's exports land in the Downloads folder under a safe name too.
    QCoro::waitFor(editor->exportAsJson());
    // Hidden is needed because the expected name starts with a dot, which Unix treats as hidden; a
    // plain listing would miss it.
    const QStringList exported =
        QDir(env->downloadsPath()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(exported.size(), 1);
    // Dots may stay in the name once the slashes are gone, since "../../x" can climb folders and
    // ".._.._x" cannot.
    EXPECT_TRUE(exported[0].startsWith(QStringLiteral(".._.._x_"))) << exported[0].toStdString();
}

// The card another program wrote (tests/roles/data) comes in through the role list with its world
// book, is saved, and goes out again; the same program reads the exported cards back.
class CardRoundTripTest : public CardImportTest {
protected:
    void TearDown() override {
        // The task in editing ends only when its editor closes, so the editors are closed first.
        // Waiting for it in the other order would block.
        closeEditors();
        if (editing) QCoro::waitFor(std::move(*editing));
        CardImportTest::TearDown();
    }
    // The exports in the Downloads folder that `before` did not hold.
    QStringList newExports(const QStringList& before) const {
        // Export names are chosen by the application, so new files are found as the difference
        // between two listings.
        QStringList added;
        for (const QString& f : QDir(env->downloadsPath()).entryList(QDir::Files))
            if (!before.contains(f)) added << env->downloadsPath() + QLatin1Char('/') + f;
        return added;
    }
    QStringList exports() const { return QDir(env->downloadsPath()).entryList(QDir::Files); }
    // The peer's own reader, comparing an exported card with the card it wrote.
    std::pair<int, QString> peerCompares(const QString& exported) const {
        // The script gets the original card and the exported one. Exit code 0 means that they
        // agree, and its output, errors included, explains a difference.
        QProcess reader;
        reader.start(QStringLiteral(VOREL_PYTHON3), {QStringLiteral(VOREL_CARD_FIXTURE_SCRIPT),
                                                     QStringLiteral("compare"), fixture("peer_card.json"), exported});
        EXPECT_TRUE(reader.waitForFinished(20000));
        return {reader.exitCode(), QString::fromUtf8(reader.readAllStandardOutput() + reader.readAllStandardError())};
    }
    // Exports the card from the open editor and reads it back. The editor member must be set
    // first; if no new file appears the check fails and a null value is returned.
    Json exportedJsonCard() {
        const QStringList before = exports();
        QCoro::waitFor(editor->exportAsJson());
        const QStringList added = newExports(before);
        EXPECT_EQ(added.size(), 1);
        return added.isEmpty() ? Json() : Json::parse(readAll(added[0]).toStdString());
    }
    // Empty until the test opens the stored role. The task has to outlive the test body, because
    // the editor stays open up to TearDown.
    std::optional<QCoro::Task<void>> editing;
    RoleConfigDialog* editor = nullptr;
};

TEST_F(CardRoundTripTest, ACardThatPassesThroughLosesNothingAPeerPutInIt) {
    const Json peer = Json::parse(readAll(fixture("peer_card.json")).toStdString());
    // Taken from the peer's file, so the expected text follows the fixture and no copy of it has
    // to be kept here.
    const QString greeting = toQ(peer["data"]["alternate_greetings"][0].get<std::string>());
    picker->next = {fixture("peer_card.png")};
    // The order below is fixed by the import: the book question, the notice, the cropper, and only
    // then the end of the task.
    auto importing = page->handleImport();
    answer(QStringLiteral("Import"));
    answer(QStringLiteral("Confirm"));
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    QCoro::waitFor(std::move(importing));
    RoleConfigDialog* imported = openEditor();
    ASSERT_TRUE(imported);
    ASSERT_TRUE(waitUntil([&] { return imported->form().avatarFile && imported->form().backgroundFile; }));
    EXPECT_EQ(imported->alternateGreetings(), QStringList{greeting})
        << "one greeting of three lines stays one, with the spaces it ends in";
    QTest::mouseClick(imported->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env->stores().roles().getRoleConfigs().size() == 1; }));
    // The first editor has to be gone before the role is opened again, or the wait for a visible
    // editor could return the old one.
    ASSERT_TRUE(waitUntil([&] { return !openEditor(); }));
    const Json role = env->stores().roles().getRoleConfigs()[0];
    // Greetings are stored as one joined text. Splitting it again must give the single greeting
    // back, its line breaks included.
    EXPECT_EQ(RoleConfig::splitGreetings(jsonText(role, "alternate_greetings")), QStringList{greeting});

    // Opened again from the list and exported both ways, the peer reads back every field it wrote.
    editing = page->handleEditRole(jsonText(role, "id"));
    // The task itself is not awaited here, since it runs for as long as this editor is open.
    editor = waitForVisible<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->alternateGreetings(), QStringList{greeting});
    const QStringList before = exports();
    QCoro::waitFor(editor->exportAsJson());
    QCoro::waitFor(editor->exportAsPng());
    const QStringList exported = newExports(before);
    // One JSON file and one PNG file, both counted against the listing taken just before the
    // exports.
    ASSERT_EQ(exported.size(), 2);
    for (const QString& file : exported) {
        SCOPED_TRACE(file.toStdString());
        const auto [code, differences] = peerCompares(file);
        EXPECT_EQ(code, 0) << differences.toStdString();
    }

    // The card's book follows the knowledge book made of it: an entry changed there changes in the
    // card, keeping the fields the peer gave it; a segment added there is a new entry; an entry that
    // was never written (not enabled) and one left alone come back as they came.
    KnowledgeBookStore& books = env->stores().knowledgeBooks();
    const QString text = QCoro::waitFor(books.readKnowledgeBookContent(QStringLiteral("Wren's Atlas.txt")));
    // Checked before the edit: if the phrase were missing, the replacement would change nothing
    // and the later failure would be hard to read.
    ASSERT_TRUE(text.contains(QStringLiteral("Ink from oak galls."))) << text.toStdString();
    // The copy is edited because text is const. The added segment closes with the same separator
    // line as the others, which marks where an entry ends.
    QCoro::waitFor(books.updateKnowledgeBookContent(
        QStringLiteral("Wren's Atlas.txt"),
        QString(text).replace(QStringLiteral("oak galls"), QStringLiteral("walnut husks")) +
            QStringLiteral("About harbour\nThe harbour freezes in winter.\n\n===[VOrel]===\n\n")));
    const Json& peerEntries = peer["data"]["character_book"]["entries"];
    // Three entries from the peer and the added segment make four, in that order.
    Json book = exportedJsonCard()["data"]["character_book"];
    ASSERT_EQ(book["entries"].size(), 4u) << book.dump();
    EXPECT_EQ(book["entries"][0], peerEntries[0]);
    EXPECT_EQ(book["entries"][1], peerEntries[1]);
    // Starts as a copy of the peer's entry with only the content replaced, so a field lost or
    // altered in the export shows up as a difference.
    Json changed = peerEntries[2];
    changed["content"] = "Ink from walnut husks.\nIt fades slowly.";
    EXPECT_EQ(book["entries"][2], changed);
    // The key comes from the segment's first line: "About harbour" without the heading word leaves
    // harbour.
    EXPECT_EQ(book["entries"][3]["keys"], Json::array({"harbour"}));
    EXPECT_EQ(book["entries"][3]["content"], "The harbour freezes in winter.");
    EXPECT_EQ(book["entries"][3]["enabled"], true);
    // The entries were checked one by one above. Without them the comparison covers only what
    // belongs to the book as a whole.
    book.erase("entries");
    Json peerBook = peer["data"]["character_book"];
    peerBook.erase("entries");
    EXPECT_EQ(book, peerBook) << "the book's own fields stay";

    // Once the knowledge book is deleted, the card carries the book as it came.
    QCoro::waitFor(books.deleteKnowledgeBook(QStringLiteral("Wren's Atlas.txt")));
    EXPECT_EQ(exportedJsonCard()["data"]["character_book"], peer["data"]["character_book"]);
}

// A loopback server stands in for the hosts that card links point to. Each path gives one kind of
// answer: a card, a picture without one, plain text, a redirect, a body that is too large,
// silence, or 404 for the rest.
class CardLinkTest : public CardImportTest {
protected:
    void SetUp() override {
        CardImportTest::SetUp();
        server.setHandler([this](const LoopbackHttpServer::Request& request) {
            const QString path = request.path();
            if (path == QLatin1String("/card.png"))
                return LoopbackHttpServer::Response::text(readAll(fixture("v2_chara.png")), 200, "image/png");
            if (path == QLatin1String("/plain.png"))
                return LoopbackHttpServer::Response::text(readAll(fixture("no_card.png")), 200, "image/png");
            if (path == QLatin1String("/card.json"))
                return LoopbackHttpServer::Response::text(readAll(fixture("v2_chinese.json")), 200,
                                                          "application/json; charset=utf-8");
            if (path == QLatin1String("/text")) return LoopbackHttpServer::Response::text("hello", 200, "text/plain");
            // The first address is plain http and only the redirect names a file, so the scheme
            // has to be checked again after the first request.
            if (path == QLatin1String("/to-file")) {
                LoopbackHttpServer::Response r = LoopbackHttpServer::Response::text("", 302);
                r.headers.append(qMakePair(QByteArray("Location"), QByteArray("file:///etc/passwd")));
                return r;
            }
            // 65,536 bytes, twice the 32,768 that the failure test allows.
            if (path == QLatin1String("/big"))
                return LoopbackHttpServer::Response::text(QByteArray(64 * 1024, 'x'), 200, "image/png");
            // Never answers, so only the caller's time limit can end the request.
            if (path == QLatin1String("/silent")) {
                LoopbackHttpServer::Response r;
                r.hang = true;
                return r;
            }
            return LoopbackHttpServer::Response::text("missing", 404);
        });
    }
    // Downloaded card pictures are kept under this name pattern. An empty list means that a failed
    // link left nothing behind.
    QStringList imported() const {
        return QDir(env->documentsPath()).entryList({QStringLiteral("imported_*.png")}, QDir::Files);
    }
    LoopbackHttpServer server;
};

TEST_F(CardLinkTest, PngAndJsonLinksOpenThePrefilledEditor) {
    QCoro::waitFor(page->processUrlResource(server.url(QStringLiteral("/card.png"))));
    dismissCropper();
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("林月"));
    ASSERT_EQ(imported().size(), 1) << "the downloaded picture is kept for the role";
    // The form points to the kept copy, since the link itself may no longer answer when the role
    // is saved.
    EXPECT_EQ(openEditor()->form().importedImage.value_or(QString()),
              env->documentsPath() + QLatin1Char('/') + imported()[0]);
    closeEditors();

    QCoro::waitFor(page->processUrlResource(server.url(QStringLiteral("/card.json"))));
    ASSERT_TRUE(waitUntil([&] { return openEditor() != nullptr; }));
    EXPECT_EQ(openEditor()->form().firstMessage, QStringLiteral("你来了。"));
    closeEditors();

    // A picture without a card is not left behind.
    QCoro::waitFor(page->processUrlResource(server.url(QStringLiteral("/plain.png"))));
    EXPECT_EQ(toast(), QStringLiteral("Reading the PNG file failed: No role data found"));
    // Still one: the picture from the first link remains and the one without a card is gone.
    EXPECT_EQ(imported().size(), 1);
}

TEST_F(CardLinkTest, EveryOtherAnswerEndsInItsOwnMessage) {
    CardLinkLimits limits;
    limits.maxBytes = 32 * 1024;
    // Only the silent server meets a short limit: the others answer, however busy the machine.
    CardLinkLimits quick = limits;
    quick.timeoutMs = 400;
    // The first five rows reach the server and fail in different ways; the last two are refused
    // for their scheme. The size message gives the limit in megabytes: 32,768 / 1,048,576 is
    // 0.03125, shown as 0.0313.
    const struct {
        QString url;
        QString failure;
    } rows[] = {
        {server.url("/text"), "Unsupported file type: text/plain"},
        {server.url("/nothing"), "Cannot get data from URL: 404"},
        {server.url("/to-file"), "only http and https addresses can be fetched"},
        {server.url("/big"), "the answer is larger than 0.0313 MB"},
        {server.url("/silent"), "no answer in time"},
        {"file:///etc/passwd", "Only http and https links can be imported"},
        {"javascript:alert(1)", "Only http and https links can be imported"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        const bool silent = row.url.endsWith(QStringLiteral("/silent"));
        EXPECT_EQ(failureOf(page->processUrlResource(row.url, silent ? quick : limits)), row.failure);
        EXPECT_EQ(openEditor(), nullptr);
    }
    // One request for each server row. The redirect adds none, because its target is refused
    // before anything is fetched.
    EXPECT_EQ(server.requests().size(), 5) << "the other schemes never reach the network";
    EXPECT_TRUE(imported().isEmpty());
    useLanguage("zh");
    EXPECT_EQ(failureOf(page->processUrlResource(QStringLiteral("ftp://x/y"), quick)),
              QStringLiteral("仅支持导入 http/https 链接"));
}

TEST_F(CardLinkTest, TheHomeScreenHandsALinkToTheLivePageAndItsFailuresReachTheErrorHandler) {
    QStringList errors;
    // The handler writes to a local list by reference, so it is taken off again at the end of the
    // test, before that list goes away.
    ErrorFunnel::setHandler([&errors](const QString& error, const QString&) { errors << error; });
    const HomeTabs tabs = homeTabs(env->context());
    // The home screen's link has to reach a page that is on show, so the page is made by the same
    // tabs object that later gets the link.
    nav->push(tabs.createPage(HomeTabs::Roles), QStringLiteral("/home_roles"));
    // Returns nothing to wait for, so a failure can only be seen through the error handler.
    tabs.importRole(server.url(QStringLiteral("/text")));
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{"Unsupported file type: text/plain"});
    tabs.importRole(server.url(QStringLiteral("/card.json")));
    ASSERT_TRUE(waitUntil([&] { return openEditor() != nullptr; }));
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("林月"));
    ErrorFunnel::setHandler({});
}

// The add menu's "Scan QR" opens the scan page: leaving it fetches nothing; a pasted picture of a
// card link's code imports that card as the camera's link would.
TEST_F(CardLinkTest, ScanQrFromTheAddMenuImportsTheCardOfAPicturedLink) {
    // The steps are used twice. An ASSERT inside leaves only this function, and the check for the
    // scan page after it then stops the test.
    auto chooseScan = [&] {
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
        auto* scan = waitForVisible<QPushButton>(QStringLiteral("addRoleScanQr"));
        ASSERT_TRUE(scan);
        QTest::mouseClick(scan, Qt::LeftButton);
    };
    chooseScan();
    QRScanPage* scanPage = scanPageOn(nav);
    ASSERT_TRUE(scanPage);
    EXPECT_EQ(nav->routeNames(), (QStringList{"/roles", QString::fromLatin1(QRScanPage::kRoute)}))
        << "the menu closed first";
    ToastUtils::clearSnackBars();
    QTest::mouseClick(scanPage->findChild<QToolButton*>(QStringLiteral("qrScanBack")), Qt::LeftButton);
    // Waits until the role list is back, then until background work is done, so that a late toast
    // or download would still be caught by the checks below.
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == page; }));
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_FALSE(ToastUtils::rememberedText().has_value()) << "no toast";
    EXPECT_TRUE(server.requests().isEmpty()) << "no download";

    chooseScan();
    ASSERT_TRUE(pasteQrCode(nav, server.url(QStringLiteral("/card.json"))));
    ASSERT_TRUE(waitUntil([&] { return openEditor() != nullptr; }));
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("林月"));
    // The count starts from zero because the first visit to the scan page fetched nothing, so this
    // single request is the pasted link's.
    EXPECT_EQ(server.requests().size(), 1);
}

// Builds its own editor directly on a role, without going through the list, so a test can choose
// the pictures and fields that an export works from.
class CardExportTest : public CardImportTest {
protected:
    void TearDown() override {
        m_editor.reset();  // before the window it sits on
        CardImportTest::TearDown();
    }
    // An editor on a role with these pictures, shown as the role list shows it.
    RoleConfigDialog* editorOn(const QString& name, const QString& background, const QString& avatar,
                               Json fields = Json::object()) {
        // The caller's fields are merged last and so win over the defaults. An empty path leaves
        // the picture out altogether, which the tests for missing pictures need.
        Json role = Json::object();
        role["id"] = "r1";
        role["name"] = toStd(name);
        role["desp"] = "描述";
        role["alternate_greetings"] = "one|||二";
        if (!background.isEmpty()) role["background"] = toStd(QStringLiteral("file://") + background);
        if (!avatar.isEmpty()) role["avatar"] = toStd(QStringLiteral("file://") + avatar);
        role.update(fields);
        // The new editor replaces the one before, so a pointer from an earlier call must not be
        // used after this.
        m_editor = std::make_unique<RoleConfigDialog>(
            env->stores(), role, [](const Json&) {}, window.get());
        m_editor->show();
        return m_editor.get();
    }
    // The new name may carry another ending than the content has, which is how a test gets a PNG
    // called .webp or .gif.
    QString copyFixture(const char* name, const QString& as) {
        const QString target = env->temporaryPath() + QLatin1Char('/') + as;
        // QFile::copy refuses to overwrite, so a file left by an earlier call has to go first.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(fixture(name), target));
        return target;
    }
    // A JPEG picture whose name says PNG.
    QString jpegNamedPng() {
        const QString jpeg = pictureFile(QStringLiteral("photo.jpg"), {20, 20});
        const QString named = env->temporaryPath() + QStringLiteral("/photo.png");
        EXPECT_TRUE(QFile::rename(jpeg, named));
        return named;
    }
    std::unique_ptr<RoleConfigDialog> m_editor;
};

TEST_F(CardExportTest, APngCardRoundTripsThroughAStrictCheckerAndAnOutsideReader) {
    // The space and the slash in the name both have to become "_" in the file name checked below.
    RoleConfigDialog* editor =
        editorOn(QStringLiteral("林月 the/blade"), copyFixture("export_source.png", "bg.png"), {});
    QCoro::waitFor(editor->exportAsJson());
    QCoro::waitFor(editor->exportAsPng());
    const QStringList json = QDir(env->downloadsPath()).entryList({QStringLiteral("*.json")}, QDir::Files);
    const QStringList png = QDir(env->downloadsPath()).entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(json.size(), 1);
    ASSERT_EQ(png.size(), 1);
    EXPECT_TRUE(png[0].startsWith(QStringLiteral("林月_the_blade_"))) << png[0].toStdString();
    const QString pngPath = env->downloadsPath() + QLatin1Char('/') + png[0];
    // The message names the whole path, so the file is found without a file browser.
    EXPECT_EQ(toast(), QStringLiteral("PNG role card exported successfully: ") + pngPath);

    const QString pngfix = QStandardPaths::findExecutable(QStringLiteral("pngfix"));
    ASSERT_FALSE(pngfix.isEmpty()) << "pngfix (libpng-tools) is installed by the bootstrap";
    QProcess check;
    // An independent PNG checker looks at the whole file, so a wrong length or checksum in an
    // added chunk would not pass unnoticed.
    check.start(pngfix, {pngPath});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();

    // The outside reader finds the version 2 card under "chara", and a version 3 card with the
    // same fields under "ccv3".
    auto extract = [&](const char* keyword) {
        QProcess reader;
        reader.start(QStringLiteral(VOREL_PYTHON3), {QStringLiteral(VOREL_CARD_FIXTURE_SCRIPT),
                                                     QStringLiteral("extract"), pngPath, QLatin1String(keyword)});
        EXPECT_TRUE(reader.waitForFinished(10000));
        EXPECT_EQ(reader.exitCode(), 0) << keyword;
        return reader.readAllStandardOutput();
    };
    const QByteArray jsonCard = readAll(env->downloadsPath() + QLatin1Char('/') + json[0]);
    // Byte for byte: the text under "chara" is exactly what the JSON export wrote, not just an
    // equal value.
    EXPECT_EQ(extract("chara"), jsonCard);
    const Json v2 = Json::parse(jsonCard.toStdString());
    const Json v3 = Json::parse(extract("ccv3").toStdString());
    EXPECT_EQ(v3["spec"], "chara_card_v3");
    EXPECT_EQ(v3["spec_version"], "3.0");
    // Goes through the version 2 fields only, so the version 3 card may hold more but must not
    // lack or change one of these.
    for (const auto& [key, value] : v2["data"].items()) EXPECT_EQ(v3["data"][key], value) << key;

    const QByteArray bytes = readAll(pngPath);
    // Counting catches both a missing card and a second one added beside a card that was already
    // in the picture.
    EXPECT_EQ(bytes.count("tEXtccv3"), 1);
    // The length is given because the text ends in a zero byte, which would otherwise end the
    // string: nine letters and the zero make 10. The zero closes the keyword, so longer keywords
    // that begin the same way are not counted.
    EXPECT_EQ(bytes.count(QByteArray("tEXtchara\0", 10)), 1);
    EXPECT_TRUE(bytes.contains("tEXtChara")) << "another keyword stays";
    EXPECT_TRUE(bytes.contains("zTXtchara")) << "compressed text stays";
    EXPECT_FALSE(bytes.contains("chara-ext-asset_:"));

    // Imported back, the fields are the same.
    const RoleConfig::Form exported = editor->form();
    // Removes the exporting editor, so openEditor can only find the one the import opens. The old
    // pointer is not used after this line.
    m_editor.reset();
    importPng(pngPath);
    dismissCropper();
    RoleConfigDialog* back = openEditor();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->form().name, exported.name);
    EXPECT_EQ(back->form().desp, exported.desp);
    EXPECT_EQ(back->alternateGreetings(), (QStringList{"one", QStringLiteral("二")}));
}

TEST_F(CardExportTest, PicturesThatCannotCarryACardEndInTheirMessageAndWriteNothing) {
    const QString failed = QStringLiteral("Failed to export PNG role card: ");
    // The pictures are all prepared while the table is built. Endings and contents are mixed on
    // purpose: a PNG named .webp is refused by its ending, while a JPEG named .png gets further
    // and fails when the card is embedded.
    const struct {
        QString background;
        QString toast;
    } rows[] = {
        {QString(), failed + "Please select a background or an avatar first"},
        {copyFixture("v2_chara.png", "bg.webp"), failed + "Unsupported image format, please select PNG or JPG file"},
        {jpegNamedPng(), failed + "Failed to embed JSON in PNG: Invalid PNG file"},
        {copyFixture("no_iend.png", "open.png"), failed + "Failed to embed JSON in PNG: Invalid PNG file"},
        {copyFixture("not_png.png", "text.jpg"), failed + "Cannot decode image file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.background.toStdString());
        // No avatar is given, so the export cannot fall back on another picture and each row shows
        // the failure of its background.
        QCoro::waitFor(editorOn(QStringLiteral("R"), row.background, {})->exportAsPng());
        EXPECT_EQ(toast(), row.toast);
    }
    EXPECT_TRUE(QDir(env->downloadsPath()).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());
}

// A card too large for a PNG the import reads back (its text past the import's limits) is not
// written as one: the message points to the JSON export, which writes it and reads back.
TEST_F(CardExportTest, ACardTooLargeToImportAgainIsNotWrittenAsAPng) {
    // Lines of a long description, as a card with a whole novel of lore carries.
    const std::string line = std::string(99, 'x') + "\n";
    std::string lore;
    lore.reserve(24 * 1024 * 1024);
    while (lore.size() < 24u * 1024 * 1024) lore += line;
    RoleConfigDialog* editor =
        editorOn(QStringLiteral("Big"), copyFixture("export_source.png", "bg.png"), {}, Json{{"scenario", lore}});
    QCoro::waitFor(editor->exportAsPng());
    EXPECT_EQ(toast(), QStringLiteral("Failed to export PNG role card: The role card is too large to be imported "
                                      "again from a PNG. Use \"Export Role as JSON\" instead."));
    EXPECT_TRUE(QDir(env->downloadsPath()).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());

    QCoro::waitFor(editor->exportAsJson());
    const QStringList json = QDir(env->downloadsPath()).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(json.size(), 1);
    const QByteArray card = readAll(env->downloadsPath() + QLatin1Char('/') + json[0]);
    // The exported file must be larger than 24 MiB, which shows that the long text was written out
    // and not cut.
    EXPECT_GT(card.size(), 24 * 1024 * 1024);
}

TEST_F(CardExportTest, WithoutABackgroundTheAvatarCarriesTheCard) {
    // A JPEG this time: the export has to turn it into a PNG before a card can be put in.
    const QString avatar = pictureFile(QStringLiteral("face.jpg"), {40, 40});
    QCoro::waitFor(editorOn(QStringLiteral("Ava"), {}, avatar)->exportAsPng());
    const QStringList png = QDir(env->downloadsPath()).entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(png.size(), 1) << toast().toStdString();
    const QByteArray bytes = readAll(env->downloadsPath() + QLatin1Char('/') + png[0]);
    EXPECT_EQ(QImage::fromData(bytes).size(), QSize(40, 40)) << "the avatar's picture";
    // Reads the file with the importer's own reader, which ties the export to what an import will
    // accept.
    const auto card = PngProcessor::extractJsonFromPng(bytes);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(jsonText((*card)["data"], "name"), QStringLiteral("Ava"));
}

// The desktop's save dialog, answering with a path the test chose.
class FakeFileSelector : public FileSelector {
public:
    // The two dialogs that an export does not need answer as if the user had cancelled.
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggested, QStringList filters, QString) override {
        // The suggestion is recorded before the answer is given, so a cancelled save still shows
        // that the dialog was opened and under which name.
        suggestions << suggested;
        lastFilters = filters;
        std::optional<QString> chosen = answer;
        co_return chosen;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory(QString, QString) override { co_return std::nullopt; }
    // Unset means that the user cancels; a path means that the user saves there.
    std::optional<QString> answer;
    QStringList suggestions;
    QStringList lastFilters;
};

TEST_F(CardExportTest, TheAvatarCardGoesWhereTheUserSavesItUnderASafeSuggestedName) {
    auto selector = std::make_shared<FakeFileSelector>();
    pluginRegistry().add<FileSelector>(selector);
    // Neither a background nor an avatar: the export must stop before the save dialog, which the
    // empty list of suggestions shows.
    RoleConfigDialog* editor = editorOn(QStringLiteral("A b/c"), {}, {});
    QCoro::waitFor(editor->exportAvatarAsPng());
    EXPECT_EQ(toast(), QStringLiteral("Please select avatar image first"));
    EXPECT_TRUE(selector->suggestions.isEmpty());

    editor = editorOn(QStringLiteral("A b/c"), {}, pictureFile(QStringLiteral("face.jpg"), {40, 40}));
    QCoro::waitFor(editor->exportAvatarAsPng());
    // The dialog was opened once and, with no answer set, returned nothing.
    ASSERT_EQ(selector->suggestions.size(), 1) << "cancelled: nothing written";
    EXPECT_TRUE(selector->suggestions[0].startsWith(QStringLiteral("A_b_c_avatar_")));
    EXPECT_EQ(selector->lastFilters, QStringList{"PNG (*.png)"});

    selector->answer = env->temporaryPath() + QStringLiteral("/mine.png");
    QCoro::waitFor(editor->exportAvatarAsPng());
    EXPECT_EQ(toast(), QStringLiteral("Avatar role card exported successfully: ") + *selector->answer);
    const auto card = PngProcessor::extractJsonFromPng(readAll(*selector->answer));
    ASSERT_TRUE(card.has_value());
    // Only the suggested file name is cleaned; the card inside keeps the role's name with its
    // slash.
    EXPECT_EQ(jsonText((*card)["data"], "name"), QStringLiteral("A b/c"));

    // The content is a PNG, but the ending decides: a picture named .gif is refused.
    editor = editorOn(QStringLiteral("A"), {}, copyFixture("v2_chara.png", "face.gif"));
    QCoro::waitFor(editor->exportAvatarAsPng());
    EXPECT_EQ(toast(), QStringLiteral("Failed to export avatar role card: Unsupported avatar image format: gif"));
}

// A screenshot for a person to look at, under $VOREL_E2E_SHOTS (when set): the whole screen on a
// real display (dialogs are windows of their own), else the window.
void shoot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("VOREL_E2E_SHOTS");
    // Ordinary runs leave here, so the calls along the test cost next to nothing.
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    // A picture taken before the window is on screen could come out empty or half drawn.
    waitForShown(window);
    const bool display = QGuiApplication::platformName() == QLatin1String("xcb");
    // Window 0 stands for the whole screen on X11, which includes dialogs that are windows of
    // their own. Elsewhere the widget draws itself, so separate dialogs are not in the picture.
    const QPixmap shot = display ? QGuiApplication::primaryScreen()->grabWindow(0) : window->grab();
    shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

using CardPersonTest = CardLinkTest;

// A person's path: from the add menu they import a PNG card that carries a world book, take the
// book as a knowledge book, cut the avatar and save the role; then a card link arrives from the
// home screen and opens the editor on that card.
TEST_F(CardPersonTest, APngCardWithAWorldBookAndACardLinkBecomeRoles) {
    // The theme matters only to the pictures, so it is applied only when they are taken.
    if (!qEnvironmentVariableIsEmpty("VOREL_E2E_SHOTS")) AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    picker->next = {fixture("mira_book.png")};
    shoot(window.get(), QStringLiteral("01_roles"));
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
    auto* import = waitForVisible<QPushButton>(QStringLiteral("addRoleImport"));
    ASSERT_TRUE(import);
    shoot(window.get(), QStringLiteral("02_add_menu"));
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_TRUE(waitForVisible<ChoiceDialog>());
    shoot(window.get(), QStringLiteral("03_world_book_question"));
    answer(QStringLiteral("Import"));
    // The same type of dialog serves for the question and the notice, so the title shows that the
    // import has moved on before the picture is taken.
    ASSERT_TRUE(waitUntil([&] {
        auto* done = window->findChild<ChoiceDialog*>();
        return done && done->isVisible() && done->windowTitle() == QStringLiteral("Imported");
    }));
    shoot(window.get(), QStringLiteral("04_world_book_imported"));
    answer(QStringLiteral("Confirm"));
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    shoot(window.get(), QStringLiteral("05_crop_avatar"));
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    RoleConfigDialog* editor = openEditor();
    ASSERT_TRUE(editor);
    // The form is filled only once the crop has been processed, and Save needs that avatar.
    ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile.has_value(); }));
    shoot(window.get(), QStringLiteral("06_editor_prefilled"));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env->stores().roles().getRoleConfigs().size() == 1; }));
    EXPECT_EQ(jsonText(env->stores().roles().getRoleConfigs()[0], "name"), QStringLiteral("Mira"));
    EXPECT_EQ(QCoro::waitFor(env->stores().knowledgeBooks().getKnowledgeBooks()).size(), 1);
    // With the saved role's editor gone, the next editor to appear must be the one that the link
    // opens.
    ASSERT_TRUE(waitUntil([&] { return !openEditor(); }));
    shoot(window.get(), QStringLiteral("07_role_saved"));

    // Not awaited, as with a link that arrives while the application runs; the editor's appearance
    // is the sign that it has finished.
    page->importFromUrl(server.url(QStringLiteral("/card.json")));
    ASSERT_TRUE(waitUntil([&] { return openEditor() != nullptr; }));
    EXPECT_EQ(openEditor()->form().name, QStringLiteral("林月"));
    shoot(window.get(), QStringLiteral("08_link_editor"));
    closeEditors();

    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
    auto* scan = waitForVisible<QPushButton>(QStringLiteral("addRoleScanQr"));
    ASSERT_TRUE(scan);
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QRScanPage*>(nav->currentPage()) != nullptr; }));
    shoot(window.get(), QStringLiteral("09_qr_notice"));
    // Leaves the scan page, so the role list is on top again when the fixture takes everything
    // down.
    nav->pop();
}

}  // namespace
}  // namespace vorel::test
