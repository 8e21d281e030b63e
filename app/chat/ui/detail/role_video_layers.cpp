/*
 * Shows at most one looping video layer behind the conversation, chosen by whether the role is
 * talking. setRole and the switch methods change the stored inputs and flags, then rebuild drops
 * the layer no longer wanted and creates or updates the wanted one. The layers are children of
 * this widget and are tracked by QPointer, so a null pointer means that layer does not exist at
 * the moment. After stop nothing is built again until setRole clears the stopped flag.
 */
#include "chat/ui/detail/role_video_layers.h"

#include "chat/ui/views/background_video.h"

namespace vorel {

namespace {

// The layer is hidden at once because deleteLater waits for the event loop. Clearing the pointer
// lets a later rebuild in the same turn create a fresh layer.
void release(QPointer<BackgroundVideo>& layer) {
    if (!layer) return;
    layer->hide();
    layer->deleteLater();
    layer = nullptr;
}

}  // namespace

RoleVideoLayers::RoleVideoLayers(VideoCache cache, QWidget* parent) : QWidget(parent), m_cache(std::move(cache)) {
    setObjectName(QStringLiteral("roleVideoLayers"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

RoleVideoLayers::~RoleVideoLayers() = default;

QString RoleVideoLayers::standingVideo(const Json& role) {
    if (!role.is_object()) return {};
    auto it = role.find("standing_video");
    // Only a missing or null `standing_video` falls back to `idle_video`; an empty string there is
    // returned as it is.
    if (it == role.end() || it->is_null()) return jsonString(role, "idle_video");
    return jsonString(role, "standing_video");
}

QString RoleVideoLayers::talkingVideo(const Json& role) {
    if (!role.is_object()) return {};
    return jsonString(role, "talking_video");
}

bool RoleVideoLayers::hasVideoBackground(const Json& role) {
    if (!role.is_object()) return false;
    return !standingVideo(role).isEmpty() || !talkingVideo(role).isEmpty();
}

// m_talking is left alone, so a role with a talking video that is set during a reading comes up in
// its talking layer.
void RoleVideoLayers::setRole(const Json& role, const QString& background, double opacity) {
    m_stopped = false;
    m_standing = standingVideo(role);
    m_talkingPath = talkingVideo(role);
    m_background = background;
    m_opacity = opacity;
    rebuild();
}

void RoleVideoLayers::rebuild() {
    // The two conditions need opposite values of m_talking, so they cannot both hold.
    const bool wantStanding = !m_stopped && !m_standing.isEmpty() && !m_talking;
    const bool wantTalking = !m_stopped && !m_talkingPath.isEmpty() && m_talking;
    if (!wantStanding) release(m_standingLayer);
    if (!wantTalking) release(m_talkingLayer);
    if (wantStanding) {
        if (!m_standingLayer) {
            m_standingLayer = new BackgroundVideo(m_cache, this);
            m_standingLayer->setObjectName(QStringLiteral("standingVideo"));
        }
        m_standingLayer->setInputs(m_standing, m_background, m_opacity);
        place(m_standingLayer);
    }
    if (wantTalking) {
        if (!m_talkingLayer) {
            m_talkingLayer = new BackgroundVideo(m_cache, this);
            m_talkingLayer->setObjectName(QStringLiteral("talkingVideo"));
        }
        m_talkingLayer->setInputs(m_talkingPath, m_background, m_opacity);
        place(m_talkingLayer);
        m_talkingLayer->raise();  // the talking layer lies above the standing one
    }
}

void RoleVideoLayers::place(BackgroundVideo* layer) {
    layer->setGeometry(rect());
    layer->show();
}

void RoleVideoLayers::resizeEvent(QResizeEvent* event) {
    if (m_standingLayer) m_standingLayer->setGeometry(rect());
    if (m_talkingLayer) m_talkingLayer->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void RoleVideoLayers::switchToTalkingVideo() {
    // Without a talking video the mode stays standing, so the standing layer is not released and
    // keeps playing.
    if (m_talkingPath.isEmpty()) {
        if (m_standingLayer) m_standingLayer->play();
        return;
    }
    m_talking = true;
    rebuild();
    if (m_talkingLayer) m_talkingLayer->play();
    if (m_standingLayer) m_standingLayer->pause();
}

void RoleVideoLayers::switchToStandingVideo() {
    m_talking = false;
    rebuild();
    if (m_standingLayer) m_standingLayer->play();
    if (m_talkingLayer) m_talkingLayer->stop();
}

void RoleVideoLayers::pause() {
    if (m_standingLayer) m_standingLayer->pause();
    if (m_talkingLayer) m_talkingLayer->pause();
}

void RoleVideoLayers::resume() {
    if (m_stopped) return;
    if (m_talking && m_talkingLayer)
        m_talkingLayer->play();
    else if (m_standingLayer)
        m_standingLayer->play();
}

void RoleVideoLayers::stop() {
    m_stopped = true;
    // Clearing the talking flag makes a later setRole start with the standing video.
    m_talking = false;
    rebuild();
}

}  // namespace vorel
