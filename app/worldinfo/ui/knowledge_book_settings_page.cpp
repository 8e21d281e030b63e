// The library itself: listing, groups, the book selection, adding, creating and deleting books.
// Editing, the previews and vectorising are in knowledge_book_settings_page_edit.cpp.
#include "worldinfo/ui/knowledge_book_settings_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/group_selector.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_row.h"
#include "platform/file_picker.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/role_store.h"
#include "worldinfo/knowledge_book_references.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// How long, in milliseconds, the mouse must stay down on a row before the press counts as long.
constexpr int kLibraryLongPressMs = 500;
// How far the mouse may drift during a long press, as the sum of the horizontal and vertical
// distance. A move of 4 across and 4 down gives 8 and still holds; 5 across and 4 down gives 9 and
// cancels the press.
constexpr int kLibraryLongPressSlop = 8;

QString librarySelectedCountText(qsizetype count) {
    return pickText("已选择 ", "Selected ") + QString::number(count) + pickText(" 项", " items");
}

// The group dialog after a file was chosen: the trimmed group, "" for Skip, nullopt when closed.
QCoro::Task<std::optional<QString>> libraryAskGroup(QWidget* context) {
    // The navigator and the host window are looked up before the dialog opens. After the wait the
    // context widget is not touched again, so it may be gone by then.
    AppNavigator* nav = AppNavigator::of(context);
    // Parented to the window, which may go away while the dialog is open: held weakly.
    QPointer<QDialog> dialog = new QDialog(DialogRunner::host(context));
    dialog->setObjectName(QStringLiteral("knowledgeGroupDialog"));
    dialog->setMinimumWidth(340);
    auto* column = new QVBoxLayout(dialog.data());
    auto* title = new QLabel(pickText("指定分组（可选）", "Specify Group (Optional)"), dialog.data());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    QLineEdit* field = EventBookUi::labelledField(column, pickText("分组", "Group"),
                                                  pickText("请输入分组名称", "Please enter group name"), QString(),
                                                  "knowledgeGroupField", dialog.data());
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* skip = new QPushButton(pickText("跳过", "Skip"), dialog.data());
    skip->setObjectName(QStringLiteral("knowledgeGroupSkip"));
    auto* confirm = new QPushButton(pickText("确定", "Confirm"), dialog.data());
    confirm->setObjectName(QStringLiteral("knowledgeGroupConfirm"));
    row->addWidget(skip);
    row->addWidget(confirm);
    column->addLayout(row);
    QDialog* raw = dialog.data();
    // Must differ from the codes QDialog uses itself, 0 for rejected and 1 for accepted, or Skip
    // could not be told from closing or confirming.
    constexpr int kSkipped = 2;
    QObject::connect(skip, &QPushButton::clicked, raw, [raw] { raw->done(kSkipped); });
    QObject::connect(confirm, &QPushButton::clicked, raw, &QDialog::accept);
    const int code = co_await DialogRunner::run(raw, nav);
    // The dialog went away with its window, and its line edit with it, so the field must not be
    // read. The caller sees the same answer as for a closed dialog.
    if (!dialog) co_return std::nullopt;
    std::optional<QString> result;
    // A closed dialog matches neither code and leaves the result empty. Confirming "  lore " gives
    // "lore", while confirming a blank field gives the same empty group as Skip.
    if (code == kSkipped) result = QString();
    if (code == QDialog::Accepted) result = field->text().trimmed();
    // Scheduled only after the field has been read, since the field is a child of the dialog.
    dialog->deleteLater();
    co_return result;
}

}  // namespace

