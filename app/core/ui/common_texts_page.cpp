/*
 * Keeps a list of reusable snippets that can be copied, edited, deleted and selected in bulk.
 * m_items and m_keys run in parallel: an entry and its key are inserted, moved and erased at the
 * same index, and a key is not given out twice. A change to the list goes through save and then
 * rebuild, which replaces the rows, so the positions held by their handlers match the list again.
 * Editing and deleting wait for a dialog and therefore remember the key instead of the position,
 * and a QPointer tells them afterwards whether the page still exists.
 */
#include "core/ui/common_texts_page.h"

#include "core/async.h"
#include "core/floating_ball_controller.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/swipe_gesture.h"
#include "core/ui/tap_area.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "storage/path_utils.h"
#include "storage/stores/preference_value_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace vorel {

namespace {

constexpr int kDerivedLength = 10;
constexpr int kExpandedHeight = 60;

// An entry that is not an object reads as empty text, so it is listed as "..." and cannot be
// copied.
QString itemText(const Json& item, const char* key) { return item.is_object() ? jsonText(item, key) : QString(); }

// The snippet's name on one line, cut with an ellipsis to its width.
ElidedLabel* nameLabel(const QString& text, QWidget* parent) {
    auto* label = new ElidedLabel(text, 1, parent);
    label->setObjectName(QStringLiteral("commonTextName"));
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setMinimumWidth(20);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// A card: a rounded surface with a soft shadow under it.
class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The body leaves 2 pixels free at the bottom, and the shadow is the same shape moved down by
    // 2, so painting the body over it leaves just a strip below. In a card 50 high the body covers
    // 0 to 48 and the shadow 2 to 50.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(rect()).adjusted(1, 0, -1, -2);
        QPainterPath shadow;
        shadow.addRoundedRect(body.translated(0, 2), 12, 12);
        p.fillPath(shadow, QColor(0, 0, 0, 60));
        QPainterPath shape;
        shape.addRoundedRect(body, 12, 12);
        p.fillPath(shape, AppTheme::scheme().surfaceContainerLow);
    }
};

// The expanded snippet's full text, on a faint rounded box.
class SnippetBox final : public QWidget {
public:
    SnippetBox(const QString& text, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("commonTextFull"));
        setFixedHeight(kExpandedHeight);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(6, 4, 2, 4);
        auto* view = new QPlainTextEdit(text, this);
        view->setReadOnly(true);
        view->setFrameShape(QFrame::NoFrame);
        view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
        view->viewport()->setAutoFillBackground(false);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QFont f = view->font();
        f.setPixelSize(13);
        view->setFont(f);
        column->addWidget(view);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& s = AppTheme::scheme();
        const QColor base = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::withAlpha(s.outline, 0.2), 1));
        p.setBrush(AppTheme::withAlpha(base, 0.3));
        // Half a pixel of inset puts the centre of the 1-pixel outline in the middle of a pixel,
        // which keeps it sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// A row that follows a horizontal swipe, showing what releasing would do on the uncovered side:
