/*
 * Builds the chooser for conversations to import: a scrolling list with one check box row per
 * entry, under a heading and above Cancel and Import. Each box puts its entry's id into
 * m_selection or takes it out, and the Import button follows whether that set is empty. The dialog
 * imports nothing itself: Import only accepts it, and the chosen ids stay readable through
 * selection().
 */
#include "chat/ui/cloud_import_dialog.h"

#include "core/l10n.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

CloudImportDialog::CloudImportDialog(const Json& entries, QWidget* parent)
    : QDialog(parent), m_import(new QPushButton(pickText("导入", "Import"), this)) {
    setObjectName(QStringLiteral("cloudImportDialog"));
    setWindowTitle(pickText("导入", "Import"));
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(pickText("导入", "Import"), this);
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    heading->setFont(f);
    column->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // 480 wide where there is room, narrower in a small window.
    scroll->setMinimumWidth(1);
    scroll->setMaximumWidth(480);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    for (const Json& entry : entries) {
        const QString id = jsonText(entry, "id");
        // An entry without the field counts as not stored here. The flag only picks the icon: an
        // entry that is already stored can still be ticked.
        const bool exists = entry.value("exists", false) == true;
        auto* row = new QWidget(list);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("cloudImportEntry"));
        box->setProperty("entryId", id);
        auto* texts = new QVBoxLayout();
        // A check mark: already stored here; a cloud: only in the cloud.
        auto* title = new QLabel(jsonText(entry, "title", QStringLiteral("New Chat")).toHtmlEscaped() +
                                     QStringLiteral("&nbsp;&nbsp;") +
                                     paintedIconHtml(exists ? PaintedIcon::check : PaintedIcon::cloud, 14),
                                 row);
        // The icon is markup, so the label must be rich text, and the title is escaped for that
        // reason: an ampersand or angle bracket in it has to show as typed.
        title->setTextFormat(Qt::RichText);
        title->setObjectName(QStringLiteral("cloudImportTitle"));
        auto* subtitle = plainLabel(id, row);
        subtitle->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.38);"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        rowLayout->addWidget(box);
        rowLayout->addLayout(texts, 1);
        rows->addWidget(row);
        m_boxes << box;
        // The id is captured by value because the loop's own copy is gone by the time a box is
        // toggled.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on)
                m_selection.insert(id);
            else
                m_selection.remove(id);
            m_import->setEnabled(!m_selection.isEmpty());
        });
    }
    // Takes up the spare height, so a short list stays packed at the top.
    rows->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cloudImportCancel"));
    m_import->setObjectName(QStringLiteral("cloudImportConfirm"));
    // Nothing is ticked yet and toggled fires only on a change, so the starting state is set by
    // hand.
    m_import->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_import);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vorel