// Builds the fixed frame of the page once: title bar, slot for the group selector, stacked body
// and bottom bar. What changes later goes through rebuild(). The order at the end matters: the
// group state is set, the first rebuild() reads it, the store signals are connected, and the first
// read starts last.
KnowledgeBookSettingsPage::KnowledgeBookSettingsPage(AppStores& stores, QWidget* parent)
    : QWidget(parent), m_store(stores.knowledgeBooks()), m_roles(stores.roles()), m_eventBooks(stores.eventBooks()),
      m_apiConfigs(stores.apiConfigs()), m_library(this, libraryRules()) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageTitleBar(pickText("知识库设置", "Knowledge Book Settings"), "knowledgeBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    m_back = bar->leaveButton();
    m_closeSelect = PageTitleBar::iconButton(bar, "knowledgeCloseSelect", PaintedIcon::close,
                                             pickText("退出多选", "Exit multi-select"));
    // Sits beside the back button because it takes that button's place in selection mode;
    // rebuildBars() shows one of the two at a time.
    bar->row()->insertWidget(1, m_closeSelect);
    m_multiButton =
        bar->addIconButton("knowledgeMultiSelect", PaintedIcon::checklist, pickText("多选模式", "Multi Select Mode"));
    m_uploadButton = bar->addIconButton("knowledgeUpload", PaintedIcon::fileUpload, pickText("选择文件", "Select File"));
    m_addButton =
        bar->addIconButton("knowledgeCreate", PaintedIcon::plus, pickText("创建知识库", "Create Knowledge Book"));
    column->addWidget(bar);

    m_selectorSlot = new QVBoxLayout();
    m_selectorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_selectorSlot);

    // The order in which pages are added is the index rebuild() switches by: 0 is the busy sign, 1
    // the empty notice, 2 the list of rows. A page inserted between them means changing the
    // numbers there too.
    m_body = new QStackedWidget(this);
    m_body->addWidget(EventBookUi::busyIndicator(m_body));
    auto* empty = new QLabel(pickText("暂无知识库文件", "No knowledge book files"), m_body);
    empty->setObjectName(QStringLiteral("knowledgeEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(empty);
    m_body->addWidget(EventBookUi::rowList(QStringLiteral("knowledgeList"), m_body, &m_rows));
    column->addWidget(m_body, 1);

    const EventBookUi::SelectionBar selection = EventBookUi::selectionBar(QStringLiteral("knowledge"), this);
    m_bottomBar = selection.bar;
    m_countLabel = selection.count;
    column->addWidget(m_bottomBar);

    // One timer serves all rows, as one press is followed at a time. eventFilter() starts and
    // stops it and records which book it is for.
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLibraryLongPressMs);

    connect(m_closeSelect, &QToolButton::clicked, this, [this] { toggleSelectionMode(); });
    connect(m_multiButton, &QToolButton::clicked, this, [this] { toggleSelectionMode(); });
    connect(m_uploadButton, &QToolButton::clicked, this, [this] { fireAndForget(pickAndAddBook()); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(createNewBook()); });
    connect(selection.remove, &QPushButton::clicked, this, [this] { fireAndForget(deleteSelectedBooks()); });
    // Fires when a press was neither released nor moved too far in time. In selection mode a long
    // press opens nothing, so it cannot get in the way of marking rows.
    connect(m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        if (!m_selectionMode && !m_pressedBook.isEmpty()) fireAndForget(previewBookContent(m_pressedBook));
    });

    // rebuild() hands both values to the group selector, so they need a value before the first
    // call, even though no book has been read yet.
    m_groupNames = {allGroupsWord()};
    m_currentGroup = allGroupsWord();
    rebuild();
    // Whoever wrote a book, its side file or the selection, the page shows it as stored.
    connect(&m_store, &KnowledgeBookStore::knowledgeBookChanged, this,
            [this](const QString& name, StoreChanges kinds) { m_library.note(name, kinds); });
    // A side file that came or went changes its book's mark, never the book.
    connect(&m_store, &KnowledgeBookStore::vectorsChanged, this, [this](const QString& name) { m_library.note(name); });
    // The selection has a signal of its own because it is kept in m_selectedNames, apart from the
    // rows that m_library follows.
    connect(&m_store, &KnowledgeBookStore::selectionChanged, this, &KnowledgeBookSettingsPage::followSelection);
    // The task runs straight away up to its first suspension, so the widgets, the group state and
    // the connections must already be in place.
    fireAndForget(initStorageService());
}

KnowledgeBookSettingsPage::~KnowledgeBookSettingsPage() = default;

// The word shown for the unfiltered list is also the value that stands for it in m_currentGroup:
// filteredBooks() compares against it, and libraryRules() falls back to it.
QString KnowledgeBookSettingsPage::allGroupsWord() { return pickText("全部", "All"); }

// Reads the configuration and the selection before the list, so that the rows are built with their
// selection marks and the embedding check ready. The two reads fail separately: without a
// configuration or a selection the books are still loaded. The page may be closed during each
// wait, hence a look at self before a member is used again.
QCoro::Task<void> KnowledgeBookSettingsPage::initStorageService() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    Json config = Json::object();
    try {
        auto reading = m_apiConfigs.getActiveApiConfig();
        config = co_await std::move(reading);
    } catch (const std::exception&) {
        // No usable configuration: vectorising stays off; the store logged why.
    }
    if (!self) co_return;
    QStringList selected;
    try {
        auto reading = m_store.getSelectedKnowledgeBooks();
        selected = co_await std::move(reading);
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
    }
    if (!self) co_return;
    // A configuration that is not a JSON object is treated like a missing one, which leaves the
    // embedding model empty.
    m_activeConfig = config.is_object() ? std::move(config) : Json::object();
    // Decides whether the vectorise button on a row starts work or shows a warning. A
    // configuration with no embedding model named counts as not set up.
    m_hasEmbedding = !jsonText(m_activeConfig, "embeddingModel").isEmpty();
    m_selectedNames = selected;
    auto loading = m_library.loadAll();
    co_await std::move(loading);
}

