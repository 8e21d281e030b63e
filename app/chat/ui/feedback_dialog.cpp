#include "chat/ui/feedback_dialog.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/elided_label.h"
#include "platform/log.h"
#include "platform/package_info.h"
#include "platform/plugin_registry.h"
#include "support_address.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The dialog's width where the window leaves room for it.
constexpr int kWidth = 420;

// The platform named in the mail's device line.
constexpr const char* kPlatformName = "linux";

QString quoted(const QString& name) { return u'"' + name + u'"'; }

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()")); }

// The dialog's body asks for the height its wrapping text needs at the width it gets: placed over a
// window narrower than the dialog, the dialog grows by the lines the text gains instead of
// scrolling them away. It still scrolls in a window too short for the whole body.
class BodyScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    [[nodiscard]] bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    [[nodiscard]] int heightForWidth(int width) const override {
        if (!hasHeightForWidth()) return QScrollArea::heightForWidth(width);
        const int frame = 2 * frameWidth();
        const QMargins margins = viewportMargins();
        // Measured as if the scroll bar took its width: a body that fits only to the pixel at the
        // full width shows the bar while it is laid out and then keeps it. The area never makes its
        // content shorter than the content's minimum, so neither is its ask.
        const int inner = width - frame - margins.left() - margins.right() - verticalScrollBar()->sizeHint().width();
        const int content = std::max(
            {widget()->heightForWidth(inner), widget()->minimumSizeHint().height(), widget()->minimumHeight()});
        return content + frame + margins.top() + margins.bottom();
    }
};

}  // namespace

QStringList FeedbackDialog::types() {
    return {pickText("不适内容", "Uncomfortable content"), pickText("冒犯内容", "Offensive content"),
            pickText("建议改进", "Suggestion for improvement")};
}

FeedbackDialog::Mail FeedbackDialog::mailFor(const Json& chatRecord) {
    Mail mail;
    const Json* role = jsonMember(chatRecord, "role");
    const Json roleMap = role && role->is_object() ? *role : Json::object();
    mail.roleName = jsonText(roleMap, "name");
    if (mail.roleName.isEmpty()) mail.roleName = pickText("助手", "Assistant");
    mail.roleId = jsonText(roleMap, "id");
    if (mail.roleId.isEmpty()) mail.roleId = pickText("未知", "Unknown");
    mail.type = types().first();
    mail.osVersion = QSysInfo::productVersion();
    try {
        PackageInfo& info = requiredPlugin<PackageInfo>();
        mail.version = info.version();
        mail.buildNumber = info.buildNumber();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("FeedbackDialog - reading the application's version failed: ") + errorText(e));
    }
    mail.supportAddress = QStringLiteral(VOREL_SUPPORT_EMAIL);
    return mail;
}

QString FeedbackDialog::titleText(const QString& roleName) {
    return isChineseLocale() ? QStringLiteral("反馈关于角色") + quoted(roleName) + QStringLiteral("的问题")
                             : QStringLiteral("Feedback about role ") + quoted(roleName);
}

QString FeedbackDialog::questionText(const QString& roleName) {
    return isChineseLocale()
               ? QStringLiteral("您觉得与") + quoted(roleName) + QStringLiteral("的这段对话中存在什么问题？")
               : QStringLiteral("You think there is a problem with the conversation with ") + quoted(roleName) +
                     u'?';
}

QString FeedbackDialog::mailLink(const Mail& mail) {
    const QString subject =
        isChineseLocale()
            ? QStringLiteral("VOrel反馈：关于角色[") + mail.roleName + QStringLiteral("]的") + mail.type
            : QStringLiteral("VOrel feedback: about role [") + mail.roleName + QStringLiteral("] ") + mail.type;
    const QString spaces(16, u' ');
    QString body;
    body += pickText("问题类型", "Feedback type") + QStringLiteral(": ") + mail.type + u'\n';
    body += titleText(mail.roleName) + QStringLiteral(": ") + mail.roleName + u'\n';
    body += questionText(mail.roleName) + QStringLiteral(": ") +
            (mail.content.isEmpty() ? pickText("（未提供）", "(Not provided)") : mail.content) + u'\n';
    body += spaces + u'\n';
    body += QString(21, u'-') + u'\n';
    body += pickText("角色ID", "Role ID") + QStringLiteral(": ") + mail.roleId + u'\n';
    body += pickText("设备信息", "Device info") + QStringLiteral(": ") + QLatin1String(kPlatformName) + u' ' +
            mail.osVersion + u'\n';
    body += pickText("应用版本", "App version") + QStringLiteral(": VOrel App ") + mail.version + u' ' +
            mail.buildNumber + u'\n';
    body += spaces;
    return QStringLiteral("mailto:") + mail.supportAddress + QStringLiteral("?subject=") + encoded(subject) +
           QStringLiteral("&body=") + encoded(body);
}

