/*
 * Lays out the privacy policy as a scrolling column of labels under a title bar. The constructor
 * is the document itself: the order of the add calls is the reading order, and each pickText pair
 * holds one paragraph in both languages. The language is picked while the page is built, so an
 * open page keeps the one it started with.
 */
#include "settings/ui/privacy_policy_page.h"

#include "core/l10n.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/plain_text.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {

// The role of a paragraph in the text; add() turns it into font size, weight, colour and the space
// above.
enum class Kind { Title, Section, Subsection, Body, Footer };

// Appends one paragraph to the end of the column. The sizes are in pixels, so they replace the
// size of the default font instead of scaling it. The object names are shared by all labels of a
// kind, so a lookup by "privacySection" matches several.
void add(QVBoxLayout* column, QWidget* parent, Kind kind, const QString& text) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    // Text can be selected and copied within one label, but links are not made clickable by this
    // flag.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = label->font();
    switch (kind) {
    case Kind::Title:
        f.setPixelSize(24);
        f.setBold(true);
        label->setObjectName(QStringLiteral("privacyTitle"));
        break;
    case Kind::Section:
        f.setPixelSize(19);
        f.setBold(true);
        label->setObjectName(QStringLiteral("privacySection"));
        break;
    case Kind::Subsection:
        f.setPixelSize(16);
        f.setBold(true);
        label->setObjectName(QStringLiteral("privacySubsection"));
        break;
    case Kind::Body:
        f.setPixelSize(14);
        break;
    case Kind::Footer:
        f.setPixelSize(12);
        label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
        break;
    }
    label->setFont(f);
    // This space comes on top of the column's own spacing of 6: a section starts 16 + 6 = 22
    // pixels below the previous paragraph, a subsection 8 + 6 = 14.
    if (kind == Kind::Section || kind == Kind::Subsection) column->addSpacing(kind == Kind::Section ? 16 : 8);
    column->addWidget(label);
}

}  // namespace