// Needs no guard for a closed page, as it uses no member after the wait.
QCoro::Task<void> KnowledgeBookSettingsPage::loadBooks() {
    auto loading = m_library.loadAll();
    co_await std::move(loading);
}

namespace {

// The folder's order: by name, letter case aside.
bool listedBefore(const Json& a, const Json& b) {
    const QString x = jsonText(a, "fileName");
    const QString y = jsonText(b, "fileName");
    // Names that differ only in letter case compare as equal here, so the exact comparison settles
    // them: "Lore.txt" comes before "lore.txt" because a capital L has the lower code. Two
    // different names therefore have a fixed order, whichever order the store lists them in.
    const int folded = QString::compare(x, y, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : x < y;
}

}  // namespace

// Tells the follower how to treat books as rows. The file name is the key, readAll fetches the
// whole library, read fetches just the named books after a notice, and shown brings the page's own
// state back in line with the rows before redrawing. The functions hold this page, so they belong
// to its own m_library.
ListFollower<Json>::Rules KnowledgeBookSettingsPage::libraryRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& book) { return jsonText(book, "fileName"); };
    rules.readAll = [this] { return readLibrary(m_store, {}); };
    rules.read = [this](std::vector<QString> names) { return readBooks(m_store, std::move(names)); };
    rules.before = listedBefore;
    rules.shown = [this](const std::vector<QString>&) {
        // The groups are collected afresh from the rows, so a group disappears with its last book.
        // The word for all groups comes first, and the others follow in the order in which the
        // sorted rows first mention them.
        QStringList groups{allGroupsWord()};
        for (const Json& book : m_library.rows()) {
            const QString group = jsonText(book, "group");
            if (!group.isEmpty() && !groups.contains(group)) groups << group;
        }
        m_groupNames = groups;
        // Without this the page would go on filtering by a group that no book has, and the list
        // would be blank although the library has books.
        if (!m_groupNames.contains(m_currentGroup)) m_currentGroup = allGroupsWord();
        // Marks on books that are gone are dropped before redrawing. With three marked and one
        // deleted elsewhere, the bar counts two and the bulk delete is given two names.
        m_marked.removeIf([this](const QString& name) { return !isListed(name); });
        rebuild();
    };
    return rules;
}

// Turns the store's listing into rows. An empty list of names means no filter, so the whole
// library is read. It works on the store passed in and uses no member of the page.
QCoro::Task<std::vector<Json>> KnowledgeBookSettingsPage::readLibrary(KnowledgeBookStore& store, QStringList names) {
    auto listing = store.getKnowledgeBooksWithMeta();
    const Json listed = co_await std::move(listing);
    std::vector<Json> books;
    for (const Json& book : listed) {
        const QString name = jsonText(book, "fileName");
        // Vector side files can turn up in the listing beside the books. They are not books, and
        // letting them through would give each of them a row.
        if (name.endsWith(QLatin1String(".vector.json"))) continue;
        if (!names.isEmpty() && !names.contains(name)) continue;
        // The listing is constant, so the mark goes on a copy. "vectorized" is the answer of the
        // store at the time of reading; buildRow() and isVectorizedShown() take it from here.
        Json row = book;
        auto asking = store.isVectorized(name);
        row["vectorized"] = co_await std::move(asking);
        books.push_back(std::move(row));
    }
    co_return books;
}

// Answers with one entry for each name asked for, in the order asked, and leaves the book empty
// where the store has none. Asked for "a.txt" and "b.txt" when only the first exists, it gives a
// row for "a.txt" and an empty entry for "b.txt", which is how a removed book can be recognised.
QCoro::Task<ListFollower<Json>::Stored> KnowledgeBookSettingsPage::readBooks(KnowledgeBookStore& store,
                                                                             std::vector<QString> names) {
    QStringList wanted(names.begin(), names.end());
    auto reading = readLibrary(store, wanted);
    const std::vector<Json> books = co_await std::move(reading);
    ListFollower<Json>::Stored stored;
    for (const QString& name : names) {
        std::optional<Json> found;
        for (const Json& book : books)
            if (jsonText(book, "fileName") == name) found = book;
        stored.emplace_back(name, std::move(found));
    }
    co_return stored;
}

