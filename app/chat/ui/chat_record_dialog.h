#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace vorel {

class TextareaWithFullScreen;

// The new-conversation dialog: pick one role (several for a group chat when group chats are on),
// an optional mask and the API configuration, type an optional system prompt, set the switches of
// a single chat, then Save builds the chat record, stores it, hands it to `onCreated` and closes.
class VOREL_EXPORT ChatRecordDialog final : public QDialog {
    Q_OBJECT
public:
    // How a created chat is stored; throws when storing failed. By default the chat list of the
    // dialog's world adds it, so every list follows at once.
    using StoreChat = std::function<QCoro::Task<void>(Json record)>;

    // `services`: the world whose roles, masks and API configurations are offered and where the
    // chat is stored; `storeChat` unset: its chat list adds the chat.
    ChatRecordDialog(ChatServices services, std::function<void(const Json&)> onCreated,
                     std::optional<QString> roleId = std::nullopt, QWidget* parent = nullptr, StoreChat storeChat = {});

    // Loads the stored lists and preselections; started by the constructor.
    QCoro::Task<void> initServices();
    QCoro::Task<void> handleSubmit();

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isGroupMode() const { return m_selectedRoleIds.size() >= 2; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }

    void toggleRole(const QString& id);
    void toggleMask(const QString& id);
    void selectApi(const QString& id);

private:
    void updateSettingsBasedOnSelectedRoles();
    void rebuild();
    void updateSaveEnabled();

    ChatServices m_services;
    StoreChat m_storeChat;
    std::function<void(const Json&)> m_onCreated;
    std::optional<QString> m_roleId;
    Json m_roles = Json::array(), m_masks = Json::array(), m_apis = Json::array();
    QStringList m_selectedRoleIds;
    std::optional<QString> m_selectedMaskId, m_selectedApiId;
    bool m_groupChatEnabled = false;
    bool m_rolePlay = false, m_longTermMemory = false, m_allowNewTopic = false;
    double m_displayRatio = 50.0;
    bool m_loaded = false, m_saving = false;
    QPushButton* m_save;
    QVBoxLayout* m_form;
    TextareaWithFullScreen* m_systemPrompt;
};

}  // namespace vorel
