/*
 * Shows the ordered list of catalogue addresses and lets the person add, edit, delete and reorder
 * them. The JSON array m_sources is the working copy and the list widget is only a drawing of it:
 * a change alters the array, saves it whole and then rebuilds the rows. Adding, editing and
 * deleting run as coroutines that wait for a dialog, so they check after the wait that the page
 * still exists. Existing sources are then found by id, as an index taken before the wait may no
 * longer fit.
 */
#include "settings/ui/home_settings_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/starter_catalogue.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/elided_label.h"
#include "core/ui/field_error_label.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/qr_scan_page.h"
#include "core/ui/swipe_row.h"
#include "platform/log.h"
#include "roles/catalogue_sources.h"
#include "storage/stores/preference_value_store.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The default this page shows while nothing is stored: taken once per run, in the language
// active then.
const QString& defaultApiBaseUrl() {
    static const QString url = CatalogueSources::kApiBaseUrl();
    return url;
}

}  // namespace

HomeSettingsPage::HomeSettingsPage(PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_prefs(preferences) {
    setObjectName(QStringLiteral("homeSettingsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageTitleBar(pickText("发现页设置", "Discovery Page Settings"), "homeSettingsBack",
                                       PaintedIcon::back, pickText("返回", "Back"), this));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 4);
    auto* title = new QLabel(pickText("API地址设置", "Catalogue addresses"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto* add = new QPushButton(paintedIcon(PaintedIcon::plus), pickText("添加API地址", "Add address"), this);
    add->setObjectName(QStringLiteral("addApiUrl"));
    // A negative index stands for no existing source, so the dialog opens for adding.
    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(showUrlDialog(-1)); });
    header->addWidget(add);
    column->addLayout(header);
    auto* note = new QLabel(pickText("按顺序从上到下获取数据，ID相同的角色卡片将被后面的覆盖",
                                     "Catalogues are read from top to bottom; a card with the same id as one "
                                     "above replaces it"),
                            this);
    note->setWordWrap(true);
    note->setContentsMargins(16, 0, 16, 8);
    note->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(note);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("apiUrlList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(3);
    // The move is queued because moveSource() ends in rebuild(), which clears the list; done
    // inside this signal, that would remove the rows while the model is still reporting their
    // move. The last argument is the row the item lands in front of, counted before it leaves its
    // old place.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
                // The list moved its own item; the sources follow, then the rows are drawn anew.
                QMetaObject::invokeMethod(
                    this, [this, start, row] { moveSource(start, row); }, Qt::QueuedConnection);
            });
    column->addWidget(m_list, 1);
    loadSettings();
}

void HomeSettingsPage::loadSettings() {
    // Emptied first, so that a load that throws leaves an empty array and rebuild() still has
    // something valid to draw.
    m_sources = Json::array();
    try {
        // The default stands in only while nothing is stored, and only in memory: it reaches the
        // preferences with the first change that calls saveSettings().
        if (CatalogueSources::isStored(m_prefs)) {
            m_sources = CatalogueSources::load(m_prefs);
        } else if (!defaultApiBaseUrl().isEmpty()) {
            // A build without a default catalogue shows no row without an address.
            Json source = CatalogueSources::defaultSource();
            // Replaces the address inside the default source with the one fixed for this run, so
            // the row keeps its address when the page is opened again in another language.
            source["url"] = toStd(defaultApiBaseUrl());
            m_sources.push_back(std::move(source));
        }
    } catch (const std::exception& e) {
        // An unreadable list shows empty; the first change stores a readable one.
        logLine(QStringLiteral("Discovery sources unreadable: ") + QString::fromUtf8(e.what()));
    }
    rebuild();
}

// Writes the whole array, not a single entry, so callers must finish changing m_sources before the
// call.
void HomeSettingsPage::saveSettings() {
    CatalogueSources::save(m_prefs, m_sources);
    ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
}