void KnowledgeBookSettingsPage::followSelection(const QString& name, StoreChanges kinds) {
    // The notice says whether the book entered or left the selection; a book that did both in one
    // turn is read again.
    bool selected = kinds.testFlag(StoreChange::Added);
    if (kinds.testFlag(StoreChange::Added) && kinds.testFlag(StoreChange::Removed)) {
        fireAndForget(rereadSelection());
        return;
    }
    // The page already shows this state, for example after its own toggle stored the new list, so
    // a second redraw is spared. The check also keeps a name from being added twice.
    if (selected == m_selectedNames.contains(name)) return;
    if (selected)
        m_selectedNames << name;
    else
        m_selectedNames.removeAll(name);
    rebuild();
}

// Takes the whole selection from the store when a single notice cannot tell how a book ended up.
// On a failure the selection shown so far stays, and the error goes to the log.
QCoro::Task<void> KnowledgeBookSettingsPage::rereadSelection() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    QStringList selected;
    try {
        auto reading = m_store.getSelectedKnowledgeBooks();
        selected = co_await std::move(reading);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("读取知识库选择失败: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    m_selectedNames = selected;
    rebuild();
}

// Answers from the rows already loaded, without asking the store. A book that is not listed, or
// has no mark, counts as not vectorised.
bool KnowledgeBookSettingsPage::isVectorizedShown(const QString& name) const {
    const Json* book = m_library.find(name);
    return book && book->value("vectorized", false);
}

// Gives a copy in library order. Books without a group appear only in the unfiltered list, since
// an empty group is not offered as a choice.
Json KnowledgeBookSettingsPage::filteredBooks() const {
    if (m_currentGroup == allGroupsWord()) return books();
    Json shown = Json::array();
    for (const Json& book : m_library.rows())
        if (jsonText(book, "group") == m_currentGroup) shown.push_back(book);
    return shown;
}

// Looks at the loaded rows only. The adding methods use it to learn whether a name is taken.
bool KnowledgeBookSettingsPage::isListed(const QString& name) const { return m_library.find(name) != nullptr; }

// Reached from the group selector and from the group chip on a row. The marks are left alone, so
// books marked in one group stay marked, counted and up for deletion while another group is shown.
void KnowledgeBookSettingsPage::selectGroup(const QString& group) {
    m_currentGroup = group;
    rebuild();
}

void KnowledgeBookSettingsPage::toggleSelectionMode() {
    m_selectionMode = !m_selectionMode;
    // Cleared in both directions: entering starts with nothing marked, and leaving does not keep
    // marks that could no longer be seen.
    m_marked.clear();
    rebuild();
}

void KnowledgeBookSettingsPage::toggleSelection(const QString& name) {
    // removeOne() reports whether the name was there, so one call both tests and unmarks. A name
    // is added only when it was missing, which keeps the list free of duplicates and the count
    // right.
    if (!m_marked.removeOne(name)) m_marked << name;
    rebuild();
}

// Derives the visibility of each button from the mode, the marks and the number of books, so
// callers change the state and need not touch the widgets. Multi-select is offered from two books
// on, and the bottom bar waits for the first mark.
void KnowledgeBookSettingsPage::rebuildBars() {
    m_back->setVisible(!m_selectionMode);
    m_closeSelect->setVisible(m_selectionMode);
    m_multiButton->setVisible(!m_selectionMode && m_library.rows().size() >= 2);
    m_uploadButton->setVisible(!m_selectionMode);
    m_addButton->setVisible(!m_selectionMode);
    m_bottomBar->setVisible(m_selectionMode && !m_marked.isEmpty());
    m_countLabel->setText(librarySelectedCountText(m_marked.size()));
}

// The selector is replaced with a new one instead of updated. Its deletion waits for the event
// loop, so the old one is hidden at once; otherwise both would show for a moment.
void KnowledgeBookSettingsPage::rebuildSelector() {
    if (m_selector) {
        // The selector may be the sender of the choice that led here.
        m_selector->hide();
        m_selector->deleteLater();
    }
    // The set drops the order of m_groupNames, so the order of the groups on screen is up to the
    // selector.
    const QSet<QString> names(m_groupNames.begin(), m_groupNames.end());
    m_selector = new GroupSelector(
        names, m_currentGroup, [this](const QString& group) { selectGroup(group); }, QMargins(16, 4, 16, 4), {},
        nullptr, this);
    m_selectorSlot->addWidget(m_selector);
}

// Redraws the whole page from the members. Methods that change the mode, the marks, the group or
// the selection set the member first and then call this, so rows need no updating in place. The
// old rows are cleared before any early return, leaving none behind on a hidden page.
void KnowledgeBookSettingsPage::rebuild() {
    rebuildBars();
    rebuildSelector();
    EventBookUi::clearLayout(m_rows);
    // A library not yet read is kept apart from an empty one, so the notice that there are no
    // books does not appear while loading.
    if (!m_library.loaded()) {
        m_body->setCurrentIndex(0);
        return;
    }
    // Tests the whole library, not the filtered list: the notice speaks of having no books at all.
    if (m_library.rows().empty()) {
        m_body->setCurrentIndex(1);
        return;
    }
    for (const Json& book : filteredBooks()) m_rows->addWidget(buildRow(book));
    // Takes up the spare height, so that a few rows stay at the top instead of spreading over the
    // page.
    m_rows->addStretch();
    m_body->setCurrentIndex(2);
}

// Builds a row in one of two forms. In selection mode it has a checkbox and plain texts; otherwise
// it has the selection button, links, the vectorise button and swipe actions. The handlers copy
// the name and group, because the book passed in may belong to a temporary list that is gone by
// the time of a click.
QWidget* KnowledgeBookSettingsPage::buildRow(const Json& book) {
    const QString name = jsonText(book, "fileName");
    const QString group = jsonText(book, "group");
    const bool vectorized = book.value("vectorized", false);
    const bool selected = m_selectedNames.contains(name);
    const ColorScheme& c = AppTheme::scheme();
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("knowledgeCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The rule names the card by its object name, so the background and rounded corners do not
    // spread to the labels and buttons inside it.
    card->setStyleSheet(
        QStringLiteral("#knowledgeCard { background: %1; border-radius: 12px; }").arg(c.surfaceContainerHigh.name()));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(8);

    if (m_selectionMode) {
        auto* box = new QCheckBox(card);
        box->setObjectName(QStringLiteral("knowledgeCheck"));
        box->setChecked(m_marked.contains(name));
        // clicked comes from the user and not from setChecked(), so showing the stored mark cannot
        // toggle it.
        connect(box, &QCheckBox::clicked, this, [this, name] { toggleSelection(name); });
        line->addWidget(box);
    } else {
        auto* pick = new QToolButton(card);
        pick->setObjectName(QStringLiteral("knowledgeSelect"));
        pick->setAutoRaise(true);
        // Three states in one colour: primary for a selected book, the normal text colour for one
        // that has vectors and can be selected, and a muted one for a book without vectors, where
        // a click first asks about vectorising.
        const QColor color = selected ? c.primary : (vectorized ? c.onSurface : c.onSurfaceVariant);
        pick->setIcon(paintedIcon(selected ? PaintedIcon::checkCircle : PaintedIcon::circle, color));
        pick->setIconSize(QSize(24, 24));
        pick->setToolTip(selected ? pickText("取消选中", "Unselect") : pickText("选中", "Select"));
        connect(pick, &QToolButton::clicked, this, [this, name] { fireAndForget(toggleKnowledgeBookSelection(name)); });
        line->addWidget(pick);
    }

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new ElidedLabel(name, 1, card);
    title->setObjectName(QStringLiteral("knowledgeName"));
    // The title is a link only when there are vectors to show, since it opens the vector preview.
    if (!m_selectionMode && vectorized) {
        title->setLink(true);
        connect(title, &ElidedLabel::clicked, this, [this, name] { fireAndForget(previewVectorContent(name)); });
    }
    texts->addWidget(title);
    if (!group.isEmpty()) {
        // Plain text in selection mode, so that a click meant to mark the row does not switch the
        // group.
        if (m_selectionMode) {
            auto* small = plainLabel(group, card);
            small->setObjectName(QStringLiteral("knowledgeGroupText"));
            small->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(c.onSurfaceVariant.name()));
            texts->addWidget(small);
        } else {
            auto* chip = new QPushButton(group, card);
            chip->setObjectName(QStringLiteral("knowledgeGroupChip"));
            chip->setProperty("role", QStringLiteral("chip"));
            // Keeps the chip as wide as its text; without it the button could stretch along the
            // row.
            chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            connect(chip, &QPushButton::clicked, this, [this, group] { selectGroup(group); });
            texts->addWidget(chip, 0, Qt::AlignLeft);
        }
    }
    line->addLayout(texts, 1);

    if (!m_selectionMode) {
        auto* vectorize = new QToolButton(card);
        vectorize->setObjectName(QStringLiteral("knowledgeVectorize"));
        vectorize->setAutoRaise(true);
        vectorize->setIcon(paintedIcon(PaintedIcon::sparkle, vectorized ? c.primary : c.onSurfaceVariant));
        vectorize->setIconSize(QSize(22, 22));
        vectorize->setToolTip(pickText("向量化", "Vectorize"));
        connect(vectorize, &QToolButton::clicked, this, [this, name] {
            // Checked at the moment of the click through the member, not when the row is built, so
            // the row need not be rebuilt when the value changes.
            if (!m_hasEmbedding) {
                ToastUtils::showWarning(
                    pickText("请先在API设置中配置Embedding模型", "Please configure embedding model in API settings"));
                return;
            }
            fireAndForget(vectorizeBook(name));
        });
        line->addWidget(vectorize);
    }

    // Left empty in selection mode, which takes the swipes away there. Otherwise a swipe to the
    // right offers deletion, and one to the left offers editing and the preview.
    std::vector<SwipeGesture::Action> actions;
    if (!m_selectionMode) {
        actions.push_back({SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                           [this, name](QPoint) { fireAndForget(deleteBook(name)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                           [this, name](QPoint) { fireAndForget(editBook(name)); }});
        actions.push_back({SwipeGesture::Direction::Left, pickText("预览内容", "Preview content"),
                           [this, name](QPoint) { fireAndForget(previewBookContent(name)); }, true});
    }
    auto* row = new SwipeRow(card, std::move(actions));
    row->setObjectName(QStringLiteral("knowledgeRow"));
    // eventFilter() recognises a row by its object name and reads the book from this property, so
    // both must match what it looks for.
    row->setProperty("bookName", name);
    row->installEventFilter(this);
    // In selection mode the whole row acts like its checkbox; outside it a tap on the row does
    // nothing.
    connect(row, &SwipeRow::tapped, this, [this, name] {
        if (m_selectionMode) toggleSelection(name);
    });
    return row;
}

bool KnowledgeBookSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // A long press on a row (the mouse held still for half a second) previews the book's text.
    if (watched->objectName() == QLatin1String("knowledgeRow")) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_pressedAt = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The book is remembered by name and not by its row, because rebuild() may replace the
            // row while the timer is running.
            m_pressedBook = watched->property("bookName").toString();
            m_longPressed = false;
            m_longPress->start();
        } else if (event->type() == QEvent::MouseMove) {
            // Measured from where the press began, not from the last move, so a slow drift adds up
            // and cancels the long press as a quick swipe does.
            const QPoint d = static_cast<QMouseEvent*>(event)->position().toPoint() - m_pressedAt;
            if (d.manhattanLength() > kLibraryLongPressSlop) m_longPress->stop();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_longPress->stop();
        }
    }
    // The events are only watched and then passed on, so taps and swipes on the row keep working.
    return QWidget::eventFilter(watched, event);
}