PrivacyPolicyPage::PrivacyPolicyPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyPolicyPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PageTitleBar(pickText("隐私政策", "Privacy Policy"), "privacyBack", PaintedIcon::back,
                                      pickText("返回", "Back"), this));
    auto* scroll = new QScrollArea(this);
    // The content follows the width of the viewport, which makes the long labels wrap instead of
    // running off to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(16, 8, 16, 24);
    c->setSpacing(6);

    add(c, content, Kind::Title, pickText("隐私政策", "Privacy Policy"));
    add(c, content, Kind::Body,
        pickText(
            "欢迎使用 VOrel。本隐私政策说明我们如何收集、使用和保护您的个人信息。请您在使用本应用前仔细阅读并充分理解本政策的全部内容。",
            "Welcome to VOrel. This privacy policy explains how your personal information is collected, used "
            "and protected. Please read all of it carefully before you use the application."));
    add(c, content, Kind::Section, pickText("1. 信息收集与使用", "1. Information Collection and Use"));
    add(c, content, Kind::Subsection, pickText("1.1 本地数据存储", "1.1 Local Data Storage"));
    // The list is one label with newlines in it, so it can be selected as a whole. Adjacent
    // literals are joined without a separator, so a piece that ends in the middle of an English
    // sentence needs its own trailing space. The numbering is typed by hand: if section 1.3 moves,
    // the reference here changes too, in both languages.
    add(c, content, Kind::Body,
        pickText("本应用将所有数据存储在您的设备本地，包括：\n"
                 "• 对话历史记录\n• 个性化设置与偏好\n• API 密钥信息\n• 您创建的角色数据\n• 其他配置信息\n"
                 "除您开启云同步的聊天外（见 1.3），这些数据全部保留在您的设备上，不会存储在任何服务器上。",
                 "The application stores all of its data locally on your device, including:\n"
                 "• conversation history\n• personalised settings and preferences\n• API key information\n"
                 "• role data you create\n• other configuration\n"
                 "All of it stays on your device and none of it is stored on any server, except the chats you sync "
                 "to the cloud (see 1.3)."));
    add(c, content, Kind::Subsection, pickText("1.2 数据传输", "1.2 Data Transmission"));
    add(c, content, Kind::Body,
        pickText("当您与 AI 服务提供商对话时，对话内容和 API 密钥会发送给相应的服务提供商。传输默认通过 HTTPS "
                 "加密进行，且仅发送实现功能所必需的信息。",
                 "When you talk with an AI service provider, the conversation content and the API key are sent to "
                 "that provider. The transfer uses HTTPS by default, and only what the function needs is sent."));
    add(c, content, Kind::Subsection, pickText("1.3 云同步", "1.3 Cloud Sync"));
    // Describes what the sync feature sends, split into what is encrypted on the device and what
    // the server keeps in clear. A change to the synced fields or to the encryption has to be
    // reflected here in both languages.
    add(c, content, Kind::Body,
        pickText("云同步默认关闭。开启后，您选择同步的聊天及其消息会存储在您在云服务设置中填写的服务器上。"
                 "消息内容和聊天设置在离开您的设备之前已端到端加密（AES-256-GCM，密钥由您的密码在您的设备上生成），"
                 "服务器无法读取；为完成同步，聊天和消息的标识、聊天标题、每条消息的发送方（您或角色）、时间及删除标记"
                 "以明文保存。关闭云同步后不再上传新的内容。",
                 "Cloud sync is off unless you turn it on. Then the chats you choose to sync, with their messages, "
                 "are stored on the server you enter in the cloud service settings. Message contents and chat "
                 "settings are end-to-end encrypted before they leave your device (AES-256-GCM, with a key made on "
                 "your device from your password), so the server cannot read them; to sync at all, the ids of chats "
                 "and messages, chat titles, who wrote each message (you or the character), times and deletion "
                 "marks are stored in clear. With cloud sync off, nothing new is uploaded."));
    add(c, content, Kind::Section, pickText("2. 第三方服务", "2. Third-Party Services"));
    add(c, content, Kind::Body,
        pickText("本应用使用您自行配置的第三方 AI 服务提供商的 API。使用这些服务时，您需要遵守相应服务提供商的服务条款"
                 "和隐私政策；数据传输遵循服务提供商的安全协议。我们不对第三方服务提供商的数据处理行为负责，"
                 "请您谨慎选择服务提供商。",
                 "The application uses the APIs of the outside AI service providers that you configure yourself. "
                 "When you use them you must follow those providers' terms of service and privacy policies; data is "
                 "transmitted under the provider's security protocol. We are not responsible for how third-party "
                 "providers handle data, so please choose your providers with care."));
    add(c, content, Kind::Section, pickText("3. 协议更新", "3. Protocol Update"));
    add(c, content, Kind::Body,
        pickText("我们可能随时更新本隐私政策。最新版本将在应用内（设置→隐私政策）及官方网站 https://vorel.app 发布。",
                 "This privacy policy may be updated at any time. The latest version is published in the application "
                 "(Settings → Privacy Policy) and on the official website https://vorel.app."));
    add(c, content, Kind::Section, pickText("4. 联系我们", "4. Contact Us"));
    add(c, content, Kind::Body,
        pickText("如您对本隐私政策有任何疑问或建议，请发送邮件至 privacy@vorel.app 与我们联系。",
                 "If you have any questions or suggestions about this privacy policy, please e-mail us at "
                 "privacy@vorel.app."));
    c->addSpacing(24);
    // The date is fixed text, written once for each language, so an edit to the policy does not
    // move it by itself.
    add(c, content, Kind::Footer,
        pickText("最后更新日期：2025年11月21日", "Last updated date: Nov 21, 2025") + QStringLiteral("\n") +
            QStringLiteral("VOrel Studio"));
    // When the window is taller than the text, the stretch takes the spare height and the
    // paragraphs stay together at the top.
    c->addStretch();
    // Set after the layout is in place, as QScrollArea requires; the scroll area then owns the
    // content.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

}  // namespace vorel
