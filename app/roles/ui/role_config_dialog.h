#pragma once

#include "ai/chat_service.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "roles/role_assists.h"
#include "roles/role_config.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vorel {

class ApiConfigStore;
class AppStores;
class AvatarCircle;
class BusySpinner;
class KnowledgeBookStore;
class PromptStore;
class RoleStore;
class TextareaWithFullScreen;
class VideoSelector;

// The role editor, shown over the whole window. It loads a role (or none for a new one) into its
// form, keeps greetings, knowledge-book choice, pictures, videos and regex rules, saves silently
// when the regex rules change, and on Save validates, asks before taking another role's name and
// hands the finished role to `onSubmit`. It never writes the stored list itself: it reads the
// stored roles (for name conflicts) and the selected knowledge books (for the role's choice).
//
// Its model assists fill its fields and store nothing: translation of the text fields, an avatar
// from the image model, a card pasted or picked as JSON, and the AI role update page.
class VOREL_EXPORT RoleConfigDialog final : public QDialog {
    Q_OBJECT
public:
    // The world's roles, knowledge books, API configurations and prompt overrides.
    RoleConfigDialog(AppStores& stores, std::optional<Json> initialConfig, std::function<void(const Json&)> onSubmit,
                     QWidget* parent = nullptr);

    [[nodiscard]] Json buildConfig();

    // Silent save that keeps the editor open (needs a non-blank name and an avatar).
    void autoSaveConfig();
    // Validated save that closes the editor.
    QCoro::Task<void> handleSubmit();

    // Asks whether a stored role named `name` may be replaced ("Role already exists"); true when
    // the user chose Overwrite.
    [[nodiscard]] static QCoro::Task<bool> askOverwrite(QWidget* context, QString name);
    // Whether the fields differ from what was opened or last saved.
    [[nodiscard]] bool hasUnsavedChanges();
    // The close button and Escape: closes at once when nothing was typed since the editor opened or
    // saved, else asks "Discard changes?" first. An editor no longer shown closes without asking.
    void reject() override;

    // The role as a character card from the editor's current fields: a JSON file in the documents
    // folder, a PNG made from the background picture (the avatar for a role without one; also in
    // the documents folder) or one made
    // from the avatar (where the user saves it). Each reports its outcome in a toast.
    QCoro::Task<void> exportAsJson();
    QCoro::Task<void> exportAsPng();
    QCoro::Task<void> exportAvatarAsPng();

    QCoro::Task<void> pickImage();
    // "Take Photo": the camera's picture, cropped like a picked one.
    QCoro::Task<void> takePhoto();
    QCoro::Task<void> processSelectedImage(QString file);
    QCoro::Task<void> pickBackground();
    QCoro::Task<void> processImportedImage(QString file);
    QCoro::Task<void> loadKnowledgeBooks();

    void addAlternateGreeting(const QString& text = {});
    void removeAlternateGreeting(int index);
    void setAlternateGreetingsFromList(const QStringList& texts);
    void setAlternateGreetingsFromString(const QString& text);
    [[nodiscard]] QStringList alternateGreetings() const;

    // The regex rules view reports here; each change saves at once.
    void setRegexEnabled(bool enabled);
    void setRegexRules(std::vector<RegexScript> rules);

    [[nodiscard]] QStringList filteredKnowledgeBooks() const;
    [[nodiscard]] const RoleConfig::Form& form() const { return m_form; }

    // ---- Model assists ----
    // The more menu's values in order: "translate", "import", the three exports (only for an
    // existing or prefilled role), "ai_update".
    [[nodiscard]] QStringList menuEntries() const;
    QCoro::Task<void> showMoreMenu();
    QCoro::Task<void> runMenuAction(QString value);

    // Asks for a target language, then translates the text fields one request at a time under a
    // toast whose action cancels the run; a reply that arrives after that is dropped.
    QCoro::Task<void> handleTranslate();
    [[nodiscard]] bool isTranslating() const { return m_translating; }
    // The greetings as one text, one per line (what the translation sends).

