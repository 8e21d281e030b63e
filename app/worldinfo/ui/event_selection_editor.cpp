/*
 * Lets the person tick events in a searchable list and shows the picks as removable chips.
 * m_selection is the single source for both views: a tick or a chip's remove button goes to
 * setChecked(), which changes the selection and then rebuilds rows and chips from it. A search
 * goes through setQuery() and rebuilds only the rows, so picks hidden by the query stay selected.
 * The rows and chips hold no state of their own that would have to be carried over.
 */
#include "worldinfo/ui/event_selection_editor.h"

#include "core/l10n.h"
#include "core/theme/color_scheme.h"
#include "core/ui/app_theme.h"
#include "core/ui/elided_label.h"
#include "core/ui/flow_layout.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "worldinfo/event_book_event.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The unlock list takes the height it needs up to 300 pixels and scrolls beyond that; the
// completion list is 200 pixels high whatever it holds.
constexpr int kUnlockListMax = 300;
constexpr int kCompleteListHeight = 200;

}  // namespace

EventSelectionEditor::EventSelectionEditor(Kind kind, Json candidates, Json selection, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_candidates(candidates.is_array() ? std::move(candidates) : Json::array()),
      m_selection(selection.is_array() ? std::move(selection) : Json::array()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Without candidates only the note is shown and the constructor stops before creating the
    // search field, the rows and the chips. The null checks in the other methods cover this case.
    // The selection passed in is kept and still reported by selectedIds().
    if (m_candidates.empty()) {
        auto* none = new QLabel(pickText("没有可选择的其他事件", "No other events to select"), this);
        none->setObjectName(QStringLiteral("eventSelectionNone"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
        return;
    }
    column->addWidget(new QLabel(pickText("搜索事件", "Search Event"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("eventSelectionSearch"));
    m_search->setPlaceholderText(
        pickText("请输入事件编号、标题或描述", "Please enter the event number, title or description"));
    m_search->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    column->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& q) { setQuery(q); });

    auto* frame = new QScrollArea(this);
    frame->setObjectName(QStringLiteral("eventSelectionList"));
    frame->setWidgetResizable(true);
    frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->setStyleSheet(QStringLiteral("#eventSelectionList { border: 1px solid %1; border-radius: 6px; }")
                             .arg(AppTheme::scheme().outline.name()));
    auto* list = new QWidget(frame);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(4, 4, 4, 4);
    m_rows->setSpacing(2);
    frame->setWidget(list);
    if (m_kind == Kind::complete) {
        frame->setFixedHeight(kCompleteListHeight);
        frame->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        frame->setMaximumHeight(kUnlockListMax);
    }
    column->addWidget(frame);

    m_chipArea = new QWidget(this);
    auto* chipColumn = new QVBoxLayout(m_chipArea);
    chipColumn->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(pickText("已选择的事件:", "Selected Events:"), m_chipArea);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().primary.name()));
    m_chipHeading = heading;
    chipColumn->addWidget(heading);
    auto* chipHost = new QWidget(m_chipArea);
    chipHost->setObjectName(QStringLiteral("eventSelectionChips"));
    // The chips wrap onto further lines here; rebuildChips() later reaches the host widget through
    // this layout's parentWidget().
    m_chips = new FlowLayout(chipHost, 6);
    chipColumn->addWidget(chipHost);
    auto* noneHint = new QLabel(pickText("请选择需要完成的事件", "Please select the event to complete"), m_chipArea);
    noneHint->setObjectName(QStringLiteral("eventSelectionEmpty"));
    noneHint->setStyleSheet(QStringLiteral("color: grey;"));
    m_noneHint = noneHint;
    chipColumn->addWidget(noneHint);
    column->addWidget(m_chipArea);

    // The first fill has to wait until the layouts, the heading and the hint all exist, because
    // the rebuilds write to them.
    rebuildCandidates();
    rebuildChips();
}

// The ids come in the order of the selection: first those stored, then new picks in the order they
// were ticked.
QStringList EventSelectionEditor::selectedIds() const {
    QStringList ids;
    for (const Json& e : m_selection) ids << EventBookUi::idOf(e);
    return ids;
}

// Title and description are matched without regard to case, the number by its decimal digits: the
// query "1" finds the events 1, 10 and 21. An empty query shows the whole list in its original
// order.
Json EventSelectionEditor::shownCandidates() const {
    if (m_query.isEmpty()) return m_candidates;
    const QString needle = m_query.toLower();
    Json shown = Json::array();
    for (const Json& e : m_candidates)
        if (jsonText(e, "title").toLower().contains(needle) || jsonText(e, "desp").toLower().contains(needle) ||
            QString::number(EventBookEvent::numberOf(e)).contains(m_query))
            shown.push_back(e);
    return shown;
}

void EventSelectionEditor::setQuery(const QString& query) {
    m_query = query;
    // Keeps the field in step when the query is set from code. setText() emits textChanged and so
    // enters this method once more; there the texts are equal, and the comparison ends the
    // recursion.
    if (m_search && m_search->text() != query) m_search->setText(query);
    rebuildCandidates();
}

void EventSelectionEditor::setChecked(const QString& id, bool checked) {
    if (checked) {
        // The event is looked up among all candidates, not only those the query shows. An id that
        // no candidate has adds nothing.
        for (const Json& e : m_candidates)
            if (EventBookUi::idOf(e) == id) {
                m_selection.push_back(e);
                break;
            }
    } else {
        // Removing builds a new list without the id, so every entry carrying it goes and the order
        // of the rest is kept.
        Json kept = Json::array();
        for (const Json& e : m_selection)
            if (EventBookUi::idOf(e) != id) kept.push_back(e);
        m_selection = std::move(kept);
    }
    // Both views are rebuilt whichever one the change came from: removing a chip has to untick its
    // row, and ticking a row has to add a chip.
    rebuildCandidates();
    rebuildChips();
}

void EventSelectionEditor::rebuildCandidates() {
    if (!m_rows) return;
    EventBookUi::clearLayout(m_rows);
    // The ids are collected once before the loop, so each row needs only a lookup.
    const QStringList picked = selectedIds();
    for (const Json& e : shownCandidates()) {
        const QString id = EventBookUi::idOf(e);
        // Created without a parent; adding it to m_rows below hands it to the list widget, which
        // then owns it.
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("eventSelectionRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("eventSelectionCheck"));
        box->setProperty("eventId", id);
        box->setChecked(picked.contains(id));
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* title = new ElidedLabel(EventBookUi::eventLabel(e), 1, row);
        texts->addWidget(title);
        auto* desp = new ElidedLabel(jsonText(e, "desp"), 1, row);
        desp->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(desp);
        line->addLayout(texts, 1);
        // clicked reports only the person's clicks, so setting the tick from code does not change
        // the selection. The id is captured by value because e is gone after the loop. The handler
        // rebuilds the rows and so discards the very box that sent the signal, which works because
        // clearLayout() defers the deletion.
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) { setChecked(id, on); });
        m_rows->addWidget(row);
    }
    // Keeps a few rows together at the top instead of spreading them over the height. It is added
    // anew each time because clearLayout() empties the layout.
    m_rows->addStretch();
}