// delete (red, swiping towards the end) or edit (blue, towards the start).
class SwipeRow final : public QWidget {
public:
    explicit SwipeRow(QWidget* parent) : QWidget(parent) {}
    // The content becomes a child without a layout; layoutContent places it by hand, since a
    // layout would undo the swipe offset. A card is first created on the page body and moves here,
    // so it is deleted with this row.
    void setContent(QWidget* content) {
        m_content = content;
        content->setParent(this);
        setMinimumHeight(content->sizeHint().height());
    }
    void setOffset(int dx) {
        m_offset = dx;
        layoutContent();
        update();
    }
    [[nodiscard]] QSize sizeHint() const override { return m_content ? m_content->sizeHint() : QSize(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return m_content ? m_content->minimumSizeHint() : QSize(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // With no layout in between, the height has to be passed on from the content. Content whose
    // height does not depend on its width answers with its size hint, and missing content with 0.
    [[nodiscard]] int heightForWidth(int w) const override {
        if (!m_content) return 0;
        return m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : m_content->sizeHint().height();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        layoutContent();
    }
    void paintEvent(QPaintEvent*) override {
        if (m_offset == 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool toEnd = m_offset > 0;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(shape, toEnd ? QColor(255, 82, 82, 77) : QColor(68, 138, 255, 77));
        const QPixmap icon =
            paintedIconPixmap(toEnd ? PaintedIcon::trash : PaintedIcon::edit, 22, Qt::white, devicePixelRatioF());
        const int y = (height() - 22) / 2;
        // The icon sits 16 pixels in from the edge that the content moves away from: x is 16 for a
        // swipe to the right, and 300 - 16 - 22 = 262 for one to the left in a row of 300.
        p.drawPixmap(toEnd ? 16 : width() - 16 - 22, y, icon);
    }

private:
    void layoutContent() {
        // The content keeps the full width while it is moved, so it slides past the far edge and
        // is clipped there instead of being squeezed.
        if (m_content) m_content->setGeometry(m_offset, 0, width(), height());
    }
    QPointer<QWidget> m_content;
    int m_offset = 0;
};

// The full-page editor of one snippet, on the nearest navigator. It pops with {"name", "text"}
// (both trimmed) after Save, and without a result when closed.
class CommonTextEditPage final : public QWidget {
public:
    CommonTextEditPage(const Json& start, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("commonTextEditor"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new PageTitleBar(pickText("常用文字", "Common Texts"), "commonTextClose", PaintedIcon::close,
                                     pickText("关闭", "Close"), this);
        auto* save = bar->addTextButton("commonTextSave", pickText("保存", "Save"));
        column->addWidget(bar);
        auto* form = new QVBoxLayout();
        form->setContentsMargins(16, 16, 16, 16);
        form->setSpacing(0);
        auto* nameLabel = new QLabel(pickText("名称（可选）", "Name (Optional)"), this);
        form->addWidget(nameLabel);
        m_name = new QLineEdit(itemText(start, "name"), this);
        m_name->setObjectName(QStringLiteral("commonTextNameField"));
        m_name->setPlaceholderText(pickText("名称（可选）", "Name (Optional)"));
        form->addWidget(m_name);
        form->addSpacing(16);
        TextareaWithFullScreen::Options options;
        options.labelText = pickText("文字内容", "Text Content");
        options.hintText = pickText("请输入文字内容", "Please enter text content");
        options.maxLines = 5;
        m_text = new TextareaWithFullScreen(options, this);
        m_text->setObjectName(QStringLiteral("commonTextTextField"));
        m_text->setText(itemText(start, "text"));
        form->addWidget(m_text);
        form->addStretch();
        column->addLayout(form, 1);
        connect(save, &QPushButton::clicked, this, [this] { submit(); });
    }

private:
    // The name may be empty, the text may not: a text of just spaces or line breaks brings a
    // warning and the page stays open. The "text" key in the result is what tells editItem that
    // Save was used.
    void submit() {
        const QString text = m_text->text().trimmed();
        if (text.isEmpty()) {
            ToastUtils::showWarning(pickText("请输入文字内容", "Please enter text content"));
            return;
        }
        if (AppNavigator* nav = AppNavigator::of(this))
            nav->pop(QVariantMap{{QStringLiteral("name"), m_name->text().trimmed()}, {QStringLiteral("text"), text}});
    }

    QLineEdit* m_name;
    TextareaWithFullScreen* m_text;
};

}  // namespace

// Ten characters of the trimmed text plus dots: "Thanks for waiting" becomes "Thanks for...". The
// dots also follow a short text, so "Hi" becomes "Hi...", and an empty one gives the dots alone.
QString CommonTextsPage::derivedName(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QStringLiteral("...");
    return t.left(kDerivedLength) + QStringLiteral("...");
}

// The derived name is worked out at display time and not stored, so it follows later edits of the
// text. A name made of spaces counts as missing.
QString CommonTextsPage::displayName(const Json& item) {
    const QString name = itemText(item, "name").trimmed();
    return name.isEmpty() ? derivedName(itemText(item, "text")) : name;
}

// Without a preference store the page starts empty and works in memory, since save then returns at
// once. The first rebuild must stay last, because it uses the body column and the selection bar
// made before it.
CommonTextsPage::CommonTextsPage(PreferenceValueStore* preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences) {
    setObjectName(QStringLiteral("commonTextsPage"));
    if (m_preferences) {
        m_items = m_preferences->getCommonTexts();
        // Stored text that could not be read is held here until the first save, which puts a copy
        // aside before it writes the new list.
        m_unreadable = m_preferences->unreadableCommonTexts();
        if (m_unreadable) logLine(QStringLiteral("常用文字无法读取，显示为空列表"));
    }
    // Keys count up and are not reused after a deletion, so a key remembered during a dialog
    // cannot come to mean another snippet.
    for (size_t i = 0; i < m_items.size(); ++i) m_keys.push_back(m_nextKey++);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageTitleBar(pickText("常用文字", "Common Texts"), "commonTextsBack", PaintedIcon::back,
                             pickText("返回", "Back"), this);
    auto* add = m_bar->addIconButton("commonTextsAdd", PaintedIcon::plus, pickText("添加", "Add"));
    auto* more = m_bar->addIconButton("commonTextsMenu", PaintedIcon::more, QString());
    column->addWidget(m_bar);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("commonTextsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_body = new QWidget(scroll);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(12, 12, 12, 12);
    m_bodyColumn->setSpacing(8);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);

    m_selectBar = new QWidget(this);
    m_selectBar->setObjectName(QStringLiteral("commonTextsSelectBar"));
    m_selectBar->setAutoFillBackground(true);
    QPalette barPalette = m_selectBar->palette();
    barPalette.setColor(QPalette::Window, AppTheme::scheme().surface);
    m_selectBar->setPalette(barPalette);
    auto* barRow = new QHBoxLayout(m_selectBar);
    barRow->setContentsMargins(16, 8, 16, 8);
    m_selectCount = new QLabel(m_selectBar);
    m_selectCount->setObjectName(QStringLiteral("commonTextsSelectedCount"));
    m_selectDelete = new QPushButton(m_selectBar);
    m_selectDelete->setObjectName(QStringLiteral("commonTextsDeleteSelected"));
    m_selectDelete->setProperty("role", QStringLiteral("text"));
    barRow->addWidget(m_selectCount);
    barRow->addStretch();
    barRow->addWidget(m_selectDelete);
    auto* barBorder = new QFrame(this);
    barBorder->setFixedHeight(1);
    barBorder->setAutoFillBackground(true);
    QPalette borderPalette = barBorder->palette();
    borderPalette.setColor(QPalette::Window, QColor(0, 0, 0, 26));
    barBorder->setPalette(borderPalette);
    // There is no member for this line; rebuild finds it by this name to show it together with the
    // bar, so the two strings must match.
    barBorder->setObjectName(QStringLiteral("commonTextsSelectBarBorder"));
    column->addWidget(barBorder);
    column->addWidget(m_selectBar);

    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(openCreateDialog()); });
    connect(more, &QToolButton::clicked, this, &CommonTextsPage::showMenu);
    connect(m_selectDelete, &QPushButton::clicked, this, &CommonTextsPage::deleteSelected);
    rebuild();
}

CommonTextsPage::~CommonTextsPage() = default;

bool CommonTextsPage::isSelected(int position) const {
    return position >= 0 && position < int(m_keys.size()) && m_selected.contains(m_keys[size_t(position)]);
}

// The copied snippet moves to the front, which keeps the latest used at the top, also in the
// stored list. Both lists get the same move: with keys 0, 1, 2, copying position 2 gives 2, 0, 1.
// An entry without text leaves the clipboard and the order alone.
void CommonTextsPage::copyAndPromote(int position) {
    if (position < 0 || position >= int(m_items.size())) return;
    const QString text = itemText(m_items[size_t(position)], "text");
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
    ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
    Json item = m_items[size_t(position)];
    m_items.erase(m_items.begin() + position);
    m_items.insert(m_items.begin(), std::move(item));
    const quint64 key = m_keys[size_t(position)];
    m_keys.erase(m_keys.begin() + position);
    m_keys.insert(m_keys.begin(), key);
    save();
    rebuild();
}

void CommonTextsPage::toggleSelect(int position) {
    if (position < 0 || position >= int(m_keys.size())) return;
    const quint64 key = m_keys[size_t(position)];
    // remove returns false when the key was not ticked, and then the key is added. Ticks hold
    // keys, so they stay with their snippets when the order changes.
    if (!m_selected.remove(key)) m_selected.insert(key);
    rebuild();
}

void CommonTextsPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    // Cleared on the way in as well as out, so an earlier choice cannot come back to be deleted.
    m_selected.clear();
    rebuild();
}

void CommonTextsPage::toggleExpanded(int position) {
    if (!m_expanded.remove(position)) m_expanded.insert(position);
    rebuild();
}

// Leaves saving and redrawing to the caller, so that several keys can go in one pass. An unknown
// key is ignored.
void CommonTextsPage::removeKey(quint64 key) {
    const auto it = std::find(m_keys.begin(), m_keys.end(), key);
    if (it == m_keys.end()) return;
    // The index is taken from the iterator, so the item must go before the key's erase makes that
    // iterator invalid.
    m_items.erase(m_items.begin() + (it - m_keys.begin()));
    m_keys.erase(it);
    m_selected.remove(key);
}

void CommonTextsPage::deleteSelected() {
    // removeKey takes keys out of m_selected, so the loop runs over a copy.
    const QSet<quint64> ticked = m_selected;
    for (const quint64 key : ticked) removeKey(key);
    m_selected.clear();
    m_multiSelect = false;
    save();
    rebuild();
}

// After the wait this uses no member, so it can finish even when the page is gone; the callers
// check for that before they use the result. Nothing is returned when there is no navigator or the
// editor was closed without Save.
QCoro::Task<std::optional<Json>> CommonTextsPage::editItem(Json start) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return std::nullopt;
    auto pushed = nav->pushForResult(new CommonTextEditPage(start), QStringLiteral("/creator/common_texts/edit"));
    const QVariant result = co_await std::move(pushed);
    const QVariantMap map = result.toMap();
    if (!map.contains(QStringLiteral("text"))) co_return std::nullopt;
    Json item = Json::object();
    item["name"] = toStd(map.value(QStringLiteral("name")).toString());
    item["text"] = toStd(map.value(QStringLiteral("text")).toString());
    co_return item;
}

