#pragma once

#include "core/json.h"
#include "moments/moments_page_controller.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vorel {

class EnhancedSlider;
class MomentsServices;

// The settings of a role's feed. Two groups with different lives: the five feed settings are
// edited as copies and handed back as the page's result on Save (the feed stores them); the role's
// posting plan with its three daily slots is written by the page itself on every change (an hour
// after 800 ms of rest, or when the page closes), after which the scheduler starts or stops the
// background posting. A slot that keeps its hour keeps the day it last posted, so it posts once a
// day however often the plan is saved. Clearing all of the role's moments asks for the word
// "clear" and closes the page with that as its result.
class VOREL_EXPORT MomentsSettingsPage final : public QWidget {
    Q_OBJECT
public:
    using Arguments = MomentsPageController::SettingsArguments;
    struct Outcome {
        enum class Kind { None, Save, Clear };
        Kind kind = Kind::None;
        MomentsSettings settings;  // Save only
    };
    struct Slot {
        double hour = 9.0;
        bool enabled = false;
        bool notify = true;
    };
    static constexpr int kSaveDelayMs = 800;

    MomentsSettingsPage(MomentsServices& services, Arguments arguments, QWidget* parent = nullptr);
    ~MomentsSettingsPage() override;

    [[nodiscard]] static QVariant argumentsToVariant(const Arguments& arguments);
    [[nodiscard]] static Arguments argumentsFromVariant(const QVariant& value);
    [[nodiscard]] static QVariant outcomeToVariant(const Outcome& outcome);
    [[nodiscard]] static Outcome outcomeFromVariant(const QVariant& value);
    // "HH:mm" of a slot hour: 9.25 -> "09:15", 24 -> "24:00".
    [[nodiscard]] static QString timeText(double hour);

    // The three loads of the page's start, one after the other.
    [[nodiscard]] QCoro::Task<void> loadApiConfigs();
    [[nodiscard]] QCoro::Task<void> loadRoleChats();
    void loadAutoGenConfig();
    // Writes the plan and lets the scheduler follow it; false when the plan could not be written.
    [[nodiscard]] QCoro::Task<bool> saveAutoGenConfig();
    // Save: checks the access key, writes the plan, then closes with the five settings.
    [[nodiscard]] QCoro::Task<void> handleSubmit();
    [[nodiscard]] QCoro::Task<void> confirmClear();

    // What the page holds now.
    [[nodiscard]] MomentsSettings settings() const;
    [[nodiscard]] const Json& apiConfigs() const { return m_apiConfigs; }
    [[nodiscard]] const Json& roleChats() const { return m_roleChats; }
    [[nodiscard]] bool autoGenEnabled() const { return m_autoGenEnabled; }
    [[nodiscard]] const std::array<Slot, 3>& timeSlots() const { return m_slots; }
    [[nodiscard]] bool isReady() const { return m_ready; }

    // The controls, for the screen's tests.
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QWidget* apiChips() const { return m_apiChips; }
    [[nodiscard]] QComboBox* chatChoice() const { return m_chat; }
    [[nodiscard]] EnhancedSlider* recordsSlider() const { return m_records; }
    [[nodiscard]] QCheckBox* imageSwitch() const { return m_imageSwitch; }
    [[nodiscard]] QLineEdit* accessKeyField() const { return m_accessKey; }
    [[nodiscard]] QLabel* accessKeyError() const { return m_accessKeyError; }
    [[nodiscard]] QCheckBox* autoSwitch() const { return m_autoSwitch; }
    [[nodiscard]] QCheckBox* slotSwitch(int slot) const { return m_slotViews[size_t(slot)].enabled; }
    [[nodiscard]] QCheckBox* notifySwitch(int slot) const { return m_slotViews[size_t(slot)].notify; }
    [[nodiscard]] EnhancedSlider* hourSlider(int slot) const { return m_slotViews[size_t(slot)].hour; }
    [[nodiscard]] QLabel* slotClock(int slot) const { return m_slotViews[size_t(slot)].clock; }
    [[nodiscard]] QPushButton* autoLogButton() const { return m_autoLog; }
    [[nodiscard]] QPushButton* clearButton() const { return m_clear; }

public:
    // The note on posting while the application is closed: before the task is set up in this run,
    // with a system timer, or without one (and why not).
    [[nodiscard]] static QString runsWhileClosedText(bool started, bool runsWhileClosed, const QString& detail);

private:
    struct SlotViews {
        QWidget* card = nullptr;
        QLabel* title = nullptr;
        QLabel* status = nullptr;
        QCheckBox* enabled = nullptr;
        QWidget* details = nullptr;
        QLabel* clock = nullptr;
        EnhancedSlider* hour = nullptr;
        QCheckBox* notify = nullptr;
    };

    QWidget* buildApiSection(QWidget* parent);
    QWidget* buildChatSection(QWidget* parent);
    QWidget* buildRecordsSection(QWidget* parent);
    QWidget* buildImageSection(QWidget* parent);
    QWidget* buildAutoSection(QWidget* parent);
    QWidget* buildSlotCard(int slot, QWidget* parent);
    void refreshApiChips();
    void refreshChats();
    void refreshImageSection();
    void refreshAutoSection();
    void refreshSlot(int slot);
    // Whether posts come while the application is closed, as the system's task was set up.
    void refreshRunsWhileClosedNote();
    // The plan as stored: the slots with the day each last posted, kept while its hour stays.
    [[nodiscard]] Json planToWrite() const;
    [[nodiscard]] bool writePlan();
    // Saves the plan, then tells the person whether it was kept.
    [[nodiscard]] QCoro::Task<void> saveAndReport();
    void debouncedAutoSave();

    QLabel* m_runsWhileClosedNote = nullptr;
    MomentsServices& m_services;
    Arguments m_arguments;
    int m_maxChatRecords;
    bool m_enableImageGeneration;
    std::optional<QString> m_selectedApiId;
    std::optional<QString> m_selectedChatId;
    Json m_apiConfigs = Json::array();
    Json m_roleChats = Json::array();
    bool m_autoGenEnabled = false;
    std::array<Slot, 3> m_slots{Slot{9.0, false, true}, Slot{13.0, false, true}, Slot{20.0, false, true}};
    bool m_ready = false;

    QPushButton* m_save = nullptr;
    QWidget* m_apiChips = nullptr;
    QVBoxLayout* m_apiChipsColumn = nullptr;
    QComboBox* m_chat = nullptr;
    QLabel* m_recordsLine = nullptr;
    EnhancedSlider* m_records = nullptr;
    QCheckBox* m_imageSwitch = nullptr;
    QWidget* m_keySection = nullptr;
    QLineEdit* m_accessKey = nullptr;
    QLabel* m_accessKeyError = nullptr;
    QCheckBox* m_autoSwitch = nullptr;
    QWidget* m_autoDetails = nullptr;
    std::array<SlotViews, 3> m_slotViews{};
    QPushButton* m_autoLog = nullptr;
    QPushButton* m_clear = nullptr;
    QTimer* m_autoSaveTimer = nullptr;
};

}  // namespace vorel
