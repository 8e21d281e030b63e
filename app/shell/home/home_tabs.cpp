/*
 * Turns a tab index into its label or page and passes imports and the quit request to whichever
 * callbacks were filled in. Each callback is tested first, since calling an empty `std::function`
 * throws. A tab without a factory gets the placeholder, which takes its title from the same
 * labels.
 */
#include "shell/home/home_tabs.h"

#include "core/l10n.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Valid are 0 to 4; `Count` itself, 5, is refused, which keeps the array access in `createPage`
// within bounds.
bool valid(int index) { return index >= 0 && index < HomeTabs::Count; }

}  // namespace

QString homeTabLabel(int index) {
    switch (index) {
    case HomeTabs::Discovery:
        return pickText("发现", "Discovery");
    case HomeTabs::Roles:
        return pickText("角色", "Roles");
    case HomeTabs::Chat:
        return pickText("对话", "Chat");
    case HomeTabs::Story:
        return pickText("故事", "Story");
    case HomeTabs::Settings:
        return pickText("设置", "Settings");
    default:
        return {};
    }
}

QWidget* HomeTabs::createPage(int index) const {
    if (!valid(index)) return nullptr;
    // A factory's result is returned as it is, even null; `MyHomePage::ensurePage` then puts a
    // placeholder there.
    if (const auto& factory = pages[size_t(index)]) return factory();
    return new TabPlaceholderPage(index);
}

void HomeTabs::importRole(const QString& url) const {
    if (roleImporter) roleImporter(url);
}

void HomeTabs::importStories(const QStringList& urls) const {
    if (storiesImporter) storiesImporter(urls);
}

void HomeTabs::quitApplication() const {
    if (quit)
        quit();
    else
        QCoreApplication::quit();
}

TabPlaceholderPage::TabPlaceholderPage(int index, QWidget* parent)
    : QWidget(parent), m_index(index), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("tabPlaceholderPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    m_label->setObjectName(QStringLiteral("tabPlaceholderTitle"));
    m_label->setAlignment(Qt::AlignCenter);
    QFont f = m_label->font();
    // Scales the label's own font, so 10 points become 14.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    m_label->setFont(f);
    column->addStretch();
    column->addWidget(m_label);
    column->addStretch();
    retranslate();
}

void TabPlaceholderPage::retranslate() { m_label->setText(homeTabLabel(m_index)); }

// The label keeps its text until set again, so a language change has to fetch it anew.
void TabPlaceholderPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

}  // namespace vorel
