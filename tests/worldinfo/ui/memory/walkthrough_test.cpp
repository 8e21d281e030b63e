// A person's way through the pages as the application wires them: a knowledge book created,
// vectorised against a loopback embeddings endpoint and selected; then, from a stored chat's
// management page, its memories edited and exported and a notebook entry added. Pictures of each
// step go to $VOREL_SHOTS when it is set.
#include "../event_pages_fixture.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_routes.h"
#include "core/ui/app_routes.h"
#include "core/ui/elided_label.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/share_sheet.h"
#include "storage/db/db_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/notebook_store.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "worldinfo/ui/knowledge_book_edit_screen.h"
#include "worldinfo/ui/knowledge_book_settings_page.h"
#include "worldinfo/ui/memory_management_page.h"
#include "worldinfo/ui/notebook_data_edit_screen.h"
#include "worldinfo/ui/notebook_management_page.h"
#include "worldinfo/ui/vectorize_progress_dialog.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>

namespace vorel::test {
namespace {

// Takes the place of the platform's share sheet, so exporting opens no system window. Sharing
// succeeds at once and the paths of the files are kept, which lets the test open what the page
// exported.
class SavingShareSheet : public ShareSheet {
public:
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString, QString) override {
        for (const File& f : files) shared << f.path;
        co_return Outcome::Success;
    }
    QCoro::Task<Outcome> shareText(QString, QString) override { co_return Outcome::Success; }
    QStringList shared;
};

class WalkthroughTest : public EventPagesTest {};

// The steps share one environment, one navigator and one window, and later steps use the widgets
// and stored rows that earlier ones left. A failed ASSERT therefore ends the whole walk instead of
// letting the next step follow a null pointer.
TEST_F(WalkthroughTest, ABookIsVectorisedAndSelectedThenAChatsMemoriesAndNotebookAreEdited) {
    LoopbackHttpServer server;
    // Answers with one vector for each input and numbers it by its place in the request. The place
    // is also the first number of the vector, so the input at index 3 gets {3, 0.5, 0.25}.
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        const QStringList inputs = jsonStringList(parseJson(r.body).value_or(Json())["input"]);
        Json data = Json::array();
        for (qsizetype i = 0; i < inputs.size(); ++i)
            data.push_back({{"index", i}, {"embedding", Json::array({double(i), 0.5, 0.25})}});
        LoopbackHttpServer::Response response =
            LoopbackHttpServer::Response::json(toStd(dumpCompact({{"data", data}})).c_str());
        response.pieces = {response.body};
        response.pauseMs = 120;  // slow enough to see the progress
        return response;
    });
    // The configuration is marked active and its base URL is the loopback server, so it has to be
    // stored before the book is vectorised. Note that "isActive" is the string "true", not a
    // boolean.
    Json config{{"id", "cfg"}, {"name", "Local"}, {"isActive", "true"}, {"apiKey", "sk-walk-1"},
                {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}, {"embeddingModel", "embed-small"}};
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({config}))));
    auto share = std::make_shared<SavingShareSheet>();
    // Registered before any page opens, so that the export finds it. The test keeps its own shared
    // pointer to read the paths afterwards.
    pluginRegistry().add<ShareSheet>(share);
    nav->setRoutes(env->routes().table());
    // A plain page at the bottom of the stack gives the later pop of the library something to
    // return to.
    nav->push(new QLabel(QStringLiteral("home")));

    // The library: create a book of 14 segments.
    auto* library = qobject_cast<KnowledgeBookSettingsPage*>(nav->pushNamed(QLatin1String(routes::kKnowledgeBooks)));
    ASSERT_TRUE(library);
    ASSERT_TRUE(waitUntil([&] { return library->isReady(); }));
    QTest::mouseClick(library->findChild<QToolButton*>(QStringLiteral("knowledgeCreate")), Qt::LeftButton);
    auto* editor = waitForVisible<KnowledgeBookEditScreen>();
    ASSERT_TRUE(editor);
    QStringList pieces;
    // Fourteen pieces, joined below by thirteen separator lines. That is more than one batch of
    // ten, which matters for catching the progress dialog halfway.
    for (int i = 1; i <= 14; ++i) pieces << QStringLiteral("The harbour's lighthouse, chapter %1.").arg(i);
    editor->findChild<QLineEdit*>(QStringLiteral("knowledgeEditTitle"))->setText(QStringLiteral("Harbor lore"));
    editor->findChild<QLineEdit*>(QStringLiteral("knowledgeEditGroup"))->setText(QStringLiteral("Coast"));
    editor->findChild<TextareaWithFullScreen*>(QStringLiteral("knowledgeEditContent"))
        ->setText(pieces.join(QStringLiteral("\n===[VOrel]===\n")));
    shoot(QStringLiteral("01_knowledge_create"));
    ASSERT_TRUE(editor->save());
    // A successful save is not the end of it: the library page behind the editor still has to list
    // the new book, so its own list is waited for.
    ASSERT_TRUE(waitUntil([&] { return library->books().size() == 1; }));
    ASSERT_TRUE(waitForLayoutShown(library));
    shoot(QStringLiteral("02_knowledge_library"));

    // Selecting a book that has no vectors yet offers to vectorise it.
    SwipeRow* row = nullptr;
    // The search may also find rows that are not on screen, so visibility decides. With a single
    // book it does not matter that the loop keeps the last match.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* r : library->findChildren<SwipeRow*>(QStringLiteral("knowledgeRow")))
            if (r->isVisible()) row = r;
        return row != nullptr;
    }));
    QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("knowledgeSelect")), Qt::LeftButton);
    ASSERT_TRUE(answerChoice(QStringLiteral("Confirm")));
    VectorizeProgressDialog* progress = nullptr;
    // Waits for a dialog that is visible and has counted something. The service sends ten texts at
    // a time, so 14 segments take two requests, and the paused responses leave time to see a count
    // above zero before the work ends.
    ASSERT_TRUE(waitUntil([&] {
        for (auto* d : window->findChildren<VectorizeProgressDialog*>())
            if (d->isVisible() && d->processed() > 0) progress = d;
        return progress != nullptr;
    }));
    shoot(QStringLiteral("03_knowledge_vectorizing"), progress);
    // The title typed as "Harbor lore" is looked up as "Harbor_lore.txt": the space has become an
    // underscore and an extension was added. Later checks must use this form.
    ASSERT_TRUE(waitUntil([&] { return library->isVectorizedShown(QStringLiteral("Harbor_lore.txt")); }));
    EXPECT_TRUE(library->selectedNames().isEmpty()) << "the first press only vectorises";
    // The row is searched for again because the list may have been rebuilt once the vectors were
    // stored, leaving the old pointer dangling. Clearing it first keeps the old value from
    // satisfying the wait.
    ASSERT_TRUE(waitUntil([&] {
        row = nullptr;
        for (auto* r : library->findChildren<SwipeRow*>(QStringLiteral("knowledgeRow")))
            if (r->isVisible()) row = r;
        return row != nullptr;
    }));
    QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("knowledgeSelect")), Qt::LeftButton);
    // The same button now selects the book, with no question to answer, because its vectors exist.
    ASSERT_TRUE(waitUntil([&] { return library->selectedNames() == QStringList{"Harbor_lore.txt"}; }));
    ASSERT_TRUE(waitForLayoutShown(library));
    shoot(QStringLiteral("04_knowledge_selected"));
    QTest::mouseClick(row->findChild<ElidedLabel*>(QStringLiteral("knowledgeName")), Qt::LeftButton);
    auto* preview = waitForVisible<QDialog>(QStringLiteral("knowledgeVectorPreview"));
    ASSERT_TRUE(preview);
    shoot(QStringLiteral("05_knowledge_vector_preview"), preview);
    // The preview is a dialog over the library, so it is closed before the page beneath it is
    // popped.
    preview->accept();
    nav->pop();

    // A stored chat, its management page, the memories.
    const QString chatId = QStringLiteral("walk-chat");
    // The same record is both stored and passed as the route's argument, so the page and the store
    // agree about the chat. Long-term memory is switched on in it.
    const Json record{{"id", toStd(chatId)}, {"title", "Harbor walk"}, {"role", {{"id", "r1"}, {"name", "Mira"}}},
                      {"long_term_memory_enabled", true}};
    QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
    QVariantMap args;
    args.insert(QLatin1String(routes::kChatRecordArgument), dumpCompact(record));
    auto* management = qobject_cast<ChatManagementPage*>(nav->pushNamed(QLatin1String(routes::kChatManagement), args));
    ASSERT_TRUE(management);
    management->tabBar()->setCurrentIndex(ChatManagementPage::Memory);
    QPushButton* manage = nullptr;
    // The assignment inside the condition is intended: each try stores what findChild returned and
    // tests it for null, so the button is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (manage = management->findChild<QPushButton*>(QStringLiteral("chatManageMemory"))); }));
    QTest::mouseClick(manage, Qt::LeftButton);
    auto* memories = waitForVisible<MemoryManagementPage>();
    ASSERT_TRUE(memories);
    // These two memories are written through the service and not through the page, which is
    // already open. The explicit load that follows brings them into its list.
    QCoro::waitFor(MemoryService().saveMemory(chatId, {QStringLiteral("Mira keeps the lighthouse key."),
                                                       QStringLiteral("The ferry leaves at dawn.")},
                                              false));
    QCoro::waitFor(memories->loadMemories());
    QTest::mouseClick(memories->findChild<QToolButton*>(QStringLiteral("memoryMenu")), Qt::LeftButton);
    QMenu* menu = visibleMenu(QStringLiteral("memoryMenuPopup"));
    ASSERT_TRUE(menu);
    shoot(QStringLiteral("06_memory_menu"), menu);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Add memory")) a->trigger();
    // Triggering an action from code does not close the popup as a click would, so it is hidden by
    // hand before the dialog is used.
    menu->hide();
    auto* dialog = waitForVisible<QDialog>(QStringLiteral("memoryTextDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<TextareaWithFullScreen*>(QStringLiteral("memoryTextArea"))
        ->setText(QStringLiteral("Mira is afraid of deep water."));
    dialog->findChild<QCheckBox*>(QStringLiteral("memoryAddTime"))->setChecked(true);
    shoot(QStringLiteral("07_memory_add"), dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("memoryTextSave")), Qt::LeftButton);
    // Two memories saved through the service and one typed in the dialog make three.
    ASSERT_TRUE(waitUntil([&] { return memories->memories().size() == 3; }));
    QTest::mouseClick(memories->findChild<QToolButton*>(QStringLiteral("memoryMenu")), Qt::LeftButton);
    // The popup is looked up afresh after the second click, since the menu from the first may no
    // longer be the one shown.
    menu = visibleMenu(QStringLiteral("memoryMenuPopup"));
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Batch select")) a->trigger();
    menu->hide();
    ASSERT_TRUE(waitUntil([&] { return memories->isMultiSelectMode(); }));
    click(memories, "memorySelectAll");
    ASSERT_TRUE(waitForLayoutShown(memories));
    shoot(QStringLiteral("08_memory_selected"));
    click(memories, "memoryExport");
    ASSERT_TRUE(waitUntil([&] { return share->shared.size() == 1; }));
    // Three memories on a line each, with no line break after the last, give two line breaks. A
    // trailing one would make it three.
    EXPECT_EQ(fileBytes(share->shared.first()).count('\n'), 2);
    // Returns to the chat's management page, which stayed alive under the memories and is used
    // again for its tools tab.
    nav->pop();

    // The notebook, from the tools tab.
    management->tabBar()->setCurrentIndex(ChatManagementPage::Tools);
    QPushButton* notebookButton = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (notebookButton = management->findChild<QPushButton*>(QStringLiteral("chatManageNotebook"))); }));
    QTest::mouseClick(notebookButton, Qt::LeftButton);
    auto* notebook = waitForVisible<NotebookManagementPage>();
    ASSERT_TRUE(notebook);
    QTest::mouseClick(notebook->findChild<QToolButton*>(QStringLiteral("notebookAdd")), Qt::LeftButton);
    auto* entry = waitForVisible<NotebookDataEditScreen>();
    ASSERT_TRUE(entry);
    entry->findChild<QLineEdit*>(QStringLiteral("notebookEditKey"))->setText(QStringLiteral("lighthouse_keeper"));
    entry->findChild<TextareaWithFullScreen*>(QStringLiteral("notebookEditValue"))
        ->setText(QStringLiteral("Mira, since the storm of the third winter"));
    shoot(QStringLiteral("09_notebook_entry"));
    ASSERT_TRUE(entry->save());
    ASSERT_TRUE(waitUntil([&] { return notebook->allData().size() == 1; }));
    // A second entry goes straight into the store under the category "scene", so the list has more
    // than one category to show. The page has to be reloaded to see it.
    QCoro::waitFor(env->stores().notebook().setKvData(chatId, QStringLiteral("scene"), QStringLiteral("harbor"),
                                                      QStringLiteral("Fog over the piers, gulls on the masts")));
    QCoro::waitFor(notebook->loadData());
    ASSERT_TRUE(waitForLayoutShown(notebook));
    shoot(QStringLiteral("10_notebook_list"));
    // No category was chosen in the editor, so "character" comes from the entry typed there and
    // "scene" from the one stored directly. "All Categories" stands first and is not a stored
    // category.
    EXPECT_EQ(notebook->categories(), (QStringList{"All Categories", "character", "scene"}));
    EXPECT_TRUE(waitUntil([&] { return !notebook->isLoading(); }));
    // Coroutines that nobody awaits may still be using the stores and pages, so they are given
    // time to end before the fixture takes those down.
    EXPECT_TRUE(waitForDetachedWork());
}

}  // namespace
}  // namespace vorel::test
