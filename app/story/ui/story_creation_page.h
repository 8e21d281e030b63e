#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vorel {

class AppStores;

class FlowLayout;
class TextareaWithFullScreen;

// Starts a new story: title, optional author, description, a cast picked from the role library (in
// the order ticked; the first is the main character) and an optional story prompt. "Create" checks
// the fields, writes the story file with no lines yet, tells the opener and closes; leaving
// otherwise stores nothing.
class VOREL_EXPORT StoryCreationPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/story_creation";

    StoryCreationPage(AppStores& stores, std::function<void()> onCreated, QWidget* parent = nullptr);
    ~StoryCreationPage() override;

    // Reads the role library; the form shows once it is there.
    void initStorageService();
    // Validates, then stores the story; reports through toasts and the fields' messages.
    QCoro::Task<void> createStory();
    // The multi-choice dialog over the role library; ticks change the selection at once.
    QCoro::Task<void> showRoleSelectionDialog();

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isCreating() const { return m_creating; }
    [[nodiscard]] const Json& selection() const { return m_selection; }
    [[nodiscard]] const Json& allRoles() const { return m_allRoles; }
    // Appends the role (ticked) or removes every selected role with its id (unticked).
    void setRoleSelected(const Json& role, bool selected);

    // The new story's content, keys in their stored order.
    [[nodiscard]] static Json buildStoryData(const QString& id, const QString& title, const QString& author,
                                             const QString& description, const QString& prompt, const Json& roles,
                                             const QString& createdAt);

private:
    // The messages under the fields; true when there is none.
    bool validate();
    void refreshSelection();
    void setCreating(bool creating);

    AppStores& m_stores;
    std::function<void()> m_onCreated;
    Json m_allRoles = Json::array();
    Json m_selection = Json::array();
    bool m_loaded = false;
    bool m_creating = false;
    QStackedWidget* m_body;
    QStackedWidget* m_action;
    QPushButton* m_createButton;
    QLineEdit* m_title;
    QLabel* m_titleError;
    QLineEdit* m_author;
    QPlainTextEdit* m_description;
    QLabel* m_descriptionError;
    TextareaWithFullScreen* m_prompt;
    QLabel* m_selectionSummary;
    QLabel* m_selectionHint;
    QWidget* m_chips;
    FlowLayout* m_chipLayout;
};

}  // namespace vorel