    // Generate is offered while the active configuration names an image model.
    QCoro::Task<void> checkImageModelConfig();
    [[nodiscard]] bool isImageModelAvailable() const { return m_imageModelAvailable; }
    QCoro::Task<void> generateAIAvatar();

    QCoro::Task<void> showImportDialog();
    void applyCardImport(const RoleAssists::CardImport& card);

    // The role's card fields for the AI update page, and the page's answer written back.
    [[nodiscard]] Json aiUpdateArguments();
    void applyAIUpdateResult(const Json& result);
    QCoro::Task<void> navigateToAIUpdate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing stops a translation in flight; its reply is not written.
    void done(int result) override;

private:
    [[nodiscard]] QCoro::Task<void> confirmDiscard();
    [[nodiscard]] QStringList editsSnapshot();
    void buildForm();
    void syncForm();
    QWidget* section(const QString& title, bool* open, QWidget* body);
    void rebuildGreetings();
    void rebuildKnowledge();
    void updateBackground();
    bool validate();
    void setVideo(bool idle, const QString& value);
    // The card of the current fields, with the character book the role keeps from its card.
    [[nodiscard]] QCoro::Task<Json> exportedCard();
    // The card picture's PNG bytes with the card embedded, made on a worker thread; throws with the
    // message for the user.
    QCoro::Task<QByteArray> cardPicture(QString source, bool reencode, QString undecodable);
    // Writes an exported card into the Downloads folder under the role's name, the time and
    // `extension` (made safe for a file name, never replacing a file); answers the full path.
    QString saveExport(const QByteArray& bytes, const char* extension);

    void updateGenerateButton();
    [[nodiscard]] QMenu* buildMoreMenu();
    // The action of a menu value (a plain function: it only starts the task).
    [[nodiscard]] QCoro::Task<void> menuAction(const QString& value);

    RoleStore& m_roles;
    KnowledgeBookStore& m_knowledgeBooks;
    ApiConfigStore& m_apiConfigs;
    PromptStore& m_prompts;
    ChatService m_translator;
    bool m_translating = false;
    bool m_imageModelAvailable = false;
    bool m_generating = false;
    QString m_imageSize;
    RoleConfig::Form m_form;
    std::function<void(const Json&)> m_onSubmit;
    bool m_isEdit;
    bool m_submitting = false;
    bool m_discardConfirmed = false;
    QStringList m_savedEdits;  // editsSnapshot() as opened or last saved
    bool m_importStarted = false;

    AvatarCircle* m_avatar = nullptr;
    QToolButton* m_more = nullptr;
    QPushButton* m_generate = nullptr;
    BusySpinner* m_generateSpinner = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameError = nullptr;
    TextareaWithFullScreen *m_desp = nullptr, *m_firstMessage = nullptr, *m_personality = nullptr,
                           *m_scenario = nullptr, *m_mesExample = nullptr, *m_systemPrompt = nullptr,
                           *m_postHistory = nullptr, *m_creatorNotes = nullptr;
    QLineEdit* m_languageParams = nullptr;
    QComboBox* m_speechFilter = nullptr;
    QWidget* m_backgroundBox = nullptr;
    QLabel* m_backgroundPreview = nullptr;
    QPushButton* m_backgroundButton = nullptr;
    bool m_backgroundEnlarged = false;
    VideoSelector *m_idleVideo = nullptr, *m_talkingVideo = nullptr;
    QVBoxLayout* m_greetingList = nullptr;
    QList<TextareaWithFullScreen*> m_greetingFields;
    QLabel* m_thresholdLabel = nullptr;
    QSlider* m_threshold = nullptr;
    QLineEdit* m_recallCount = nullptr;
    QLabel* m_recallError = nullptr;
    QVBoxLayout* m_knowledgeList = nullptr;
    Json m_availableBooks = Json::array();
    QStringList m_groups;
    QString m_selectedGroup;
    QCheckBox* m_regexSwitch = nullptr;
    QLabel* m_regexCount = nullptr;
    bool m_advancedOpen = false, m_knowledgeOpen = false, m_regexOpen = false;
};

}  // namespace vorel
