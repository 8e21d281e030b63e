// The operations of the knowledge-book library on one book: the editor and the application of its
// changes (renames carried into roles and event books), the two previews and vectorising.
#include "ai/api_config.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/plain_text.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/role_store.h"
#include "worldinfo/knowledge_book_references.h"
#include "worldinfo/ui/knowledge_book_edit_screen.h"
#include "worldinfo/ui/knowledge_book_settings_page.h"
#include "worldinfo/ui/vectorize_progress_dialog.h"
#include "worldinfo/vectorization_service.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace vorel {

namespace {

// A segment in the vector preview is cut to these limits: 50 UTF-16 units of its text and the
// first three numbers of its vector. They affect the display only, never what is stored.
constexpr int kBookPreviewChars = 50;
constexpr size_t kBookPreviewNumbers = 3;

// Also serves as the title of the question in offerRevectorize, which is why the paths that end in
// that question show no separate toast.
QString bookSaveSuccessText() { return pickText("保存成功", "Saved"); }

// The first non-empty of the configuration's fields, else "".
QString bookFirstSet(const Json& config, std::initializer_list<const char*> keys) {
    // The order of the keys is their priority. For {"embeddingApiUrl", "apiBaseUrl"} the second is
    // read only when the first yields an empty text.
    for (const char* key : keys) {
        const QString value = jsonText(config, key);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// A read-only text in a scrolling dialog with one Close button; lives until closed.
QCoro::Task<void> bookShowReadOnly(QPointer<QWidget> context, QString title, QString text, QString name) {
    if (!context) co_return;
    AppNavigator* nav = AppNavigator::of(context);
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<QDialog> dialog = new QDialog(DialogRunner::host(context));
    dialog->setObjectName(name);
    dialog->resize(460, 560);
    auto* column = new QVBoxLayout(dialog.data());
    auto* heading = plainLabel(title, dialog.data());
    heading->setObjectName(QStringLiteral("previewTitle"));
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    // A plain-text widget shows the content literally, so markup inside a book is not rendered.
    auto* body = new QPlainTextEdit(text, dialog.data());
    body->setObjectName(QStringLiteral("previewBody"));
    body->setReadOnly(true);
    // The stretch factor gives the body the spare height; the heading and the button row keep
    // their own size.
    column->addWidget(body, 1);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close = new QPushButton(pickText("关闭", "Close"), dialog.data());
    close->setObjectName(QStringLiteral("previewClose"));
    row->addWidget(close);
    column->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    co_await DialogRunner::run(dialog.data(), nav);
    // The wait may have ended because the window took the dialog down with it, so the pointer is
    // tested before the deletion is scheduled.
    if (dialog) dialog->deleteLater();
}

}  // namespace

// Builds a shortened copy and leaves `head` untouched. It does not limit the number of segments
// itself; previewVectorContent does that by asking the store for kPreviewSegments of them.
QString KnowledgeBookSettingsPage::vectorPreviewText(const Json& head) {
    Json shown = Json::array();
    for (const Json& chunk : head) {
        Json item = Json::object();
        QString content = jsonText(chunk, "content");
        // A text of 60 units becomes its first 50 plus "...", while one of exactly 50 is shown
        // whole and without the mark.
        if (content.size() > kBookPreviewChars) content = content.left(kBookPreviewChars) + QStringLiteral("...");
        item["content"] = toStd(content);
        const Json* vector = jsonMember(chunk, "embeddings");
        Json numbers = Json::array();
        // A segment whose "embeddings" is missing or is not an array shows an empty array instead
        // of failing.
        if (vector && vector->is_array()) {
            for (size_t i = 0; i < vector->size() && i < kBookPreviewNumbers; ++i) numbers.push_back((*vector)[i]);
            // The mark is a string element after the numbers: a vector of 1024 numbers shows as
            // three numbers and "...", one of three numbers shows without it.
            if (vector->size() > kBookPreviewNumbers) numbers.push_back("...");
        }
        item["embeddings"] = std::move(numbers);
        shown.push_back(std::move(item));
    }
    // The replace handler turns invalid UTF-8 into replacement characters; with the default
    // handler dump would throw on such text.
    return toQ(shown.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Pushes the editor screen and waits until it hands back a result. The result is a map from which
// editBook reads "title", "group" and "content"; nullopt means there is nothing to save.
QCoro::Task<std::optional<QVariantMap>> KnowledgeBookSettingsPage::runEditor(QString screenTitle, QString titleLabel,
                                                                             QString titleHint, QString contentLabel,
                                                                             QString title, QString group,
                                                                             QString content) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return std::nullopt;
    auto* screen = new KnowledgeBookEditScreen(
        {std::move(screenTitle), std::move(titleLabel), std::move(titleHint), std::move(contentLabel), std::move(title),
         std::move(group), std::move(content)});
    screen->setObjectName(QStringLiteral("knowledgeEditScreen"));
    auto pushing = nav->pushForResult(screen);
    const QVariant result = co_await std::move(pushing);
    // Leaving the screen without a map as result counts as cancelling, whatever else came back.
    if (result.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    co_return result.toMap();
}

// Loads the text, the vector mark and the group, runs the editor on them, then picks one of four
// ways to save, depending on whether the text and the name changed. Text decides what happens to
// the vectors: they can move to a new name, but they do not survive a new text.
QCoro::Task<void> KnowledgeBookSettingsPage::editBook(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    QString oldText;
    bool vectorized = false;
    QString oldGroup;
    std::exception_ptr failure;
    try {
        auto reading = m_store.readKnowledgeBookContent(name);
        oldText = co_await std::move(reading);
        auto checking = m_store.isVectorized(name);
        vectorized = co_await std::move(checking);
        auto listing = m_store.getKnowledgeBooksWithMeta();
        const Json entries = co_await std::move(listing);
        // The group stays empty when no entry carries this name.
        for (const Json& entry : entries)
            if (jsonText(entry, "fileName") == name) oldGroup = jsonText(entry, "group");
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure, so a load that fails after the page was closed is not reported.
    if (!self) co_return;
    if (failure) {
        ToastUtils::showError(pickText("编辑失败: ", "Editing failed: ") + errorText(failure));
        co_return;
    }
    auto editing = runEditor(pickText("编辑知识库", "Edit Knowledge Book"), pickText("标题（文件名）", "Title (File Name)"),
                             pickText("例如：我的知识库.txt", "For example: My Knowledge Book.txt"),
                             pickText("内容", "Content"), name, oldGroup, oldText);
    const std::optional<QVariantMap> result = co_await std::move(editing);
    if (!self || !result) co_return;
    const QString newText = result->value(QStringLiteral("content")).toString();
    const QString newGroup = result->value(QStringLiteral("group")).toString();
    // The typed title is turned into a book name before it is compared, so a title that maps to
    // the old name does not count as a rename.
    const QString newName = KnowledgeBookReferences::bookNameFor(result->value(QStringLiteral("title")).toString());
    // The comparisons are made against what was read before the editor opened, not against the
    // store's present state.
    const bool textChanged = newText != oldText;
    const bool nameChanged = newName != name;
    const bool groupChanged = newGroup != oldGroup;
    // Only a rename can collide with another book; saving under the same name must not ask about
    // overwriting itself.
    const bool targetListed = nameChanged && isListed(newName);
    if (targetListed) {
        auto asking = ask(pickText("文件已存在", "File already exists"),
                          pickText("文件 ", "File ") + newName +
                              pickText(" 已存在，是否覆盖？", " already exists, do you want to overwrite it?"),
                          pickText("覆盖", "Overwrite"), true);
        const bool overwrite = co_await std::move(asking);
        // Declining the overwrite ends the edit here, before anything has been written.
        if (!self || !overwrite) co_return;
    }
    if (!textChanged && !nameChanged && !groupChanged) {
        ToastUtils::showInfo(bookSaveSuccessText());
        co_return;
    }
    // Taken before the first write: the selection shown follows the store's notices, so it may
    // change once the old name is deleted.
    const bool wasSelected = m_selectedNames.contains(name);
    // A local reference to the store stays usable across the waits below even when the page is
    // closed during the save.
    KnowledgeBookStore& store = m_store;
    bool offerVectorize = false;
    try {
        // Only the group changed: the metadata is updated, and the file and its vectors are left
        // alone.
        if (!textChanged && !nameChanged) {
            store.updateKnowledgeBookMeta(name, newGroup);
            ToastUtils::showInfo(bookSaveSuccessText());
        } else if (!textChanged) {
            // A rename: the text is the same, so its vectors move along with it. A side file of a
            // replaced book under the new name describes another text and goes.
            if (targetListed && !vectorized) co_await store.deleteVectorizedContent(newName);
            co_await storeBookFile(newName, newText, newGroup);
            if (vectorized) co_await store.renameVectorizedFile(name, newName);
            // The old book goes last. If writing the new file or moving the vectors throws,
            // control jumps to the catch block and the old text is still stored under its old
            // name.
            co_await store.deleteKnowledgeBook(name, true);
            // The selection and the references are updated through the page's members, so each
            // step first checks that the page still exists.
            if (wasSelected && self) co_await selectRenamed(newName);
            if (self) co_await syncRenameBookInRoles(name, newName);
            if (self) co_await syncRenameBookInEventBooks(name, newName);
            ToastUtils::showInfo(bookSaveSuccessText());
        } else if (!nameChanged) {
            co_await store.updateKnowledgeBookContent(name, newText);
            if (groupChanged) store.updateKnowledgeBookMeta(name, newGroup);
            if (vectorized) {
                // The side file describes the previous text, so it is removed first and the user
                // is offered a new run afterwards.
                co_await store.deleteVectorizedContent(name);
                offerVectorize = true;
            } else {
                ToastUtils::showInfo(bookSaveSuccessText());
            }
        } else {
            co_await store.deleteKnowledgeBook(name);
            // The overwritten book may have had vectors; left in place, they would pass for
            // vectors of the text written next.
            if (targetListed) co_await store.deleteVectorizedContent(newName);
            co_await storeBookFile(newName, newText, newGroup);
            if (wasSelected && self) co_await selectRenamed(newName);
            if (self) co_await syncRenameBookInRoles(name, newName);
            if (self) co_await syncRenameBookInEventBooks(name, newName);
            if (vectorized)
                offerVectorize = true;
            else
                ToastUtils::showInfo(bookSaveSuccessText());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the page, unlike after loading: a failed save is reported even when the page
    // is closed, because the toast needs no page.
    if (failure) {
        ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(failure));
        co_return;
    }
    if (!self) co_return;
    // Started without waiting, so the edit is finished while the question is still open. After a
    // rename the book exists only under the new name, so that name is passed on.
    if (offerVectorize) fireAndForget(offerRevectorize(nameChanged ? newName : name));
}

// Brings the selection over to the new name of a book that was selected under its old one, and
// then takes the store's resulting list as the page's own.
QCoro::Task<void> KnowledgeBookSettingsPage::selectRenamed(QString newName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto reading = m_store.getSelectedKnowledgeBooks();
    QStringList selected = co_await std::move(reading);
    // The store offers a toggle, so the name must be checked first. If A and B are both selected
    // and A is renamed over B, B is already in the list and a toggle would deselect it.
    if (!selected.contains(newName)) {
        auto toggling = m_store.toggleKnowledgeBookSelection(newName);
        selected = co_await std::move(toggling);
    }
    if (self) m_selectedNames = selected;
}

// Asks after a save that dropped the vectors. Since the side file is gone by then, vectorizeBook
// does not ask about re-vectorising again, though its size question still applies.
QCoro::Task<void> KnowledgeBookSettingsPage::offerRevectorize(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), bookSaveSuccessText(),
                                    pickText("由于文件内容已更改，需要重新向量化才能使用。",
                                             "The file content has been changed, please re-vectorize to use it."),
                                    {{pickText("稍后", "Later")}, {pickText("立即向量化", "Vectorize now")}});
    const int answer = co_await std::move(asking);
    // The answer is the position of the choice: 0 is "Later" and 1 is "Vectorize now". Any other
    // value starts nothing.
    if (self && answer == 1) co_await vectorizeBook(name);
}

QCoro::Task<void> KnowledgeBookSettingsPage::syncRenameBookInRoles(QString oldName, QString newName) {
    m_roles.editRoleConfigs(
        [&oldName, &newName](Json& roles) { return KnowledgeBookReferences::renameBook(roles, oldName, newName); });
    // There is no wait in this function; the co_return makes it a coroutine, so editBook can await
    // it just like its event-book counterpart.
    co_return;
}

// Works in two passes per book: the rename is first tried on the list that was read, to find the
// books concerned, and then applied to the stored book through editEventBook. Changes to the list
// that was read are never written back.
QCoro::Task<void> KnowledgeBookSettingsPage::syncRenameBookInEventBooks(QString oldName, QString newName) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    EventBookStore& eventBooks = m_eventBooks;
    auto reading = eventBooks.getEventBooks();
    Json books = co_await std::move(reading);
    bool any = false;
    for (Json& book : books) {
        // A book that does not name the old book is skipped without a write.
        if (!KnowledgeBookReferences::renameInEventBook(book, oldName, newName)) continue;
        // Renamed in the book as stored now: an event written since the list was read stays.
        const QString id = jsonText(book, "id");
        const bool written = eventBooks.editEventBook(id, [&oldName, &newName](Json& stored) {
            return KnowledgeBookReferences::renameInEventBook(stored, oldName, newName);
        });
        // Ends the loop at the first book that cannot be written. editBook catches this and
        // reports a failed save; event books renamed earlier in the loop stay renamed.
        if (!written) throw std::runtime_error(toStd(pickText("事件书写入失败: ", "The event book was not written: ") + id));
        any = true;
    }
    if (any && self) ToastUtils::showInfo(bookSaveSuccessText());
}

QCoro::Task<void> KnowledgeBookSettingsPage::previewBookContent(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    QString text;
    std::exception_ptr failure;
    try {
        auto reading = m_store.readKnowledgeBookContent(name);
        text = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the page check, so a read error is shown even when the page was closed during
    // the read.
    if (failure) {
        ToastUtils::showError(pickText("读取文件内容失败: ", "Failed to read file content: ") + errorText(failure));
        co_return;
    }
    if (!self) co_return;
    // The dialog gets its own copy of the text and only a weak pointer to the page, so this
    // function can end while the dialog is open.
    fireAndForget(bookShowReadOnly(QPointer<QWidget>(this), pickText("文件内容预览 - ", "File content preview - ") + name,
                               text, QStringLiteral("knowledgeTextPreview")));
}

QCoro::Task<void> KnowledgeBookSettingsPage::previewVectorContent(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto checking = m_store.isVectorized(name);
    if (!co_await std::move(checking)) {
        ToastUtils::showWarning(pickText("该文件尚未向量化，是否立即开始向量化？",
                                         "The file has not been vectorized, do you want to start vectorization now?"));
        co_return;
    }
    KnowledgeBookStore::VectorHead shown;
    std::exception_ptr failure;
    try {
        // Read, decoded and let go off this thread: a side file of thousands of vectors does not
        // stall the window.
        auto reading = m_store.readVectorizedHead(name, kPreviewSegments);
        shown = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(pickText("读取向量内容失败：", "Failed to read vector content: ") + errorText(failure));
        co_return;
    }
    if (!self) co_return;
    // The total belongs to the whole side file, not to the preview: for a book of 250 segments the
    // title says 250 while the body shows the first 10.
    const QString count = QString::number(shown.total);
    const QString title = isChineseLocale()
                              ? QStringLiteral("向量内容预览 - ") + name + QStringLiteral(" (共") + count + QStringLiteral("段)")
                              : QStringLiteral("Vector content preview - ") + name + QStringLiteral(" (total ") + count +
                                    QStringLiteral(" segments)");
    fireAndForget(bookShowReadOnly(QPointer<QWidget>(this), title, vectorPreviewText(shown.head),
                               QStringLiteral("knowledgeVectorPreview")));
}

// Runs in three stages: questions and reading, which stop when the page is closed; the embedding
// and the write, which do not; and the report, which again needs the page. A failure before the
// write leaves the stored vectors alone.
QCoro::Task<void> KnowledgeBookSettingsPage::vectorizeBook(QString name) {
    const QString failedPrefix = pickText("向量化失败: ", "Vectorizing failed: ");
    if (!m_hasEmbedding) {
        ToastUtils::showWarning(
            pickText("请先在API设置中配置Embedding模型", "Please configure embedding model in API settings"));
        co_return;
    }
    QPointer<KnowledgeBookSettingsPage> self(this);
    // What the run needs once it has started: it goes on, and writes, after the page is closed.
    KnowledgeBookStore* store = &m_store;
    // A copy, not a reference: the member disappears with the page, and a run keeps one
    // configuration from start to end.
    const Json config = m_activeConfig;

    auto sizing = store->getFileSize(name);
    const qint64 size = co_await std::move(sizing);
    if (!self) co_return;
    // Exactly 10240 bytes pass without a question. A file of 15360 bytes is over the limit and is
    // announced as 15.00 KB.
    if (size > kLargeBookBytes) {
        auto asking = ask(pickText("文件较大", "File too large"),
                          pickText("该文件大小为 ", "The file size is ") + QString::number(double(size) / 1024, 'f', 2) +
                              pickText(" KB，向量化可能需要较长时间。建议将文件拆分为多个小文件。是否继续？",
                                       " KB, vectorization may take a long time. Do you want to continue?"),
                          pickText("继续", "Continue"));
        // The answer is awaited first and the page tested second, because the page may be closed
        // while the question is open. The same order is used for the re-vectorise question below.
        if (!co_await std::move(asking) || !self) co_return;
    }
    QString text;
    QStringList chunks;
    std::exception_ptr failure;
    try {
        auto checking = store->isVectorized(name);
        if (co_await std::move(checking)) {
            // Asking is done through the page, so it must still exist after the wait for the
            // vector mark.
            if (!self) co_return;
            auto asking = ask(pickText("文件已向量化", "File already vectorized"),
                              pickText("该文件已经向量化，是否重新向量化？",
                                       "The file has already been vectorized, do you want to re-vectorize it?"),
                              pickText("重新向量化", "Re-vectorize"));
            if (!co_await std::move(asking) || !self) co_return;
        }
        auto reading = store->readKnowledgeBookContent(name);
        text = co_await std::move(reading);
        // Splitting happens inside the try block, so an error here is reported in the same way as
        // a failed read.
        chunks = VectorizationService::splitTextIntoChunks(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(failedPrefix + errorText(failure));
        co_return;
    }
    if (!self) co_return;
    // Used for the dialog and the closing message only; the segments themselves were already made
    // by splitTextIntoChunks.
    const bool separatorMode = text.contains(QLatin1String(VectorizationService::kSeparator));
    const int total = int(chunks.size());

    QPointer<VectorizeProgressDialog> dialog = new VectorizeProgressDialog(total, separatorMode, DialogRunner::host(this));
    // The dialog runs alongside the embedding rather than before it; waiting here would hold back
    // the requests until the dialog was closed.
    fireAndForget(DialogRunner::run(dialog.data(), AppNavigator::of(this)));
    // A counter rather than a flag: with two books in progress, isVectorizing stays true until the
    // second one ends too.
    ++m_running;
    // Progress of this process's runs reaches the dialog for as long as it lives, shown yet or not:
    // a batch that ends before the dialog appears still counts.
    QObject::connect(&VectorizationService::progressStream(), &VectorizationProgress::progress, dialog.data(),
                     [dialog](int received) {
                         if (dialog) dialog->setProcessed(received);
                     });
    try {
        // From here to the save only locals and parameters are used, no members, since the page
        // may be destroyed during either wait.
        const VectorizationService service(ApiConfig::purposeKey(config, "embeddingApiUrl", "embeddingApiKey"),
                                           bookFirstSet(config, {"embeddingApiUrl", "apiBaseUrl"}),
                                           jsonText(config, "embeddingModel"));
        auto embedding = service.getEmbeddings(chunks);
        const std::vector<EmbeddingVector> vectors = co_await std::move(embedding);
        // Text and vector are paired by index below, so each segment needs one. With 12 segments
        // and 11 vectors the run fails before anything is saved, instead of reading past the end;
        // surplus vectors would be ignored.
        if (vectors.size() < size_t(chunks.size()))
            throw std::runtime_error(toStd(pickText("返回的向量少于分段", "Fewer vectors than segments came back")));
        Json list = Json::array();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            Json chunk = Json::object();
            chunk["content"] = toStd(chunks[i]);
            chunk["embeddings"] = vectors[size_t(i)];
            list.push_back(std::move(chunk));
        }
        // One atomic write after the last batch: until here the earlier side file is untouched.
        auto saving = store->saveVectorizedContent(name, std::move(list));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the page is tested, so the dialog is closed after a success, after a failure and
    // after the page has gone. It may also have been destroyed with its window already.
    if (dialog) {
        dialog->finish();
        dialog->deleteLater();
    }
    if (!self) co_return;
    // Balances the increment for success and failure alike. When the page is gone the counter went
    // with it, so the return above skips nothing.
    --m_running;
    if (failure) {
        ToastUtils::showError(failedPrefix + errorText(failure));
        co_return;
    }
    const QString method =
        separatorMode ? pickText("使用自定义分隔符(===[VOrel]===)分段，每段最大3000字符",
                                 "Use custom separator (===[VOrel]===) for segmentation, each segment is up to 3000 characters")
                      : pickText("按自然语言分段，每段约500字符",
                                 "Use natural language segmentation, each segment is approximately 500 characters");
    ToastUtils::showInfo(pickText("向量化完成，", "Vectorizing finished: ") + method +
                         pickText("分段，共", " segmentation, total ") + QString::number(total) +
                         pickText("段", " segments"));
}

}  // namespace vorel
