#pragma once

#include "core/notice_host.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// What shows toasts on screen: the root view's messenger. Services only know this interface, so
// they report outcomes without depending on widgets.
class ToastPresenter {
public:
    enum class Kind { Info, Warning, Error, Persistent };
    struct Toast {
        Kind kind = Kind::Info;
        QString text;
        int durationMs = 0;  // <= 0: until hidden
        QString actionLabel;
        std::function<void()> onAction;
        QString copyLabel;  // error toasts: copy the text, then close
        QString closeLabel;
        std::optional<QColor> background;
        std::optional<QColor> textColor;
    };

    virtual ~ToastPresenter() = default;
    virtual void present(const Toast& toast) = 0;
    virtual void hideCurrent() = 0;
};

// The one way to report outcomes to the user outside dialogs; works without a view context through
// the presenter that the root view installs. At most one toast is visible: a new toast always
// replaces the current one. Error texts never show credentials.
class VOREL_EXPORT ToastUtils {
public:
    // The root view's messenger; null before the root view exists (toasts are then only
    // remembered). A presenter that goes away removes itself.
    static void setPresenter(ToastPresenter* presenter);
    [[nodiscard]] static ToastPresenter* presenter();

    static void showInfo(const QString& text, int durationMs = 2000);
    // An info toast with one button (say, "Copy path") that runs `onAction` and closes the toast.
    static void showInfo(const QString& text, int durationMs, const QString& actionLabel,
                         std::function<void()> onAction);
    static void showWarning(const QString& text, int durationMs = 3000);
    static void showError(const QString& text);
    static void showPersistent(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                               std::optional<QColor> backgroundColor = std::nullopt,
                               std::optional<QColor> fontColor = std::nullopt);
    static void hideCurrentSnackBar();
    static void clearSnackBars();

    // The text of the toast shown last and not yet hidden (also when no presenter could show it).
    [[nodiscard]] static std::optional<QString> rememberedText();

    // Notices shown as these toasts, for work that reports through a NoticeHost.
    [[nodiscard]] static NoticeHost& notices();

    ToastUtils() = delete;
};

}  // namespace vorel
