#include "shell/home/home_tabs.h"

#include "chat/ui/chat_list_page.h"
#include "core/l10n.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vorel {

namespace {

struct Hooks {
    std::array<HomeTabs::PageFactory, HomeTabs::Count> factories;
    std::array<std::function<void()>, HomeTabs::Count> refreshes;
    std::function<void(const QString&)> roleImporter;
    std::function<void(const QStringList&)> storiesImporter;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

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

void HomeTabs::setPageFactory(int index, PageFactory factory) {
    if (valid(index)) hooks().factories[size_t(index)] = std::move(factory);
}

void HomeTabs::setRefresh(int index, std::function<void()> refresh) {
    if (valid(index)) hooks().refreshes[size_t(index)] = std::move(refresh);
}

void HomeTabs::setRoleImporter(std::function<void(const QString&)> importer) {
    hooks().roleImporter = std::move(importer);
}

void HomeTabs::setStoriesImporter(std::function<void(const QStringList&)> importer) {
    hooks().storiesImporter = std::move(importer);
}

QWidget* HomeTabs::createPage(int index) {
    if (!valid(index)) return nullptr;
    if (const auto& factory = hooks().factories[size_t(index)]) return factory();
    if (index == Chat) return new ChatListPage();
    return new TabPlaceholderPage(index);
}

void HomeTabs::refresh(int index) {
    if (!valid(index)) return;
    if (const auto& refresh = hooks().refreshes[size_t(index)]) {
        refresh();
        return;
    }
    if (index == Chat && !hooks().factories[size_t(Chat)]) ChatListPage::refreshTab();
}

void HomeTabs::importRole(const QString& url) {
    if (hooks().roleImporter) hooks().roleImporter(url);
}

void HomeTabs::importStories(const QStringList& urls) {
    if (hooks().storiesImporter) hooks().storiesImporter(urls);
}

void HomeTabs::reset() { hooks() = Hooks{}; }

TabPlaceholderPage::TabPlaceholderPage(int index, QWidget* parent)
    : QWidget(parent), m_index(index), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("tabPlaceholderPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    m_label->setObjectName(QStringLiteral("tabPlaceholderTitle"));
    m_label->setAlignment(Qt::AlignCenter);
    QFont f = m_label->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    m_label->setFont(f);
    column->addStretch();
    column->addWidget(m_label);
    column->addStretch();
    retranslate();
}

void TabPlaceholderPage::retranslate() { m_label->setText(homeTabLabel(m_index)); }

void TabPlaceholderPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

}  // namespace vorel
