/*
 * Picks the roles to picture out of a JSON document and lays their avatars out as overlapping
 * round rings. The constructor uses the given array, or the static extraction when it gets no
 * array, then builds the child widgets once and fixes its own size.
 */
#include "core/ui/stacked_avatars.h"

#include "core/ui/avatar_widget.h"

#include <QPainter>
#include <cmath>

namespace vorel {

namespace {
// Accepts the boolean true and the exact string "true"; other values, such as 1 or "True", count
// as not main.
bool isMain(const Json& m) {
    auto it = m.find("ismain");
    return it != m.end() &&
           ((it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get<std::string>() == "true"));
}
}  // namespace

// Unreadable content gives an empty array. Document order holds within each group: A, B (main), C,
// D (main) comes out as B, D, A, C.
Json StackedAvatars::extractRoles(const QString& content, bool withAvatarOnly) {
    Json out = Json::array();
    if (content.isEmpty()) return out;
    const auto doc = parseJson(content);
    if (!doc || !doc->is_object()) return out;
    auto it = doc->find("roles");
    if (it == doc->end() || !it->is_array()) return out;
    Json main = Json::array();
    Json rest = Json::array();
    for (const auto& r : *it) {
        if (!r.is_object()) continue;
        if (withAvatarOnly && jsonString(r, "base64").isEmpty() && jsonString(r, "avatar").isEmpty()) continue;
        (isMain(r) ? main : rest).push_back(r);
    }
    for (auto& r : rest) main.push_back(std::move(r));
    return main;
}

StackedAvatars::StackedAvatars(const Json& roles, const QString& content, int avatarSize, double overlap,
                               int maxAvatars, QWidget* parent)
    : QWidget(parent) {
    // An empty array still counts as given, so `content` is not consulted and the widget stays an
    // empty 32 by 32 square.
    const Json list = roles.is_array() ? roles : extractRolesWithAvatars(content);
    m_count = int(std::min<size_t>(list.size(), size_t(std::max(0, maxAvatars))));
    if (m_count == 0) {
        setFixedSize(32, 32);
        return;
    }
    // With the defaults and three avatars the step is 32 * 0.35 = 11.2: rings start at x = 0, 11
    // and 22, and the width is ceil(22.4 + 36) = 59.
    const double step = avatarSize * (1 - overlap);
    setFixedSize(int(std::ceil((m_count - 1) * step + avatarSize + 4)), 36);
    // Drawn from the last up to the first, so the first is on top.
    for (int i = m_count - 1; i >= 0; --i) {
        const Json& r = list[size_t(i)];
        QString avatar = r.is_object() ? jsonString(r, "avatar") : QString();
        if (avatar.isEmpty() && r.is_object()) avatar = jsonString(r, "base64");
        auto* ring = new QWidget(this);
        ring->setGeometry(int(std::lround(i * step)), 0, avatarSize + 4, avatarSize + 4);
        ring->setObjectName(QStringLiteral("stackedAvatarRing"));
        auto* a = new AvatarWidget(avatar, avatarSize, false, ring);
        a->move(2, 2);
        // A white ring of 2 px around each avatar.
        QPalette pal = ring->palette();
        pal.setColor(QPalette::Window, Qt::white);
        ring->setPalette(pal);
        ring->setAutoFillBackground(true);
        ring->setMask(QRegion(0, 0, avatarSize + 4, avatarSize + 4, QRegion::Ellipse));
        ring->raise();
    }
}

}  // namespace vorel