QCoro::Task<void> CommonTextsPage::openCreateDialog() {
    QPointer<CommonTextsPage> self(this);
    auto editing = editItem(Json::object());
    const std::optional<Json> item = co_await std::move(editing);
    if (!self || !item) co_return;
    // New snippets go to the front, with a fresh key at the same index.
    m_items.insert(m_items.begin(), *item);
    m_keys.insert(m_keys.begin(), m_nextKey++);
    save();
    rebuild();
}

QCoro::Task<void> CommonTextsPage::openEditDialog(int position) {
    if (position < 0 || position >= int(m_items.size())) co_return;
    QPointer<CommonTextsPage> self(this);
    // The position is good until the wait; the list may change while the editor is open, so the
    // key finds the place again. If this was position 2 and an entry before it goes away, the edit
    // lands at 1; if the snippet itself is gone, the edit is dropped.
    const quint64 key = m_keys[size_t(position)];
    auto editing = editItem(m_items[size_t(position)]);
    const std::optional<Json> item = co_await std::move(editing);
    if (!self || !item) co_return;
    const auto it = std::find(m_keys.begin(), m_keys.end(), key);
    if (it == m_keys.end()) co_return;
    m_items[size_t(it - m_keys.begin())] = *item;  // in place: an edit does not promote
    save();
    rebuild();
}

