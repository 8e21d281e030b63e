#pragma once

#include "core/ui/toast_messenger.h"
#include "core/vorel_export.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// The one way to report outcomes to the user outside dialogs; works without a view context through
// the messenger that the root view installs. At most one toast is visible: a new toast always
// replaces the current one. Error texts never show credentials.
class VOREL_EXPORT ToastUtils {
public:
    // The messenger the root view created; a null pointer before the root view exists.
    static QPointer<ToastMessenger>& messengerKey();

    static void showInfo(const QString& text, int durationMs = 2000);
    static void showWarning(const QString& text, int durationMs = 3000);
    static void showError(const QString& text);
    static void showPersistent(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                               std::optional<QColor> backgroundColor = std::nullopt,
                               std::optional<QColor> fontColor = std::nullopt);
    static void hideCurrentSnackBar();
    static void clearSnackBars();

    // The text of the toast shown last and not yet hidden (also when no messenger could show it).
    [[nodiscard]] static std::optional<QString> rememberedText();

    ToastUtils() = delete;
};

}  // namespace vorel
