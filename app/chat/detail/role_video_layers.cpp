#include "chat/detail/role_video_layers.h"

// Placeholder bodies; the video layers replace them.
namespace vorel {
RoleVideoLayers::RoleVideoLayers(QWidget* parent) : QWidget(parent) {}
bool RoleVideoLayers::hasVideoBackground(const Json&) { return false; }
void RoleVideoLayers::setRole(const Json&, const QString&) {}
void RoleVideoLayers::switchToTalkingVideo() {}
void RoleVideoLayers::switchToStandingVideo() {}
void RoleVideoLayers::stop() {}
}  // namespace vorel