QCoro::Task<void> CommonTextsPage::confirmDelete(int position) {
    if (position < 0 || position >= int(m_items.size())) co_return;
    QPointer<CommonTextsPage> self(this);
    const quint64 key = m_keys[size_t(position)];
    int answer = -1;
    {
        // The question goes to the application's navigator, which the panel would cover.
        const FloatingBallController::PanelHidden panelHidden;
        auto asking = ChoiceDialog::ask(
            AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
            pickText("确定要删除这条常用文字吗？", "Are you sure you want to delete this common text?"),
            {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
        answer = co_await std::move(asking);
    }
    if (!self) co_return;
    // Choices count from 0, so 1 is Confirm. Other answers, the initial -1 included, leave the
    // list as it is.
    if (answer == 1) {
        removeKey(key);
        save();
    }
    // Runs after a refusal too: the new rows start with offset 0.
    rebuild();
}

QCoro::Task<void> CommonTextsPage::clearAllDialog() {
    QPointer<CommonTextsPage> self(this);
    bool confirmed = false;
    {
        const FloatingBallController::PanelHidden panelHidden;
        ConfirmWordDialog::Texts texts;
        texts.title = pickText("确认删除", "Confirm Delete");
        texts.message = pickText("确定要清空所有常用文字吗？", "Are you sure you want to clear all common texts?");
        texts.hint = pickText("请输入delete", "Please enter delete");
        texts.wrongWordWarning = pickText("确认词不正确", "Incorrect confirmation word");
        texts.trimInput = true;
        auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
        confirmed = co_await std::move(asking);
    }
    if (!self) co_return;
    if (!confirmed) {
        ToastUtils::showWarning(pickText("确认词不正确", "Incorrect confirmation word"));
        co_return;
    }
    // Items, keys and ticks go together; m_nextKey runs on, so an edit still waiting from before
    // cannot write into a later snippet.
    m_items = Json::array();
    m_keys.clear();
    m_selected.clear();
    save();
    rebuild();
}

// Expects m_unreadable to be set. Writes that text to a file of its own, with the time in
// milliseconds in the name to keep it apart from earlier copies, and reports whether that worked.
// On false, save stops and does not write over the stored original.
bool CommonTextsPage::keepUnreadable() {
    QString error;
    QString path;
    try {
        path = PathUtils::documentsPath() + QStringLiteral("/common_texts.unreadable-") +
               QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".json");
        QSaveFile file(path);
        // The steps stop at the first failure. Permissions are narrowed to the owner before the
        // text goes in, and QSaveFile puts the file under its final name in commit, so a failed
        // write leaves no half-written copy.
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(m_unreadable->toUtf8()) < 0 || !file.commit())
            error = file.errorString();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        logLine(QStringLiteral("保留无法读取的常用文字失败: ") + error);
        ToastUtils::showError(pickText("无法保留读取不了的常用文字，未保存: ",
                                       "The unreadable common texts could not be kept, nothing was saved: ") +
                              error);
        return false;
    }
    logLine(QStringLiteral("无法读取的常用文字已另存为 ") + path);
    // Forgotten once kept, so later saves do not write the copy again.
    m_unreadable.reset();
    return true;
}