FeedbackDialog::FeedbackDialog(Mail mail, Launcher launcher, QWidget* parent)
    : QDialog(parent), m_mail(std::move(mail)), m_launcher(std::move(launcher)) {
    setObjectName(QStringLiteral("feedbackDialog"));
    setWindowTitle(titleText(m_mail.roleName));
    auto* column = new QVBoxLayout(this);
    // The title and the question name the role: a name without spaces wraps inside the word
    // instead of widening the dialog past a narrow window.
    auto* title = new ElidedLabel(titleText(m_mail.roleName), 0, this);
    title->setObjectName(QStringLiteral("feedbackTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* scroll = new BodyScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 8, 0, 8);
    content->setSpacing(8);
    auto* question = new ElidedLabel(questionText(m_mail.roleName), 0, body);
    question->setObjectName(QStringLiteral("feedbackQuestion"));
    content->addWidget(question);
    content->addWidget(new QLabel(pickText("问题类型", "Feedback type"), body));
    m_type = new QComboBox(body);
    m_type->setObjectName(QStringLiteral("feedbackType"));
    m_type->addItems(types());
    // A long type name is cut in the closed box instead of widening the dialog past a narrow window.
    m_type->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_type->setMinimumContentsLength(8);
    const int chosen = m_type->findText(m_mail.type);
    m_type->setCurrentIndex(chosen >= 0 ? chosen : 0);
    content->addWidget(m_type);
    content->addWidget(new QLabel(pickText("具体反馈", "Feedback content"), body));
    m_content = new QPlainTextEdit(body);
    m_content->setObjectName(QStringLiteral("feedbackContent"));
    m_content->setPlaceholderText(pickText("请描述您在这段对话中遇到的具体问题",
                                           "Please describe the specific problem you encountered in this conversation"));
    m_content->setFixedHeight(m_content->fontMetrics().lineSpacing() * 5 + 16);
    content->addWidget(m_content);
    content->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(pickText("取消", "Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("feedbackCancel"));
    m_submit = new QPushButton(pickText("提交反馈", "Submit feedback"), this);
    m_submit->setObjectName(QStringLiteral("feedbackSubmit"));
    m_submit->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, [this] { fireAndForget(submit()); });
    // 420 px where there is room; placed over a narrower window, it takes that window's width. The
    // height is measured as the theme draws the fields and buttons (its paddings make them taller
    // than before polishing), so the body fits without a scroll bar.
    ensurePolished();
    resize(kWidth, std::max(sizeHint().height(), layout()->totalHeightForWidth(kWidth)));
}

QCoro::Task<void> FeedbackDialog::submit() {
    if (m_sending) co_return;
    Mail mail = m_mail;
    mail.type = m_type->currentText();
    mail.content = m_content->toPlainText();
    const QUrl link = QUrl::fromEncoded(mailLink(mail).toUtf8(), QUrl::StrictMode);
    QPointer<FeedbackDialog> self(this);
    m_sending = true;
    m_submit->setEnabled(false);
    bool opened = false;
    QString failure;
    try {
        if (!m_launcher) throw std::runtime_error("no URL launcher");
        auto launching = m_launcher(link);
        opened = co_await std::move(launching);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    m_sending = false;
    m_submit->setEnabled(true);
    if (opened) {
        accept();
        co_return;
    }
    // The dialog stays with the user's text, so nothing typed is lost.
    if (!failure.isEmpty())
        ToastUtils::showError(pickText("打开邮件客户端失败: ", "Failed to open email client: ") + failure);
    else
        ToastUtils::showError(pickText("无法打开邮件客户端", "Failed to open email client"));
}

}  // namespace vorel
