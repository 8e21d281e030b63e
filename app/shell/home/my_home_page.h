#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "shell/home/home_tabs.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace vorel {

class ApiConfigStore;
class PreferenceValueStore;

// The page of the home route: a privacy gate until the user has agreed, then the five tabs
// (Discovery, Roles, Chat, Story, Settings) over a bottom navigation bar. A tab's page is built when
// the tab is first shown (only the first tab's before the first frame) and then stays alive beside
// the others.
class VOREL_EXPORT MyHomePage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPrivacyKey = "has_accepted_privacy";

    // The API configurations tell whether to remind the user to add one first; `preferences` keep
    // the consent; `tabs`: the pages of the five tabs and where imports and a declined privacy
    // policy go.
    MyHomePage(ApiConfigStore& apiConfigs, PreferenceValueStore& preferences, HomeTabs tabs, QWidget* parent = nullptr);
    ~MyHomePage() override;

    // {"type": "role", "data": card URL} or {"type": "stories", "data": [story URLs]}.
    void handleImport(const Json& request);

    [[nodiscard]] int selectedIndex() const { return m_selectedIndex; }
    [[nodiscard]] bool privacyAccepted() const { return m_privacyAccepted; }
    // The page of a tab (null until the tab has been shown).
    [[nodiscard]] QWidget* tabPage(int index) const;
    [[nodiscard]] QToolButton* tabButton(int index) const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkPrivacySettings();
    void showPrivacyDialogIfNeeded();
    [[nodiscard]] QCoro::Task<void> showPrivacyDialog();
    [[nodiscard]] QCoro::Task<void> checkApiConfigs();
    void buildTabView();
    QWidget* ensurePage(int index);
    void buildNextHiddenPage();
    // One part of the chat page's warm-up (ChatPageWarmUp), and the next on the next turn.
    void warmNextChatPagePart();
    void onItemTapped(int index);
    void select(int index);
    void retranslate();

    HomeTabs m_tabs;
    QStackedWidget* m_root;
    QWidget* m_gate = nullptr;
    QWidget* m_tabView = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::array<QWidget*, HomeTabs::Count> m_tabPages{};
    QButtonGroup* m_navGroup = nullptr;
    std::array<QToolButton*, 5> m_navButtons{};
    ApiConfigStore& m_apiConfigs;
    PreferenceValueStore& m_preferences;
    int m_selectedIndex = 0;
    bool m_privacyAccepted = false;
    bool m_privacyDialogShown = false;
};

}  // namespace vorel
