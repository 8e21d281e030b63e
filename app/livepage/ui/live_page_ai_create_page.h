#pragma once

#include "ai/chat_service.h"
#include "core/json.h"
#include "livepage/live_page_form.h"
#include "livepage/live_page_manager.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vorel {

class AppStores;

class PageTitleBar;
class TextareaWithFullScreen;
class ToggleSwitch;

// Creates a LivePage or changes a stored one (by its id). Two tabs: the AI tab, where the model
// writes the whole page from a request (with reference pictures when the LivePage API
// configuration has a vision model) or a pasted answer of another chat tool is read back; and the
// manual form, from which the page is saved, previewed without a chat, exported and copied as a
// reply tag. Nothing is stored until Save; a successful save closes the page with true.
class VOREL_EXPORT LivePageAiCreatePage final : public QWidget {
    Q_OBJECT
public:
    LivePageAiCreatePage(std::shared_ptr<AppStores> stores, std::optional<QString> id, QWidget* parent = nullptr);
    ~LivePageAiCreatePage() override;

    [[nodiscard]] bool isEditing() const { return m_id.has_value(); }
    [[nodiscard]] int currentTab() const;
    void setCurrentTab(int index);
    // The form as typed, and filling it in (the seven fields and the switch).
    [[nodiscard]] LivePageForm form() const;
    void setForm(const LivePageForm& form);
    [[nodiscard]] QString requestText() const;
    void setRequestText(const QString& text);
    [[nodiscard]] const QStringList& selectedImages() const { return m_selectedImages; }
    [[nodiscard]] bool isGenerating() const { return m_generating; }
    [[nodiscard]] bool isSaving() const { return m_saving; }
    // Whether the start-up loading (the API configuration and the edited page) has ended.
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool hasVisionModel() const;

    // The user's actions, as the page's controls run them.
    QCoro::Task<void> save();
    QCoro::Task<void> preview();
    QCoro::Task<void> exportLivePage();
    void copyTag();
    void clearAll();
    QCoro::Task<void> generateWithAI();
    void copyAiPrompt();
    QCoro::Task<void> selectImages();
    void removeImage(int index);
    QCoro::Task<void> showPasteDialog();
    // Fills the form from a tagged answer and shows the manual tab; false (and a toast) when the
    // answer holds no tag.
    bool parseAndApplyAiResponse(const QString& text);
    // The system prompt the next request sends; throws when the prompt overrides cannot be read.
    [[nodiscard]] QString buildSystemPrompt() const;

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<void> initialize();
    QWidget* buildAiTab();
    QWidget* buildManualTab();
    void refreshActions();
    void refreshThumbnails();
    QCoro::Task<void> showMenu();

    std::shared_ptr<AppStores> m_stores;
    LivePageManager m_manager;
    ChatService m_chatService;
    std::optional<QString> m_id;
    std::optional<Json> m_apiConfig;
    QStringList m_selectedImages;
    bool m_generating = false;
    bool m_saving = false;
    bool m_loaded = false;

    PageTitleBar* m_bar = nullptr;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_tabPages = nullptr;
    // App bar: the AI tab's Generate, the manual tab's menu, Preview and Save.
    QPushButton* m_barGenerate = nullptr;
    QProgressBar* m_barBusy = nullptr;
    QToolButton* m_menuButton = nullptr;
    QToolButton* m_previewButton = nullptr;
    QPushButton* m_barSave = nullptr;
    QProgressBar* m_barSaving = nullptr;
    // The AI tab.
    TextareaWithFullScreen* m_request = nullptr;
    QWidget* m_thumbnailRow = nullptr;
    QHBoxLayout* m_thumbnails = nullptr;
    QPushButton* m_selectImageButton = nullptr;
    QPushButton* m_copyPromptButton = nullptr;
    QPushButton* m_generateButton = nullptr;
    // The manual tab.
    QLineEdit* m_name = nullptr;
    QLineEdit* m_slug = nullptr;
    QLineEdit* m_icon = nullptr;
    ToggleSwitch* m_showIcon = nullptr;
    TextareaWithFullScreen* m_htmlCode = nullptr;
    TextareaWithFullScreen* m_dataDefine = nullptr;
    TextareaWithFullScreen* m_dataDemo = nullptr;
    TextareaWithFullScreen* m_note = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};

}  // namespace vorel