// The buttons are numbered in the order given: Cancel is 0 and the agreeing one is 1. Any other
// answer than 1 counts as a no.
QCoro::Task<bool> KnowledgeBookSettingsPage::ask(QString title, QString text, QString yes, bool destructive) {
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), std::move(title), std::move(text),
                                    {{pickText("取消", "Cancel")}, {std::move(yes), destructive}});
    co_return co_await std::move(asking) == 1;
}

// The word to type is "delete" in both languages; only the texts around it are translated. The
// single and the bulk delete share this question.
QCoro::Task<bool> KnowledgeBookSettingsPage::askDeleteWord(QString text) {
    const ConfirmWordDialog::Texts texts{pickText("确认删除", "Confirm Delete"), text,
                                         pickText("请输入delete确认", "Please enter the delete word"),
                                         pickText("删除", "Delete"),
                                         pickText("输入的确认词不正确", "The input confirmation word is incorrect")};
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    co_return co_await std::move(asking);
}

// Selecting a book requires vectors, while unselecting goes straight to the store. For a book
// without vectors the user is asked whether to make them, and the method ends there either way,
// without reaching the toggle.
QCoro::Task<void> KnowledgeBookSettingsPage::toggleKnowledgeBookSelection(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    if (!m_selectedNames.contains(name)) {
        // The store is asked afresh instead of trusting the mark on the row, which dates from the
        // last read.
        auto checking = m_store.isVectorized(name);
        const bool vectorized = co_await std::move(checking);
        if (!self) co_return;
        if (!vectorized) {
            auto asking = ask(pickText("文件未向量化", "File not vectorized"),
                              pickText("该文件尚未向量化，是否立即开始向量化？",
                                       "The file has not been vectorized, do you want to start vectorization now?"),
                              pickText("确定", "Confirm"));
            const bool start = co_await std::move(asking);
            // The page is tested before the answer, because vectorizeBook() is a method of this
            // page and the page may have closed during the question.
            if (self && start) co_await vectorizeBook(name);
            co_return;
        }
    }
    QStringList selected;
    try {
        auto toggling = m_store.toggleKnowledgeBookSelection(name);
        selected = co_await std::move(toggling);
    } catch (const std::exception& e) {
        ToastUtils::showError(errorText(e));
        co_return;
    }
    if (!self) co_return;
    // The store returns the whole new selection. The message takes its wording from that list and
    // not from the state before the click, so it reports what was stored.
    m_selectedNames = selected;
    const bool now = selected.contains(name);
    ToastUtils::showInfo(isChineseLocale() ? QStringLiteral("已") + (now ? QStringLiteral("选中") : QStringLiteral("未选中")) +
                                                 QLatin1Char(' ') + name + QStringLiteral("知识库")
                                           : QStringLiteral("The knowledge book ") + name + QStringLiteral(" has been ") +
                                                 (now ? QStringLiteral("selected") : QStringLiteral("unselected")));
    rebuild();
}

