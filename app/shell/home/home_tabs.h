#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

namespace vorel {

// What the home screen hosts in its five tabs, filled in by the areas that own the pages. A tab
// without a page of its own shows a plain placeholder; a tab without a refresh is not refreshed.
class VOREL_EXPORT HomeTabs {
public:
    enum Index { Discovery = 0, Roles = 1, Chat = 2, Story = 3, Settings = 4, Count = 5 };

    using PageFactory = std::function<QWidget*()>;

    static void setPageFactory(int index, PageFactory factory);
    // Runs when the user enters the tab from another one (after the switch has been handled).
    static void setRefresh(int index, std::function<void()> refresh);
    // Receivers of import requests: a character card's URL for the Roles tab, story URLs for the
    // Story tab.
    static void setRoleImporter(std::function<void(const QString& url)> importer);
    static void setStoriesImporter(std::function<void(const QStringList& urls)> importer);

    [[nodiscard]] static QWidget* createPage(int index);
    static void refresh(int index);
    static void importRole(const QString& url);
    static void importStories(const QStringList& urls);

    // Back to the built-in pages (the chat list, placeholders elsewhere) and no hooks (tests).
    static void reset();

    HomeTabs() = delete;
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
