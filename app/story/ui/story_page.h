#pragma once

#include "platform/vorel_export.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_wiring.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace vorel {

// The Story tab of the home screen: the story list, built once and kept while the home screen
// lives; the home screen hands it story links.
class VOREL_EXPORT StoryPage final : public QWidget {
    Q_OBJECT
public:
    explicit StoryPage(StoryWiring wiring, QWidget* parent = nullptr);
    ~StoryPage() override;

    // Imports story links into the list (one after another); nothing when its list is gone.
    void importFromUrls(const QStringList& urls);

    [[nodiscard]] StoryListPage* listPage() const { return m_list; }

private:
    QPointer<StoryListPage> m_list;
};

}  // namespace vorel