// Writes the text to a file and gives that file to the store. Failures are thrown to the caller,
// which shows them. The arguments are taken by value because the method is suspended while the
// store works.
QCoro::Task<void> KnowledgeBookSettingsPage::storeBookFile(QString name, QString content, QString group) {
    // The store adds books by copying a file: the text goes through a fresh folder inside the
    // private temporary folder, removed again whatever happens.
    auto* paths = plugin<PathProvider>();
    // Each call gets a folder of its own, with the X letters replaced by random ones. The file
    // inside can therefore bear the exact name of the book without meeting another file of that
    // name. Without a path provider the system's temporary folder is used.
    QTemporaryDir folder((paths ? paths->temporaryPath() : QDir::tempPath()) + QStringLiteral("/knowledge-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("cannot create a temporary folder");
    QFile file(folder.filePath(name));
    const QByteArray bytes = content.toUtf8();
    // A partial write, as on a full disk, counts as a failure too, so a shortened text is not
    // handed to the store.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error(file.errorString().toStdString());
    // Closing flushes the buffered bytes; the store opens the file by its path and could otherwise
    // find it incomplete.
    file.close();
    auto adding = m_store.addKnowledgeBook(file.fileName(), group);
    // The wait has to stay inside this method: the folder is deleted when the method ends, and the
    // store must have finished with the file by then.
    co_await std::move(adding);
}

// Asks for a file, then for a group, and only then touches the store, so closing either dialog
// leaves the library as it was. Errors from each of these steps end in the same message.
QCoro::Task<void> KnowledgeBookSettingsPage::pickAndAddBook() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    std::exception_ptr failure;
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no file dialog");
        FilePicker::PickOptions options;
        options.title = pickText("选择文件", "Select File");
        options.type = FilePicker::FileType::Custom;
        options.extensions = {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("json")};
        auto picking = picker->pickFiles(options);
        const QStringList files = co_await std::move(picking);
        if (!self || files.isEmpty()) co_return;
        auto asking = libraryAskGroup(this);
        const std::optional<QString> group = co_await std::move(asking);
        if (!self || !group) co_return;
        // The file's own name, without its folder, becomes the key to look for among the listed
        // books. Only the first chosen file is used.
        const QString name = QFileInfo(files.first()).fileName();
        // The text under this name is replaced: vectors of the old one no longer describe it.
        if (isListed(name)) co_await m_store.deleteVectorizedContent(name);
        // Comes after the removal of the old vectors: if adding fails, the book is left without
        // vectors instead of with vectors made from a different text.
        auto adding = m_store.addKnowledgeBook(files.first(), *group);
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(pickText("添加失败: ", "Adding failed: ") + errorText(failure));
        co_return;
    }
    // No redraw is needed here. The store's change notice reaches m_library, which reads the book
    // and rebuilds the page.
    ToastUtils::showInfo(pickText("添加成功", "Added"));
}

