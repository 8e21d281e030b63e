/*
 * Shows the bookmarks as rows that can be opened, edited, deleted and dragged, or an empty face
 * with an import button. The page's own JSON list is the truth and the rows are only its picture:
 * each change is made to the list first, then reported to the owner, then drawn by building the
 * rows again. Rows know their entry by its place, so a change without a rebuild would leave
 * buttons acting on the wrong bookmark. The editor and the delete question are coroutines that
 * wait for a dialog, and after the wait they check that the page still exists before touching it.
 */
#include "browser/ui/bookmark_manager.h"

#include "browser/browser_address.h"
#include "browser/browser_entry_store.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The pixmap is made for the label's pixel ratio so it stays sharp on dense screens, and the fixed
// box keeps the texts of all rows starting at the same edge.
QLabel* iconLabel(PaintedIcon icon, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(paintedIconPixmap(icon, 22, AppTheme::scheme().primary, label->devicePixelRatioF()));
    label->setFixedSize(28, 28);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// A value that is not a list is replaced by an empty one, so the other methods can index and erase
// without checking the type. The entry store is held by reference and must outlive the page.
BookmarkManager::BookmarkManager(Json bookmarks, const BrowserEntryStore& entries,
                                 std::function<void(const Json&)> onChanged, QWidget* parent)
    : QWidget(parent), m_bookmarks(bookmarks.is_array() ? std::move(bookmarks) : Json::array()), m_entries(entries),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("bookmarkManager"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(pickText("书签管理", "Bookmark manager"), "bookmarkManagerBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    QToolButton* add = bar->addIconButton("addBookmark", PaintedIcon::plus, pickText("添加书签", "Add bookmark"));
    // -1 is no valid place, which is how showEditor knows to add and not to edit.
    connect(add, &QToolButton::clicked, this, [this] { fireAndForgetEditor(-1); });
    column->addWidget(bar);

    // The list is added to the stack first and the empty face second; rebuild selects them by
    // these numbers, 0 and 1, so the order must stay.
    auto* faces = new QWidget(this);
    m_faces = new QStackedLayout(faces);
    m_list = new QListWidget(faces);
    m_list->setObjectName(QStringLiteral("bookmarkList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(2);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openEntry(m_list->row(item)); });
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
                // The list widget moved its own item; the entries follow, then the rows are drawn anew.
                QMetaObject::invokeMethod(
                    this, [this, start, row] { moveEntry(start, row); }, Qt::QueuedConnection);
            });
    m_faces->addWidget(m_list);

    auto* empty = new QWidget(faces);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(paintedIconPixmap(PaintedIcon::bookmark, 64, {}, devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(centredText(pickText("暂无书签", "No bookmarks"), 18, true, "noBookmarks", empty));
    emptyColumn->addWidget(centredText(pickText("点击右上角 + 号添加书签", "Click + to add a bookmark"), 14,
                                       false, "noBookmarksHint", empty));
    auto* import = new QPushButton(pickText("导入", "Import"), empty);
    import->setObjectName(QStringLiteral("importBookmarks"));
    connect(import, &QPushButton::clicked, this, &BookmarkManager::importDefaults);
    auto* importRow = new QHBoxLayout;
    importRow->addStretch();
    importRow->addWidget(import);
    importRow->addStretch();
    emptyColumn->addLayout(importRow);
    emptyColumn->addStretch();
    m_faces->addWidget(empty);
    column->addWidget(faces, 1);
    // Comes last because it needs both faces in the stack.
    rebuild();
}

// Lets a button's click handler, which cannot wait, start the editor and return at once.
void BookmarkManager::fireAndForgetEditor(int index) { fireAndForget(showEditor(index)); }

// Throws all rows away and builds them again from m_bookmarks. It does not report, so it may also
// be called when nothing has changed, as moveEntry does to set the rows right.
void BookmarkManager::rebuild() {
    m_list->clear();
    m_faces->setCurrentIndex(m_bookmarks.empty() ? 1 : 0);
    const ColorScheme& scheme = AppTheme::scheme();
    for (int i = 0; i < int(m_bookmarks.size()); ++i) {
        const Json& e = m_bookmarks[size_t(i)];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("bookmarkRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 6, 8, 6);
        line->addWidget(iconLabel(PaintedIcon::bookmark, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new ElidedLabel(BrowserEntryStore::entryText(e, "title"), 1, row);
        title->setObjectName(QStringLiteral("bookmarkTitle"));
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        texts->addWidget(title);
        auto* url = new ElidedLabel(BrowserEntryStore::entryText(e, "url"), 1, row);
        url->setColor(scheme.onSurfaceVariant);
        QFont small = url->font();
        small.setPixelSize(12);
        url->setFont(small);
        texts->addWidget(url);
        auto* added = plainLabel(pickText("添加于", "Added at") + QLatin1Char(' ') +
                                     BrowserAddress::shortVisitTime(BrowserEntryStore::entryTime(e)),
                                 row);
        added->setFont(small);
        added->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssRgba(scheme.onSurfaceVariant)));
        texts->addWidget(added);
        line->addLayout(texts, 1);
        QToolButton* edit = PageTitleBar::iconButton(row, "editBookmark", PaintedIcon::edit, pickText("编辑", "Edit"));
        // The place is copied into the handler and is right only as long as the list keeps its
        // order and length; that is why every change is followed by a rebuild.
        connect(edit, &QToolButton::clicked, this, [this, i] { fireAndForgetEditor(i); });
        line->addWidget(edit);
        QToolButton* remove =
            PageTitleBar::iconButton(row, "deleteBookmark", PaintedIcon::trash, pickText("删除", "Delete"));
        connect(remove, &QToolButton::clicked, this, [this, i] { fireAndForget(confirmDelete(i)); });
        line->addWidget(remove);
        // The handle is a picture with a cursor and a hint and has no drag code; the list's
        // InternalMove mode does the dragging.
        auto* handle = new QLabel(row);
        handle->setPixmap(paintedIconPixmap(PaintedIcon::dragHandle, 20, {}, row->devicePixelRatioF()));
        handle->setToolTip(pickText("拖动排序", "Drag to reorder"));
        handle->setCursor(Qt::OpenHandCursor);
        line->addWidget(handle);
        auto* item = new QListWidgetItem(m_list);
        // The hint is taken once the row's layout is filled; the list reserves this height, and an
        // earlier value would be too small for the three lines of text. setItemWidget then hands
        // the row, made without a parent, to the list.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// Passes the entire list, not the change, so the receiver can store it as it is.
void BookmarkManager::report() {
    if (m_onChanged) m_onChanged(m_bookmarks);
}

// Closes the page with the address as its result. The place is checked since a row in the widget
// and the entry behind it are two separate things; without a navigator the click does nothing.
void BookmarkManager::openEntry(int index) {
    if (index < 0 || index >= int(m_bookmarks.size())) return;
    const QString url = BrowserEntryStore::entryText(m_bookmarks[size_t(index)], "url");
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(QVariant(url));
}

// `to` counts places as they were before the entry was taken out, as rowsMoved reports them. In A
// B C D, dragging A below C gives from 0 and to 3; removing A shifts the rest up by one, so the
// target is 2 and the result B C A D. Moving up needs no correction: D dropped before B is from 3
// to 1 and gives A D B C.
void BookmarkManager::moveEntry(int from, int to) {
    const int count = int(m_bookmarks.size());
    if (from < 0 || from >= count) return;
    int target = to > from ? to - 1 : to;
    // Brings a drop place outside the list back to the first or last entry, so the insert below
    // stays in range.
    target = std::clamp(target, 0, count - 1);
    if (target != from) {
        // The entry is copied out before the erase, which would otherwise destroy it.
        Json moved = m_bookmarks[size_t(from)];
        m_bookmarks.erase(m_bookmarks.begin() + from);
        m_bookmarks.insert(m_bookmarks.begin() + target, std::move(moved));
        report();
    }
    // Runs even when the entry stays where it was, so the rows always match the list after a drop.
    rebuild();
}

// Replaces the list and does not add to it. The button calling it sits on the empty face, which is
// shown when there are no bookmarks to lose.
void BookmarkManager::importDefaults() {
    m_bookmarks = m_entries.importBookmarks();
    report();
    rebuild();
    ToastUtils::showInfo(pickText("导入成功", "Imported"));
}

// One dialog serves both tasks: a place inside the list edits that entry, anything else adds a new
// one. The choice is made before the dialog opens and kept, so an edit whose entry has gone by the
// time of saving does not turn into a new bookmark; it ends without a change or a message.
QCoro::Task<void> BookmarkManager::showEditor(int index) {
    const bool editing = index >= 0 && index < int(m_bookmarks.size());
    // The page may be destroyed while the coroutine waits, and `this` would then dangle. The
    // guarded pointer turns null and is tested after the wait.
    QPointer<BookmarkManager> self(this);
    OwnedDialog<QDialog> dialog(new QDialog(DialogRunner::host(this)));
    dialog->setObjectName(QStringLiteral("bookmarkEditor"));
    dialog->setWindowTitle(editing ? pickText("编辑书签", "Edit bookmark") : pickText("添加书签", "Add bookmark"));
    auto* form = new QFormLayout(dialog.get());
    auto* title = new QLineEdit(dialog.get());
    title->setObjectName(QStringLiteral("bookmarkNameField"));
    title->setPlaceholderText(pickText("请输入网站名称", "Please enter the website's name"));
    auto* url = new QLineEdit(dialog.get());
    url->setObjectName(QStringLiteral("bookmarkUrlField"));
    url->setPlaceholderText(pickText("请输入网站地址", "Please enter the website's address"));
    if (editing) {
        title->setText(BrowserEntryStore::entryText(m_bookmarks[size_t(index)], "title"));
        url->setText(BrowserEntryStore::entryText(m_bookmarks[size_t(index)], "url"));
    }
    form->addRow(pickText("网站名称", "Website name"), title);
    form->addRow(pickText("网站地址", "Website address"), url);
    auto* buttons = new QDialogButtonBox(dialog.get());
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* confirm =
        buttons->addButton(editing ? pickText("保存", "Save") : pickText("添加", "Add"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("bookmarkConfirm"));
    form->addRow(buttons);
    // The cancel side is wired through the button box, but confirming goes through the click
    // handler below. The dialog is therefore accepted only with both fields filled.
    connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    QDialog* raw = dialog.get();
    // The handler captures the dialog and its fields but not the page, and it is tied to the
    // dialog, so it lives exactly as long as what it uses.
    connect(confirm, &QPushButton::clicked, raw, [raw, title, url] {
        if (title->text().trimmed().isEmpty() || url->text().trimmed().isEmpty()) {
            ToastUtils::showError(pickText("请填写完整信息", "Please fill in all information"));
            return;
        }
        raw->accept();
    });
    // The window the dialog lives in may close first and take the dialog with it.
    QPointer<QDialog> alive(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    // The dialog was already deleted with its window. Letting go of the pointer keeps the owner
    // from deleting it a second time when the coroutine ends.
    if (!alive) (void)dialog.release();
    // The fields read below are children of the dialog, and the list belongs to the page, so both
    // must still be there. A cancelled dialog also ends here, leaving the list untouched.
    if (!self || !alive || result != QDialog::Accepted) co_return;
    QString address = url->text().trimmed();
    if (!address.startsWith(QLatin1String("http://")) && !address.startsWith(QLatin1String("https://")))
        address = QStringLiteral("https://") + address;
    const QString name = title->text().trimmed();
    // Edits re-check the place: the list may have changed while the dialog was open.
    if (editing && index < int(m_bookmarks.size())) {
        Json& e = m_bookmarks[size_t(index)];
        // An edited bookmark keeps the time it was added; an entry that had none gets the present
        // time. The value is copied because the entry is overwritten a few lines on.
        const Json timestamp = e.is_object() && e.contains("timestamp") ? e["timestamp"] : Json(m_entries.now());
        Json updated = Json::object();
        updated["title"] = toStd(name);
        updated["url"] = toStd(address);
        updated["timestamp"] = timestamp;
        // The whole entry is replaced, so it ends up with exactly these three fields even if the
        // old one was not an object.
        e = std::move(updated);
        report();
        rebuild();
        ToastUtils::showInfo(pickText("书签更新成功", "Bookmark updated"));
    } else if (!editing) {
        Json added = Json::object();
        added["title"] = toStd(name);
        added["url"] = toStd(address);
        added["timestamp"] = m_entries.now();
        // New bookmarks go to the front, as in BrowserEntryStore::addBookmark.
        m_bookmarks.insert(m_bookmarks.begin(), std::move(added));
        report();
        rebuild();
        ToastUtils::showInfo(pickText("书签添加成功", "Bookmark added"));
    }
}

// Asks first and deletes afterwards, with the list free to change in between. It therefore
// remembers a copy of the entry next to its place and uses both to find it again.
QCoro::Task<void> BookmarkManager::confirmDelete(int index) {
    if (index < 0 || index >= int(m_bookmarks.size())) co_return;
    QPointer<BookmarkManager> self(this);
    const Json target = m_bookmarks[size_t(index)];
    const QString title = BrowserEntryStore::entryText(target, "title");
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("删除书签", "Delete bookmark"),
                                    pickText(QStringLiteral("确定要删除书签「%1」吗？").arg(title),
                                             QStringLiteral("Confirm delete bookmark \"%1\"?").arg(title)),
                                    {{pickText("取消", "Cancel")}, {pickText("删除", "Delete"), true}});
    const int answer = co_await std::move(asking);
    // 1 is the place of "Delete" in the choices above; reordering them would change what this test
    // means.
    if (!self || answer != 1) co_return;
    // The entry is found again: two bookmarks may share an address, so the place counts first.
    if (index < int(m_bookmarks.size()) && m_bookmarks[size_t(index)] == target) {
        m_bookmarks.erase(m_bookmarks.begin() + index);
    } else {
        // The list shifted while the question was open, so the entry is looked up by its full
        // content: title, address and time. If it is no longer there, because it was edited or
        // deleted, nothing else is removed in its place.
        auto found = std::find(m_bookmarks.begin(), m_bookmarks.end(), target);
        if (found == m_bookmarks.end()) co_return;
        m_bookmarks.erase(found);
    }
    report();
    rebuild();
    ToastUtils::showInfo(pickText("书签删除成功", "Bookmark deleted"));
}

}  // namespace vorel
