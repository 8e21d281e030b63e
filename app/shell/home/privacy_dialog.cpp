/*
 * Builds a modal consent dialog whose two buttons end it as accepted or rejected, with scrolling
 * text above a fixed footer. The constructor creates and places the widgets without text, and one
 * method then fills in the wording, running again on each language change. The policy link starts
 * a detached coroutine that hides the dialog, waits for the policy page's route to return and
 * shows the dialog again, so reading the policy gives no answer. The logo helper stands apart and
 * needs only a parent widget.
 */
#include "shell/home/privacy_dialog.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The object name is what the dialog's style sheet selects on. Scaling works on the inherited font
// size, so a 10 pt default with scale 1.4 gives a 14 pt title.
QLabel* textLabel(QWidget* parent, const char* name, bool bold = false, double scale = 1.0) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(bold);
    if (scale != 1.0) f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    return label;
}

}  // namespace

// The picture is scaled to device pixels to stay sharp on high-density screens: width 120 at ratio
// 1.5 gives 180 pixels. Without a parent the ratio is taken as 1.
QLabel* whiteLogoLabel(int width, QWidget* parent) {
    auto* logo = new QLabel(parent);
    const QImage picture(QStringLiteral(":/assets/logo.white.png"));
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap scaled = QPixmap::fromImage(
        picture.scaledToWidth(int(width * ratio), Qt::SmoothTransformation));
    // Marks the 180 pixels as 120 logical ones; without this the logo would be laid out too large.
    scaled.setDevicePixelRatio(ratio);
    logo->setPixmap(scaled);
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    return logo;
}

namespace {

// The guarded pointer is held by value in the coroutine, so it stays readable after the dialog is
// destroyed. If the route is not registered, the dialog stays visible and nothing opens. Hiding a
// QDialog does not emit finished, so code waiting on that signal keeps waiting during the detour.
QCoro::Task<void> showPolicyAbove(QPointer<PrivacyDialog> dialog) {
    AppNavigator* nav = AppNavigator::of(dialog);
    if (!nav || !nav->hasRoute(QLatin1String(PrivacyDialog::kPolicyRoute))) co_return;
    // The page opens above the dialog; coming back returns to the dialog.
    dialog->hide();
    auto push = nav->pushNamedForResult(QLatin1String(PrivacyDialog::kPolicyRoute));
    co_await std::move(push);
    // The dialog may have been destroyed while the policy page was open, so the pointer is tested
    // again after the wait.
    if (dialog) dialog->show();
}

}  // namespace

PrivacyDialog::PrivacyDialog(QWidget* parent)
    : QDialog(parent), m_title(textLabel(this, "privacyTitle", true, 1.4)), m_intro(textLabel(this, "privacyIntro")),
      m_permissions(textLabel(this, "privacyPermissions", true)),
      m_policyHeading(textLabel(this, "privacyPolicyHeading", true)),
      m_policyLink(textLabel(this, "privacyPolicyLink")), m_agreement(textLabel(this, "privacyAgreement")),
      m_disagree(new QPushButton(this)), m_agree(new QPushButton(this)) {
    setObjectName(QStringLiteral("privacyDialog"));
    setModal(true);
    setAttribute(Qt::WA_StyledBackground, true);
    // The # selectors must match the object names set in this constructor; a mismatch silently
    // leaves a widget with its default look.
    setStyleSheet(QStringLiteral(
        "#privacyDialog { background: rgba(0,0,0,222); border-radius: 16px; }"
        "#privacyDialog QLabel { color: white; background: transparent; }"
        "#privacyDialog QScrollArea, #privacyDialog QScrollArea > QWidget > QWidget { background: transparent; border: none; }"
        "#privacyFooter { background: rgba(0,0,0,138); border-bottom-left-radius: 16px; border-bottom-right-radius: 16px; }"
        "#privacyDisagree { background: #424242; color: white; border-radius: 8px; padding: 10px; }"
        "#privacyAgree { background: white; color: black; border-radius: 8px; padding: 10px; }"
        "#privacyPolicyLink { color: #42a5f5; }"));
    resize(360, 560);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 48, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 24, 24, 24);
    bodyColumn->setSpacing(12);
    m_title->setAlignment(Qt::AlignCenter);
    m_policyLink->setTextFormat(Qt::RichText);
    m_policyLink->setCursor(Qt::PointingHandCursor);
    connect(m_policyLink, &QLabel::linkActivated, this, [this](const QString&) { openPolicy(); });
    // The permissions heading has no entries on the desktop: a heading over nothing reads as a
    // broken page, so it stays out of the column.
    m_permissions->hide();
    // Adding the labels moves them from the dialog to the scrolled body, which then owns them. The
    // permissions label stays a direct child of the dialog, outside any layout.
    for (QLabel* l : {m_title, m_intro, m_policyHeading, m_policyLink, m_agreement}) bodyColumn->addWidget(l);
    bodyColumn->addStretch();
    scroll->setWidget(body);
    // Stretch 1 gives the spare height to the text, so long wording scrolls while the buttons stay
    // in view.
    column->addWidget(scroll, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("privacyFooter"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    auto* footerColumn = new QVBoxLayout(footer);
    auto* buttons = new QHBoxLayout();
    m_disagree->setObjectName(QStringLiteral("privacyDisagree"));
    m_agree->setObjectName(QStringLiteral("privacyAgree"));
    buttons->addWidget(m_disagree, 1);
    buttons->addWidget(m_agree, 1);
    footerColumn->addLayout(buttons);
    auto* logo = whiteLogoLabel(120, footer);
    logo->setObjectName(QStringLiteral("privacyLogo"));
    footerColumn->addWidget(logo, 0, Qt::AlignHCenter);
    column->addWidget(footer);

    connect(m_disagree, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_agree, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
}

void PrivacyDialog::retranslate() {
    setWindowTitle(pickText("隐私政策", "Privacy Policy"));
    m_title->setText(pickText("欢迎使用VOrel", "Welcome to VOrel"));
    m_intro->setText(
        pickText("为了能正常使用VOrel，您需要同意以下权限和隐私政策。",
                 "In order to use VOrel normally, you need to agree to the following permissions and privacy policy."));
    m_permissions->setText(pickText("应用权限说明", "Application permission description"));
    m_policyHeading->setText(pickText("隐私政策", "Privacy Policy"));
    // The colour is written into the anchor because rich text otherwise draws links in the
    // palette's link colour. The href only makes the text clickable; its value is ignored by the
    // handler.
    m_policyLink->setText(QStringLiteral("<a href=\"policy\" style=\"color:#42a5f5; text-decoration:none\">%1</a>")
                              .arg(pickText("《VOrel 隐私政策》", "《VOrel Privacy Policy》").toHtmlEscaped()));
    m_agreement->setText(
        pickText("点击同意即视为您已阅读并同意《VOrel 隐私政策》及上述内容。",
                 "By clicking 'Agree', you agree to the 'VOrel Privacy Policy' and the above content."));
    m_disagree->setText(pickText("不同意", "Disagree"));
    m_agree->setText(pickText("同意", "Agree"));
}

void PrivacyDialog::openPolicy() { fireAndForget(showPolicyAbove(QPointer<PrivacyDialog>(this))); }

void PrivacyDialog::keyPressEvent(QKeyEvent* event) {
    // Only the two buttons answer the dialog.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would reject on Escape, which would count as disagreeing. Accepting the event
        // also keeps it from travelling on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PrivacyDialog::changeEvent(QEvent* event) {
    // The labels hold plain strings picked when they were set, so they must be set again to follow
    // the new language.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

}  // namespace vorel