// Opens an empty editor, turns the title into a file name, asks before overwriting, and then
// stores the text. An editor closed without saving gives no result and ends the method.
QCoro::Task<void> KnowledgeBookSettingsPage::createNewBook() {
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto editing = runEditor(pickText("创建新知识库", "Create New Book"), pickText("知识库标题:", "Book Title:"),
                             pickText("请输入标题示例", "For example: Harbour lore"),
                             pickText("知识库内容", "Knowledge Book Content"), QString(), QString(), QString());
    const std::optional<QVariantMap> result = co_await std::move(editing);
    if (!self || !result) co_return;
    // The books are keyed by file name, so the check for an existing one must use the name derived
    // from the title, not the title as typed.
    const QString name = KnowledgeBookReferences::bookNameFor(result->value(QStringLiteral("title")).toString());
    const bool exists = isListed(name);
    if (exists) {
        auto asking = ask(pickText("文件已存在", "File already exists"),
                          pickText("文件 ", "File ") + name +
                              pickText(" 已存在，是否覆盖？", " already exists, do you want to overwrite it?"),
                          pickText("覆盖", "Overwrite"), true);
        const bool overwrite = co_await std::move(asking);
        if (!self || !overwrite) co_return;
    }
    std::exception_ptr failure;
    try {
        // A new text under an existing name: its old vectors go.
        if (exists) co_await m_store.deleteVectorizedContent(name);
        co_await storeBookFile(name, result->value(QStringLiteral("content")).toString(),
                               result->value(QStringLiteral("group")).toString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(pickText("创建失败: ", "Creating failed: ") + errorText(failure));
        co_return;
    }
    ToastUtils::showInfo(pickText("创建成功", "Created"));
}

// Answers whether the deletion may go on: true when no role uses the books, or when the user
// agreed to take them out of the roles. The caller supplies the wording around the role names, so
// one book and several can share it.
QCoro::Task<bool> KnowledgeBookSettingsPage::releaseFromRoles(QStringList names, QString lead, QString tail,
                                                             QString cancelled) {
    // This reading serves only to find and name the roles in the question; it is not written back.
    Json roles = m_roles.getRoleConfigs();
    const Json using_ = KnowledgeBookReferences::rolesUsing(roles, names);
    if (using_.empty()) co_return true;
    auto asking = ask(pickText("确定", "Confirm"), lead + KnowledgeBookReferences::roleNames(using_) + tail,
                      pickText("确定", "Confirm"));
    const bool remove = co_await std::move(asking);
    if (!remove) {
        // Stopping here leaves roles and books untouched, and the message tells the user what to
        // do by hand.
        ToastUtils::showWarning(cancelled);
        co_return false;
    }
    // The books go from the roles as they are stored now, not as they were when the question
    // opened: a role changed meanwhile keeps its change.
    m_roles.editRoleConfigs([&names](Json& stored) { return KnowledgeBookReferences::removeBooks(stored, names); });
    co_return true;
}

// Passes two gates before deleting: the typed word, then the roles. Roles let go of the book
// before it is deleted, so that they do not point at a book that no longer exists. The answer is
// true only after the store has finished.
QCoro::Task<bool> KnowledgeBookSettingsPage::deleteBook(QString name) {
    QPointer<KnowledgeBookSettingsPage> self(this);
    auto confirming = askDeleteWord(pickText("确定要删除 ", "Are you sure you want to delete ") + name +
                                    pickText(" 吗？", "?"));
    if (!co_await std::move(confirming) || !self) co_return false;
    std::exception_ptr failure;
    try {
        auto releasing = releaseFromRoles(
            {name}, pickText("该知识库被以下角色使用：", "This knowledge book is attached to roles: "),
            pickText("。\n是否同时从这些角色中移除？", ".\nDo you want to remove it from those roles as well?"),
            pickText("已取消删除。请在角色配置中手动移除该知识库。",
                     "Deletion cancelled. Please manually remove this knowledge book in role configurations."));
        // A refusal leaves quietly, as releaseFromRoles() has already shown its own warning.
        if (!co_await std::move(releasing)) co_return false;
        auto deleting = m_store.deleteKnowledgeBook(name);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(pickText("删除失败: ", "Deleting failed: ") + errorText(failure));
        co_return false;
    }
    ToastUtils::showInfo(pickText("删除成功", "Deleted"));
    co_return true;
}

QCoro::Task<void> KnowledgeBookSettingsPage::deleteSelectedBooks() {
    if (m_marked.isEmpty()) co_return;
    QPointer<KnowledgeBookSettingsPage> self(this);
    // A copy, because the marks can change while the dialogs are open: the library rules drop
    // books deleted elsewhere. The number in the question and the names handed to the store thus
    // stay the same.
    const QStringList names = m_marked;
    auto confirming = askDeleteWord(pickText("确定要删除选中 ", "Are you sure you want to delete ") +
                                    QString::number(names.size()) + pickText(" 个文件吗？", " selected files?"));
    if (!co_await std::move(confirming) || !self) co_return;
    std::exception_ptr failure;
    try {
        auto releasing = releaseFromRoles(
            names, pickText("部分选中的知识库被以下角色使用：", "Some selected knowledge books are attached to roles: "),
            pickText("。\n是否同时从这些角色中移除？", ".\nDo you want to remove them from those roles as well?"),
            pickText("已取消删除。请在角色配置中手动移除这些知识库。",
                     "Deletion cancelled. Please manually remove these knowledge books in role configurations."));
        if (!co_await std::move(releasing)) co_return;
        auto deleting = m_store.deleteKnowledgeBooks(names);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ToastUtils::showError(pickText("删除失败: ", "Deleting failed: ") + errorText(failure));
        co_return;
    }
    if (!self) co_return;
    // Done only on success, so after a failure or a refusal the marks remain and the user can try
    // again.
    m_marked.clear();
    m_selectionMode = false;
    ToastUtils::showInfo(pickText("删除成功", "Deleted"));
    // Leaving selection mode is a change of the page and not of the store, so no notice would
    // bring back the normal bars and rows.
    rebuild();
}

}  // namespace vorel