void CommonTextsPage::save() {
    if (!m_preferences) return;
    // The copy comes before the write that replaces the stored text. If it fails, the change stays
    // on screen but is not stored, and the next save tries again because m_unreadable is still
    // set.
    if (m_unreadable && !keepUnreadable()) return;
    m_preferences->saveCommonTexts(m_items);
}

// Wraps a card or a selection row, so both modes can be swiped. The actions carry the position at
// build time, which holds as long as these rows do, since a change of the list builds new ones.
// The QPointer covers an action that runs after the page is gone.
QWidget* CommonTextsPage::withSwipe(QWidget* row, int position, QWidget* parent) {
    auto* swipe = new SwipeRow(parent);
    swipe->setContent(row);
    QPointer<CommonTextsPage> self(this);
    auto* gesture =
        new SwipeGesture(row, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                [self, position](QPoint) {
                                    if (self) fireAndForget(self->confirmDelete(position));
                                }},
                               {SwipeGesture::Direction::Left, pickText("编辑", "Edit"), [self, position](QPoint) {
                                    if (self) fireAndForget(self->openEditDialog(position));
                                }}});
    connect(gesture, &SwipeGesture::dragged, swipe, [swipe](QPoint, int dx) { swipe->setOffset(dx); });
    return swipe;
}

