#pragma once

#include "core/json.h"
#include "core/vorel_export.h"

#include <QWidget>

namespace vorel {

// The role's standing and talking videos behind the conversation: the standing one loops while
// the role is silent, the talking one while a reply is read aloud.
class VOREL_EXPORT RoleVideoLayers final : public QWidget {
    Q_OBJECT
public:
    explicit RoleVideoLayers(QWidget* parent = nullptr);

    [[nodiscard]] static bool hasVideoBackground(const Json& role);
    // Shows the role's videos (nothing when it has none); `background` is the chat's background.
    void setRole(const Json& role, const QString& background);
    void switchToTalkingVideo();
    void switchToStandingVideo();
    void stop();
    [[nodiscard]] bool isTalking() const { return m_talking; }

private:
    bool m_talking = false;
};

}  // namespace vorel