void HomeSettingsPage::rebuild() {
    // Rows are made anew from m_sources on each call; no pointer to a row or its widgets may be
    // kept across it.
    m_list->clear();
    for (int i = 0; i < int(m_sources.size()); ++i) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("apiUrlRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 0, 8, 0);
        // The handle passes its presses on to the list, which starts the drag.
        auto* handle = new QLabel(row);
        handle->setObjectName(QStringLiteral("apiUrlHandle"));
        handle->setPixmap(paintedIconPixmap(PaintedIcon::dragHandle, 20, {}, row->devicePixelRatioF()));
        handle->setToolTip(pickText("拖动排序", "Drag to reorder"));
        handle->setCursor(Qt::OpenHandCursor);
        line->addWidget(handle);
        auto* content = new QWidget;
        auto* contentLine = new QHBoxLayout(content);
        contentLine->setContentsMargins(8, 12, 8, 12);
        const QString address = jsonText(m_sources[size_t(i)], "url");
        // The catalogue that comes with the application has an address of its own making; its
        // name says more.
        const bool starter = StarterCatalogue::isStarterAddress(address);
        auto* url = new ElidedLabel(
            starter ? pickText("内置角色目录（随 VOrel 附带）", "Starter catalogue (comes with VOrel)") : address, 1, content);
        url->setObjectName(QStringLiteral("apiUrlText"));
        // The name hides the real address, which stays readable as a tooltip.
        if (starter) url->setToolTip(address);
        contentLine->addWidget(url, 1);
        const QString id = jsonText(m_sources[size_t(i)], "id");
        // Rows are found by id when the gesture ends: the list may have moved meanwhile.
        auto indexOf = [this, id] {
            for (int at = 0; at < int(m_sources.size()); ++at)
                if (jsonText(m_sources[size_t(at)], "id") == id) return at;
            return -1;
        };
        auto* swipe = new SwipeRow(content,
                                   {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                     [this, indexOf](QPoint) { fireAndForget(confirmAndRemove(indexOf())); }},
                                    {SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                                     [this, indexOf](QPoint) { fireAndForget(showUrlDialog(indexOf())); }}},
                                   row);
        swipe->setObjectName(QStringLiteral("apiUrlSwipe"));
        line->addWidget(swipe, 1);
        auto* item = new QListWidgetItem(m_list);
        // An item does not take its size from the widget set on it; without this hint the row
        // would get the height of an empty text item.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// Repeats in m_sources the move the list has already shown. `to` counts positions before the
// removal, so a move downwards is one too high once the source is taken out. With A, B, C,
// dragging A to the end gives from 0 and to 3; `to` becomes 2 and the result is B, C, A. Dragging
// C to the top gives from 2 and to 0, which stays 0, for C, A, B.
void HomeSettingsPage::moveSource(int from, int to) {
    const int count = int(m_sources.size());
    // The call arrives queued, so the array may have become shorter since the drag.
    if (from < 0 || from >= count) return;
    if (from < to) --to;
    // After the erase the array holds count - 1 sources, so count - 1 is its end and the last
    // valid place to insert.
    to = std::clamp(to, 0, count - 1);
    // Copied out first, because the erase destroys the element.
    Json moved = m_sources[size_t(from)];
    m_sources.erase(m_sources.begin() + from);
    m_sources.insert(m_sources.begin() + to, std::move(moved));
    saveSettings();
    rebuild();
}

// Adds a source when `index` is negative and edits the one at `index` otherwise; an index past the
// end does nothing. The address is checked when the confirm button is clicked, while the dialog is
// still open, and m_sources is touched only after the dialog was accepted.
QCoro::Task<void> HomeSettingsPage::showUrlDialog(int index) {
    const bool editing = index >= 0;
    if (editing && index >= int(m_sources.size())) co_return;
    const QString editedId = editing ? jsonText(m_sources[size_t(index)], "id") : QString();
    // The page can be destroyed while the coroutine waits; this pointer then turns null, where
    // `this` would dangle.
    QPointer<HomeSettingsPage> self(this);
    OwnedDialog<QDialog> dialog(new QDialog(DialogRunner::host(this)));
    dialog->setObjectName(QStringLiteral("apiUrlDialog"));
    dialog->setWindowTitle(editing ? pickText("编辑API地址", "Edit catalogue address") : pickText("添加API地址", "Add catalogue address"));
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog.get());
    auto* heading = plainLabel(dialog->windowTitle(), dialog.get());
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    heading->setFont(bold);
    column->addWidget(heading);
    column->addWidget(new QLabel(pickText("API地址", "Address"), dialog.get()));
    auto* field = new QLineEdit(dialog.get());
    field->setObjectName(QStringLiteral("apiUrlField"));
    if (editing) field->setText(jsonText(m_sources[size_t(index)], "url"));
    column->addWidget(field);
    auto* error = new FieldErrorLabel(field, dialog.get());
    error->setObjectName(QStringLiteral("apiUrlError"));
    column->addWidget(error);
    auto* scan =
        new QPushButton(paintedIcon(PaintedIcon::qrScanner), pickText("扫描二维码", "Scan QR Code"), dialog.get());
    scan->setObjectName(QStringLiteral("apiUrlScan"));
    // The dialog may be closed while the scanner is still open, which makes this pointer null.
    QPointer<QLineEdit> target(field);
    connect(scan, &QPushButton::clicked, dialog.get(), [target] {
        // The pointer is passed as a parameter and not captured: a coroutine keeps its parameters
        // in its own frame, while captures live in the lambda object, which is gone when the click
        // handler returns.
        auto run = [](QPointer<QLineEdit> into) -> QCoro::Task<void> {
            auto scanning = QRScanPage::scan(AppNavigator::of(into));
            const std::optional<QString> text = co_await std::move(scanning);
            // A scan without a result leaves the typed text as it was. Scanned text gets no check
            // here; it passes through the same one as typed text on confirm.
            if (text && into) into->setText(*text);
        };
        fireAndForget(run(target));
    });
    column->addWidget(scan, 0, Qt::AlignLeft);
    auto* buttons = new QDialogButtonBox(dialog.get());
    buttons->addButton(pickText("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* confirm =
        buttons->addButton(editing ? pickText("保存", "Save") : pickText("添加", "Add"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("apiUrlConfirm"));
    column->addWidget(buttons);
    // Only rejected() is connected. The box's accepted() is left alone so that the confirm button
    // closes the dialog through the address check below and not around it.
    connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    QDialog* raw = dialog.get();
    // The field and the error label are children of the dialog, which is also the context of this
    // connection, so the captured pointers live as long as the handler can run.
    connect(confirm, &QPushButton::clicked, raw, [raw, field, error] {
        const QString url = field->text().trimmed();
        // Both refusals return before accept(), so the dialog stays open with the message and the
        // text can be corrected. Spaces alone count as empty.
        if (url.isEmpty()) {
            error->showError(pickText("请输入API地址", "Please enter the API address"));
            return;
        }
        // Letter case counts: "HTTP://" is refused.
        if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
            error->showError(
                pickText("API地址必须以http://或https://开头", "API address must start with http:// or https://"));
            return;
        }
        raw->accept();
    });
    field->setFocus();
    QPointer<QDialog> alive(dialog.get());
    auto shown = DialogRunner::run(dialog.get());
    const int result = co_await std::move(shown);
    // If the dialog was destroyed during the wait, for example together with its parent, the owner
    // gives up its pointer so that it is not deleted a second time.
    if (!alive) (void)dialog.release();
    // Must come before the field is read, since the field goes away with the dialog.
    if (!self || !alive || result != QDialog::Accepted) co_return;
    const QString url = field->text().trimmed();
    if (editing) {
        // The source is found again by id: the list may have changed while the dialog was open.
        for (Json& source : m_sources)
            if (jsonText(source, "id") == editedId) source["url"] = toStd(url);
    } else {
        Json source = Json::object();
        // Later edits, deletes and swipes find the source by this id, so it must differ from the
        // others in the list. It is the current time in milliseconds, stored as text.
        source["id"] = toStd(QString::number(QDateTime::currentMSecsSinceEpoch()));
        source["url"] = toStd(url);
        // The number of sources before the addition: 0 in an empty list, 2 when two are already
        // there.
        source["order"] = qint64(m_sources.size());
        m_sources.push_back(std::move(source));
    }
    saveSettings();
    rebuild();
}

// Deletes one source after the person has typed the confirmation word. An index of -1, which the
// row's lookup gives for a source that is no longer there, ends at the first check without a
// question.
QCoro::Task<void> HomeSettingsPage::confirmAndRemove(int index) {
    if (index < 0 || index >= int(m_sources.size())) co_return;
    // Taken before the wait; the index is not used again once the answer is there.
    const QString id = jsonText(m_sources[size_t(index)], "id");
    QPointer<HomeSettingsPage> self(this);
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = jsonText(m_sources[size_t(index)], "url");
    texts.message =
        pickText("确定要删除这个API地址吗？\n请输入 \"delete\" 以确认删除",
                 "Are you sure you want to delete this API URL?\nPlease enter \"delete\" to confirm deleting");
    texts.hint = pickText("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入的确认词不正确", "The input confirmation word is incorrect");
    texts.trimInput = true;
    // The word is the same in both languages and must agree with the one quoted in the message and
    // the hint.
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool yes = co_await std::move(asking);
    // The page is checked first: after a wait in which it was destroyed, m_sources no longer
    // exists.
    if (!self || !yes) co_return;
    for (size_t at = 0; at < m_sources.size(); ++at)
        if (jsonText(m_sources[at], "id") == id) {
            m_sources.erase(m_sources.begin() + qsizetype(at));
            // Erasing shifts the later sources down by one, so the loop stops here; at most one
            // source is removed per confirmation.
            break;
        }
    saveSettings();
    rebuild();
}

}  // namespace vorel
