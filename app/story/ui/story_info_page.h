#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vorel {

class AppStores;

class EnhancedSlider;
class FlowLayout;
class TextareaWithFullScreen;

// The settings of one stored story: name, author, description, link, story prompt, the cast (add
// from the role library, the story's own description and personality per entry, the main
// character, remove), the API configuration and the number of preceding lines a generation reads.
// Every edit stays on the page until "Save", which writes the story once (after the page has read
// what it shows, so nothing unread is stored as empty), hands the saved record to the opener and
// closes the page. Leaving otherwise writes nothing.
class VOREL_EXPORT StoryInfoPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/story_info";

    struct Args {
        Json meta = Json::object();    // fills the four text fields
        Json record = Json::object();  // {id, title, author, description, content}
        // The opener's record as it is when saving (a generation may have added lines since the
        // page opened); `record` when absent or when it answers nothing.
        std::function<std::optional<Json>()> currentRecord;
        // The reader's "Restart story"; without it the button is not shown.
        std::function<void()> restart;
        std::function<void(const Json& saved)> onSaved;
    };

    StoryInfoPage(std::shared_ptr<AppStores> stores, Args args, QWidget* parent = nullptr);
    ~StoryInfoPage() override;

    // Reads, in turn, the API choice and context count, the API configurations, the role library
    // and the cast.
    QCoro::Task<void> initializeServices();
    [[nodiscard]] bool isLoaded() const { return m_loaded.isCompleted(); }
    QCoro::Task<void> saveAllSettings();
    void restartStory();
    void openLink();
    QCoro::Task<void> showAddRoleDialog();
    void addRoleToStory(const Json& role);
    QCoro::Task<void> removeRoleFromStory(int index);
    void setMainRole(int index);
    QCoro::Task<void> showEditRoleDialog(int index);
    void setSelectedApiId(const QString& id);
    void setContextCount(double value);

    [[nodiscard]] const Json& cast() const { return m_cast; }
    [[nodiscard]] const std::optional<QString>& selectedApiId() const { return m_selectedApiId; }
    [[nodiscard]] qint64 contextCount() const { return m_contextCount; }
    [[nodiscard]] const Json& apiConfigs() const { return m_apiConfigs; }

    // The record the page would store: the given record with its title, author and description as
    // typed and its content updated (every key the page does not edit kept). Throws when the
    // content is not a JSON object.
    [[nodiscard]] Json buildSavedRecord(const Json& record) const;

private:
    QCoro::Task<void> loadStoryConfig();
    QCoro::Task<void> loadApiConfigs();
    void loadAllRoleConfigs();
    void loadStoryRoles();
    void rebuildSections();
    void rebuildCast();
    void rebuildApis();
    QWidget* buildCastCard(int index);

    std::shared_ptr<AppStores> m_stores;
    Args m_args;
    bool m_initialised = false;
    Completer<bool> m_loaded;
    bool m_saving = false;
    Json m_apiConfigs = Json::array();
    std::optional<QString> m_selectedApiId;
    qint64 m_contextCount = 50;
    Json m_cast = Json::array();
    Json m_roleLibrary = Json::array();

    QLineEdit* m_name;
    QLineEdit* m_author;
    QPlainTextEdit* m_detail;
    QLineEdit* m_link;
    TextareaWithFullScreen* m_prompt;
    QPushButton* m_openLink;
    QVBoxLayout* m_castList;
    QWidget* m_aiSection;
    QWidget* m_apiChips;
    FlowLayout* m_apiLayout;
    QLabel* m_noApis;
    EnhancedSlider* m_countSlider;
    QLabel* m_countValue;
};

}  // namespace vorel
