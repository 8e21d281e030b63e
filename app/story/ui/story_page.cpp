/*
 * Lays out one story list edge to edge and hands incoming links to that list's importer.
 */
#include "story/ui/story_page.h"

#include "core/async.h"
#include "story/story_importer.h"
#include "story/ui/story_list_page.h"

#include <QVBoxLayout>

namespace vorel {

StoryPage::StoryPage(StoryWiring wiring, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new StoryListPage(std::move(wiring), this);
    column->addWidget(m_list);
}

StoryPage::~StoryPage() = default;

void StoryPage::importFromUrls(const QStringList& urls) {
    // The QPointer turns null by itself once the list widget is destroyed.
    if (!m_list) return;
    // Not awaited, so this can return before the imports finish.
    fireAndForget(m_list->importer().processUrlResources(urls));
}

}  // namespace vorel
