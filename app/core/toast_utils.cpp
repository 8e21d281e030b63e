/*
 * Builds toasts and hands them to the installed presenter one at a time. The public show functions
 * fill in a Toast and end in present(), which hides the previous toast, records the new text and
 * forwards the toast. The remembered text and the presenter pointer live in function-local statics
 * without a lock, so calls must stay on one thread.
 */
#include "core/toast_utils.h"

#include "core/error_funnel.h"
#include "core/l10n.h"
#include "core/secret_redactor.h"

#include <QDebug>

namespace vorel {

namespace {
// An optional, so a toast with an empty text still counts as shown.
std::optional<QString>& remembered() {
    static std::optional<QString> text;
    return text;
}

ToastPresenter*& presenterSlot() {
    static ToastPresenter* presenter = nullptr;
    return presenter;
}

ToastPresenter::Toast toastOf(ToastPresenter::Kind kind, const QString& text, int durationMs) {
    ToastPresenter::Toast toast;
    toast.kind = kind;
    toast.text = text;
    toast.durationMs = durationMs;
    return toast;
}

void present(ToastPresenter::Toast toast) {
    // Hiding comes first because it also clears the remembered text; done after the assignment
    // below, it would wipe the new one.
    if (remembered()) ToastUtils::hideCurrentSnackBar();
    remembered() = toast.text;
    if (ToastPresenter* presenter = presenterSlot()) presenter->present(toast);
}
}  // namespace

// The slot holds a plain pointer and does not own the presenter; null empties it.
void ToastUtils::setPresenter(ToastPresenter* presenter) { presenterSlot() = presenter; }
ToastPresenter* ToastUtils::presenter() { return presenterSlot(); }

std::optional<QString> ToastUtils::rememberedText() { return remembered(); }

void ToastUtils::showInfo(const QString& text, int durationMs) {
    present(toastOf(ToastPresenter::Kind::Info, text, durationMs));
}

void ToastUtils::showInfo(const QString& text, int durationMs, const QString& actionLabel,
                          std::function<void()> onAction) {
    ToastPresenter::Toast toast = toastOf(ToastPresenter::Kind::Info, text, durationMs);
    toast.actionLabel = actionLabel;
    toast.onAction = std::move(onAction);
    present(std::move(toast));
}

void ToastUtils::showWarning(const QString& text, int durationMs) {
    present(toastOf(ToastPresenter::Kind::Warning, text, durationMs));
}

void ToastUtils::showError(const QString& text) {
    // A filtered error is only logged. It returns before present(), so the toast already on screen
    // stays.
    if (ErrorFunnel::isFilteredError(text)) {
        qInfo().noquote() << QStringLiteral("已过滤 Toast 错误 (MCP _server): ") + text;
        return;
    }
    // Redaction runs before the Toast is built, so the remembered text is the redacted one too.
    // Duration 0 keeps the toast until it is hidden.
    ToastPresenter::Toast toast = toastOf(ToastPresenter::Kind::Error, SecretRedactor::redact(text), 0);
    toast.copyLabel = pickText("复制", "Copy");
    toast.closeLabel = pickText("关闭", "Close");
    present(std::move(toast));
}

void ToastUtils::showPersistent(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                                std::optional<QColor> backgroundColor, std::optional<QColor> fontColor) {
    ToastPresenter::Toast toast = toastOf(ToastPresenter::Kind::Persistent, text, 0);
    toast.actionLabel = actionLabel;
    toast.onAction = std::move(onAction);
    toast.background = backgroundColor;
    toast.textColor = fontColor;
    present(std::move(toast));
}

void ToastUtils::hideCurrentSnackBar() {
    remembered().reset();
    if (ToastPresenter* presenter = presenterSlot()) presenter->hideCurrent();
}

void ToastUtils::clearSnackBars() { hideCurrentSnackBar(); }

// The local class resolves showInfo and showWarning to ToastUtils with their default durations,
// 2000 and 3000 ms. Its single static instance keeps the returned reference valid between calls.
NoticeHost& ToastUtils::notices() {
    struct Toasts final : NoticeHost {
        void notify(Notice kind, const QString& text) override {
            switch (kind) {
            case Notice::info:
                showInfo(text);
                return;
            case Notice::warning:
                showWarning(text);
                return;
            case Notice::error:
                showError(text);
                return;
            }
        }
    };
    static Toasts toasts;
    return toasts;
}

}  // namespace vorel
