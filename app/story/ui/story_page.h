#pragma once

#include "platform/vorel_export.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_wiring.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace vorel {

// The Story tab of the home screen: the story list, built once and kept while the home screen
// lives. The home screen reaches the live tab through pageKey to hand it story links.
class VOREL_EXPORT StoryPage final : public QWidget {
    Q_OBJECT
public:
    explicit StoryPage(StoryWiring wiring, QWidget* parent = nullptr);
    ~StoryPage() override;

    // The live tab, if it was built.
    static QPointer<StoryPage>& pageKey();
    // Imports story links into the live list (one after another); nothing when the tab or its list
    // is not there.
    static void importFromUrls(const QStringList& urls);

    [[nodiscard]] StoryListPage* listPage() const { return m_list; }

private:
    QPointer<StoryListPage> m_list;
};

}  // namespace vorel