void EventSelectionEditor::rebuildChips() {
    if (!m_chips) return;
    EventBookUi::clearLayout(m_chips);
    const ColorScheme& colors = AppTheme::scheme();
    for (const Json& e : m_selection) {
        const QString id = EventBookUi::idOf(e);
        auto* chip = new QFrame();
        chip->setObjectName(QStringLiteral("eventSelectionChip"));
        chip->setAttribute(Qt::WA_StyledBackground, true);
        chip->setStyleSheet(
            QStringLiteral("#eventSelectionChip { background: %1; border: 1px solid %2; border-radius: 8px; }")
                .arg(colors.secondaryContainer.name(), colors.outlineVariant.name()));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 2, 2);
        row->setSpacing(2);
        auto* label = plainLabel(EventBookUi::eventLabel(e), chip);
        label->setObjectName(QStringLiteral("eventSelectionChipLabel"));
        row->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("eventSelectionChipRemove"));
        remove->setIcon(paintedIcon(PaintedIcon::close, colors.onSecondaryContainer));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(pickText("移除", "Remove"));
        // Takes the same path as unticking a row. The chip holding this button is replaced during
        // the call, again relying on the deferred deletion.
        connect(remove, &QToolButton::clicked, this, [this, id] { setChecked(id, false); });
        row->addWidget(remove);
        m_chips->addWidget(chip);
    }
    // The heading with its chips and the hint exclude each other: one pick or more shows the
    // former, an empty selection the latter.
    const bool any = !m_selection.empty();
    m_chipHeading->setVisible(any);
    m_chips->parentWidget()->setVisible(any);
    m_noneHint->setVisible(!any);
}

}  // namespace vorel
