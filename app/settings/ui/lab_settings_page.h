#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

class QCheckBox;

namespace vorel {

class PreferenceValueStore;

// The lab settings: the switch that lets a new conversation take several roles (a group chat).
// The switch moves once the value is stored.
class VOREL_EXPORT LabSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit LabSettingsPage(PreferenceValueStore& preferences, QWidget* parent = nullptr);

    [[nodiscard]] bool groupChatEnabled() const { return m_groupChat; }
    // The switch row's change.
    void setGroupChat(bool enabled);

private:
    PreferenceValueStore& m_preferences;
    bool m_groupChat = false;
    QCheckBox* m_switch;
};

}  // namespace vorel
