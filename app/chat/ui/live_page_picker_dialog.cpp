/*
 * Lists the objects of a JSON collection as clickable rows, narrowed by a search text, and hands
 * the clicked one to a callback. Pages, pins and filter text are kept as members, and a change of
 * the text or the pins discards the rows and builds new ones from them. A click on a star only
 * calls its hook: the star looks different once the opener hands the new pins back through
 * setPinned(). Opening a page and managing the list both close the dialog first and call their
 * hook after that.
 */
#include "chat/ui/live_page_picker_dialog.h"

#include "core/l10n.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

const QColor kPickerStarGrey(158, 158, 158);

}  // namespace

QString LivePagePickerDialog::iconText(const Json& config) {
    const QString icon = jsonText(config, "icon");
    return icon.isEmpty() ? QStringLiteral("🧩") : icon;
}

// The filter is matched as one substring, inner spaces included: " Day P" becomes "day p" and
// finds "My Day Plan", while "plan day" does not.
bool LivePagePickerDialog::passes(const Json& config, const QString& filter) {
    const QString wanted = filter.trimmed().toLower();
    if (wanted.isEmpty()) return true;
    return jsonText(config, "name").toLower().contains(wanted) || jsonText(config, "slug").toLower().contains(wanted);
}

LivePagePickerDialog::LivePagePickerDialog(Json pages, QStringList pinned, Hooks hooks, QWidget* parent)
    : QDialog(parent), m_pinned(std::move(pinned)), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("livePagePicker"));
    setWindowTitle(pickText("选择 LivePage", "Choose a LivePage"));
    resize(460, 520);
    // Iterating a JSON object yields its values, so both forms end up as the same list and the
    // keys are dropped; the rows read the slug from the page itself. Entries that are not objects
    // are left out.
    if (pages.is_object() || pages.is_array())
        for (const Json& page : pages)
            if (page.is_object()) m_pages << page;

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    column->addWidget(title);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("livePageFilter"));
    m_filter->setPlaceholderText(pickText("按名称或 slug 过滤", "Filter by name or slug"));
    m_filter->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filterText = text.trimmed();
        rebuild();
    });
    column->addWidget(m_filter);

    m_empty = new QLabel(pickText("还没有 LivePage", "No LivePages yet"), this);
    m_empty->setObjectName(QStringLiteral("livePageEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty, 1);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("livePageList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_list, 1);

    auto* foot = new QHBoxLayout();
    m_manage = new QPushButton(pickText("管理", "Manage"), this);
    m_manage->setObjectName(QStringLiteral("livePageManage"));
    m_manage->setVisible(bool(m_hooks.manage));
    connect(m_manage, &QPushButton::clicked, this, [this] {
        // Copied before accept(), because m_hooks is gone if closing lets the opener destroy the
        // dialog.
        const auto manage = m_hooks.manage;
        accept();
        if (manage) manage();
    });
    m_close = new QPushButton(pickText("关闭", "Close"), this);
    m_close->setObjectName(QStringLiteral("livePageClose"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    foot->addWidget(m_manage);
    foot->addStretch(1);
    foot->addWidget(m_close);
    column->addLayout(foot);

    // Decided once from the stored pages, not from the filter: a search without hits shows an
    // empty list and keeps the field in reach for another try.
    const bool none = m_pages.isEmpty();
    m_filter->setVisible(!none);
    m_list->setVisible(!none);
    m_empty->setVisible(none);
    rebuild();
}

// The pins change at once, the stars one turn later. Several calls in one turn each queue a
// rebuild, and these draw the latest pins. A queued call is dropped if the dialog is destroyed
// first.
void LivePagePickerDialog::setPinned(QStringList pinned) {
    m_pinned = std::move(pinned);
    // Not inside the star's own click: the rows are rebuilt when the event loop next turns.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

QStringList LivePagePickerDialog::shownSlugs() const {
    QStringList slugs;
    for (int i = 0; i < m_list->count(); ++i) slugs << m_list->item(i)->data(Qt::UserRole).toString();
    return slugs;
}

// Clearing the list also deletes the row widgets set on its items, so no pointer to a row or star
// may be kept across a rebuild.
void LivePagePickerDialog::rebuild() {
    m_list->clear();
    for (const Json& page : std::as_const(m_pages)) {
        if (!passes(page, m_filterText)) continue;
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, jsonText(page, "slug"));
        QWidget* row = rowWidget(page);
        // An item does not measure the widget set on it; without this hint the row would get the
        // height of an empty text item.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// The row is created without a parent, and rebuild() passes it to setItemWidget(), which takes
// ownership. The closures hold copies of the page and slug, so they do not depend on the reference
// passed in.
QWidget* LivePagePickerDialog::rowWidget(const Json& config) {
    const QString slug = jsonText(config, "slug");
    // A tap anywhere on the row but on its star opens the page.
    auto* row = new TapArea(
        [this, config] {
            // Closing may end the opener's wait: only copies are used after it.
            auto open = m_hooks.open;
            const Json chosen = config;
            accept();
            if (open) open(chosen);
        },
        nullptr);
    row->setObjectName(QStringLiteral("livePageRow_") + slug);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 4, 6);
    line->setSpacing(12);
    auto* icon = plainLabel(iconText(config), row);
    icon->setObjectName(QStringLiteral("livePageIcon"));
    icon->setStyleSheet(QStringLiteral("font-size: 20px;"));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = plainLabel(jsonText(config, "name"), row);
    name->setObjectName(QStringLiteral("livePageName"));
    texts->addWidget(name);
    auto* slugLine = plainLabel(QStringLiteral("slug: ") + slug, row);
    slugLine->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150); font-size: 12px;"));
    texts->addWidget(slugLine);
    line->addLayout(texts, 1);
    const bool pinned = m_pinned.contains(slug);
    auto* star = new QToolButton(row);
    star->setObjectName(QStringLiteral("pinStar"));
    star->setProperty("pinned", pinned);
    star->setAutoRaise(true);
    star->setIconSize(QSize(22, 22));
    star->setIcon(pinned ? paintedIcon(PaintedIcon::star, Qt::white) : paintedIcon(PaintedIcon::starOutline, kPickerStarGrey));
    connect(star, &QToolButton::clicked, this, [this, slug] {
        if (m_hooks.togglePin) m_hooks.togglePin(slug);
    });
    line->addWidget(star);
    return row;
}

}  // namespace vorel
