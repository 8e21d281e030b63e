#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QWidget>

namespace vorel {

// Up to `maxAvatars` overlapping avatars for a group of roles; the first role is drawn on top.
class VOREL_EXPORT StackedAvatars final : public QWidget {
    Q_OBJECT
public:
    // `roles`: maps with "avatar" or "base64"; when it is not an array, the roles come from
    // `content` (a JSON document with a "roles" list, main roles first).
    StackedAvatars(const Json& roles, const QString& content, int avatarSize = 32, double overlap = 0.65,
                   int maxAvatars = 3, QWidget* parent = nullptr);

    // The role maps of `content`'s "roles" list, main roles first; `withAvatarOnly` keeps only
    // those with an "avatar" or "base64" (the others would draw the application's picture).
    [[nodiscard]] static Json extractRoles(const QString& content, bool withAvatarOnly);
    [[nodiscard]] static Json extractRolesWithAvatars(const QString& content) { return extractRoles(content, true); }
    [[nodiscard]] int avatarCount() const { return m_count; }

private:
    int m_count = 0;
};

}  // namespace vorel
