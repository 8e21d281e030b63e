#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vorel {

class EnhancedSlider;
class GroupChatRoom;
class TextareaWithFullScreen;
class ToggleSwitch;

// The settings of one group chat: its mask and API configuration (in effect at once), the group
// history budgets (global), the background blur and opacity, streaming, the chat's own prompt
// (applied by Save), and the reset of its conversation.
class VOREL_EXPORT GroupChatSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatSettingsPage(std::shared_ptr<GroupChatRoom> room, QWidget* parent = nullptr);

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] double blur() const { return m_blur; }
    [[nodiscard]] double opacity() const { return m_opacity; }
    [[nodiscard]] bool streaming() const { return m_streaming; }
    [[nodiscard]] std::optional<QString> selectedMaskId() const { return m_maskId; }
    [[nodiscard]] QString selectedApiId() const { return m_apiId; }
    [[nodiscard]] EnhancedSlider* blurSlider() const { return m_blurSlider; }
    [[nodiscard]] EnhancedSlider* opacitySlider() const { return m_opacitySlider; }
    [[nodiscard]] TextareaWithFullScreen* promptField() const { return m_prompt; }
    [[nodiscard]] QLabel* budgetsLabel() const { return m_budgets; }

    void selectMask(const Json& mask);
    void selectApi(const Json& api);
    void setBlur(double value);
    void setOpacity(double value);
    void setStreaming(bool on);
    // Stores the settings and closes the page; a failed store leaves it open.
    [[nodiscard]] QCoro::Task<void> save();
    // The history dialog's values as stored: a field without a number gives 5 and 5000.
    [[nodiscard]] static std::pair<int, int> historyValues(const QString& history, const QString& budget);
    [[nodiscard]] QCoro::Task<void> editHistorySettings();
    [[nodiscard]] QCoro::Task<void> confirmReset();

private:
    [[nodiscard]] QCoro::Task<void> load();
    void build();
    void close();
    void refreshBudgets();

    std::shared_ptr<GroupChatRoom> m_room;
    bool m_loaded = false;
    Json m_masks = Json::array();
    Json m_apis = Json::array();
    double m_blur = 0.0;
    double m_opacity = 1.0;
    bool m_streaming = true;
    std::optional<QString> m_maskId;
    QString m_apiId;

    QVBoxLayout* m_body = nullptr;
    QWidget* m_content = nullptr;
    EnhancedSlider* m_blurSlider = nullptr;
    EnhancedSlider* m_opacitySlider = nullptr;
    ToggleSwitch* m_streamSwitch = nullptr;
    TextareaWithFullScreen* m_prompt = nullptr;
    QLabel* m_budgets = nullptr;
    QList<QPushButton*> m_maskChips;
    QList<QPushButton*> m_apiChips;
};

}  // namespace vorel
