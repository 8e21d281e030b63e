#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace vorel {

// What the home screen hosts in its five tabs and what it hands on, filled in by the composition
// root from the areas that own the pages. A tab without a page of its own shows a plain
// placeholder; an import without a receiver is dropped. The tab pages follow their stores, so
// entering a tab reads nothing again.
struct VOREL_EXPORT HomeTabs {
    enum Index { Discovery = 0, Roles = 1, Chat = 2, Story = 3, Settings = 4, Count = 5 };

    using PageFactory = std::function<QWidget*()>;

    std::array<PageFactory, Count> pages;
    // Receivers of import requests: a character card's URL for the Roles tab, story URLs for the
    // Story tab.
    std::function<void(const QString& url)> roleImporter;
    std::function<void(const QStringList& urls)> storiesImporter;
    // What declining the privacy policy runs (closing the application when empty).
    std::function<void()> quit;

    [[nodiscard]] QWidget* createPage(int index) const;
    void importRole(const QString& url) const;
    void importStories(const QStringList& urls) const;
    void quitApplication() const;
};

// The page of a tab whose own page is not part of the application yet: the tab's name only.
class VOREL_EXPORT TabPlaceholderPage final : public QWidget {
    Q_OBJECT
public:
    explicit TabPlaceholderPage(int index, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    int m_index;
    class QLabel* m_label;
};

// The tab labels in the active language.
[[nodiscard]] VOREL_EXPORT QString homeTabLabel(int index);

}  // namespace vorel
