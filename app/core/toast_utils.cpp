#include "core/toast_utils.h"

#include "core/error_funnel.h"
#include "core/l10n.h"
#include "core/secret_redactor.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toast_widget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

namespace vorel {

namespace {
std::optional<QString>& remembered() {
    static std::optional<QString> text;
    return text;
}

void present(ToastWidget::Kind kind, const QString& text, const ToastWidget::Options& options, int durationMs,
             std::function<void(ToastWidget*)> wire = {}) {
    if (remembered()) ToastUtils::hideCurrentSnackBar();
    remembered() = text;
    ToastMessenger* messenger = ToastUtils::messengerKey();
    if (!messenger || !messenger->host()) return;
    auto* toast = new ToastWidget(kind, text, options);
    QObject::connect(toast, &ToastWidget::closeRequested, toast, [] { ToastUtils::hideCurrentSnackBar(); });
    if (wire) wire(toast);
    messenger->show(toast, durationMs);
}
}  // namespace

QPointer<ToastMessenger>& ToastUtils::messengerKey() {
    static QPointer<ToastMessenger> key;
    return key;
}

std::optional<QString> ToastUtils::rememberedText() { return remembered(); }

void ToastUtils::showInfo(const QString& text, int durationMs) {
    present(ToastWidget::Kind::Info, text, {}, durationMs);
}

void ToastUtils::showWarning(const QString& text, int durationMs) {
    present(ToastWidget::Kind::Warning, text, {}, durationMs);
}

void ToastUtils::showError(const QString& text) {
    if (ErrorFunnel::isFilteredError(text)) {
        qInfo().noquote() << QStringLiteral("已过滤 Toast 错误 (MCP _server): ") + text;
        return;
    }
    const QString shown = SecretRedactor::redact(text);
    ToastWidget::Options options;
    options.copyLabel = pickText("复制", "Copy");
    options.closeLabel = pickText("关闭", "Close");
    present(ToastWidget::Kind::Error, shown, options, 0, [shown](ToastWidget* toast) {
        QObject::connect(toast, &ToastWidget::copyRequested, toast, [shown] {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(shown);
            ToastUtils::hideCurrentSnackBar();
        });
    });
}

void ToastUtils::showPersistent(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                                std::optional<QColor> backgroundColor, std::optional<QColor> fontColor) {
    ToastWidget::Options options;
    options.actionLabel = actionLabel;
    options.background = backgroundColor;
    options.text = fontColor;
    present(ToastWidget::Kind::Persistent, text, options, 0, [onAction = std::move(onAction)](ToastWidget* toast) {
        QObject::connect(toast, &ToastWidget::actionTriggered, toast, [onAction] {
            ToastUtils::hideCurrentSnackBar();
            if (onAction) onAction();
        });
    });
}

void ToastUtils::hideCurrentSnackBar() {
    remembered().reset();
    if (ToastMessenger* messenger = messengerKey()) messenger->hideCurrent();
}

void ToastUtils::clearSnackBars() {
    remembered().reset();
    if (ToastMessenger* messenger = messengerKey()) messenger->hideCurrent();
}

}  // namespace vorel