QWidget* CommonTextsPage::buildCard(int position, QWidget* parent) {
    const Json& item = m_items[size_t(position)];
    auto* card = new Card(parent);
    card->setObjectName(QStringLiteral("commonTextCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 8, 8, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->addWidget(nameLabel(displayName(item), card), 1);
    auto* copy = PageTitleBar::iconButton(card, "commonTextCopy", PaintedIcon::copy,
                                          pickText("已复制到剪贴板", "Copied to the clipboard"));
    copy->setIconSize(QSize(18, 18));
    const bool expanded = isExpanded(position);
    auto* expand = PageTitleBar::iconButton(card, "commonTextExpand",
                                            expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, QString());
    row->addWidget(copy);
    row->addWidget(expand);
    column->addLayout(row);
    // The text box exists while the card is expanded; toggleExpanded rebuilds the rows instead of
    // hiding it.
    if (expanded) column->addWidget(new SnippetBox(itemText(item, "text"), card));
    connect(copy, &QToolButton::clicked, this, [this, position] { copyAndPromote(position); });
    connect(expand, &QToolButton::clicked, this, [this, position] { toggleExpanded(position); });
    return card;
}

QWidget* CommonTextsPage::buildSelectRow(int position, QWidget* parent) {
    const Json& item = m_items[size_t(position)];
    auto* row = new TapArea([this, position] { toggleSelect(position); }, parent);
    row->setObjectName(QStringLiteral("commonTextSelectRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 8, 6);
    auto* tick = new QCheckBox(row);
    tick->setObjectName(QStringLiteral("commonTextTick"));
    tick->setChecked(isSelected(position));
    // clicked comes from the user, whereas toggled would also report a change made by setChecked.
    // The tick and the row around it lead to the same toggleSelect.
    connect(tick, &QCheckBox::clicked, this, [this, position] { toggleSelect(position); });
    line->addWidget(tick, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(nameLabel(displayName(item), row));
    auto* subtitle = new QLabel(row);
    subtitle->setObjectName(QStringLiteral("commonTextSubtitle"));
    const QString full = itemText(item, "text");
    // Line breaks become spaces and the text is cut at 2 * 260 = 520 pixels, measured in the
    // label's own font. Wrapping at words may still need a third line, which the maximum height
    // keeps out of sight.
    const QFontMetrics fm(subtitle->font());
    // Two lines at most: the text up to what two lines of the panel's width hold.
    subtitle->setText(
        fm.elidedText(QString(full).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, 2 * 260));
    subtitle->setWordWrap(true);
    subtitle->setMaximumHeight(2 * fm.lineSpacing() + 2);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    return row;
}

// Throws the rows away and builds them from the current state. This keeps the positions in the
// handlers and the tick and expand marks in step with the data, at the cost of making the whole
// list again for a single change.
void CommonTextsPage::rebuild() {
    clearLayout(m_bodyColumn);
    if (m_items.empty()) {
        auto* empty = new QLabel(
            pickText("暂无条目。添加一些常用短语吧。", "No entries yet. Add frequently used phrases."), m_body);
        empty->setObjectName(QStringLiteral("commonTextsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        QFont f = empty->font();
        f.setPixelSize(14);
        empty->setFont(f);
        empty->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
        // Space above and below centres the message; with rows present, a single stretch at the
        // end keeps them at the top.
        m_bodyColumn->addStretch();
        m_bodyColumn->addWidget(empty);
        m_bodyColumn->addStretch();
    } else {
        for (int i = 0; i < int(m_items.size()); ++i) {
            QWidget* row = m_multiSelect ? buildSelectRow(i, m_body) : buildCard(i, m_body);
            m_bodyColumn->addWidget(withSwipe(row, i, m_body));
        }
        m_bodyColumn->addStretch();
    }
    m_selectBar->setVisible(m_multiSelect);
    if (QWidget* border = findChild<QWidget*>(QStringLiteral("commonTextsSelectBarBorder")))
        border->setVisible(m_multiSelect);
    m_selectCount->setText(QString::number(m_selected.size()));
    m_selectDelete->setText(pickText("删除", "Delete"));
}

void CommonTextsPage::showMenu() {
    // The lambda captures nothing and takes the page as an argument: its closure is gone when
    // showMenu returns, while arguments live in the coroutine until it ends.
    auto run = [](QPointer<CommonTextsPage> self) -> QCoro::Task<void> {
        // The coroutine owns the menu across the wait. The chosen action belongs to the menu,
        // which must therefore live until the action's data has been read.
        auto menu = std::make_unique<QMenu>();
        menu->setObjectName(QStringLiteral("commonTextsMenuPopup"));
        // Both entries need something to act on. With an empty list the menu stays empty and is
        // not shown.
        if (!self->m_items.empty()) {
            menu->addAction(paintedIcon(PaintedIcon::checklist), pickText("批量选择", "Batch select"))
                ->setData(QStringLiteral("multi_select"));
            menu->addAction(paintedIcon(PaintedIcon::clearAll), pickText("清空所有", "Clear all"))
                ->setData(QStringLiteral("clear_all"));
        }
        QWidget* button = self->m_bar->findChild<QWidget*>(QStringLiteral("commonTextsMenu"));
        const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
        AppNavigator* nav = AppNavigator::of(self);
        if (!nav || menu->isEmpty()) co_return;
        auto shown = nav->showMenu(menu.get(), at);
        QAction* chosen = co_await std::move(shown);
        if (!self || !chosen) co_return;
        // Entries are told apart by their data, as the labels change with the language.
        const QString value = chosen->data().toString();
        if (value == QLatin1String("multi_select"))
            self->toggleMultiSelectMode();
        else if (value == QLatin1String("clear_all"))
            co_await self->clearAllDialog();
    };
    fireAndForget(run(this));
}

void CommonTextsPage::changeEvent(QEvent* event) {
    // Rows take their texts from pickText while they are built, so a new language shows after a
    // rebuild.
    if (event->type() == QEvent::LanguageChange && m_bodyColumn) rebuild();
    QWidget::changeEvent(event);
}

}  // namespace vorel
