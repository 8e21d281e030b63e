#include "chat/ui/chat_page_warm_up.h"

#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_actions.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/chat_status_bar.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/l10n.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/elided_label.h"
#include "core/ui/painted_icon.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QToolButton>
#include <iterator>

namespace vorel {

namespace {

// The chat page's size in the window a person starts with, and its message area's share of it.
constexpr int kPageWidth = 480;
constexpr int kPageHeight = 900;
constexpr int kListHeight = 340;
constexpr int kMessages = 6;

// Bold, italic and a list: the text's usual fonts and blocks, in the language the person reads.
QString sampleText() {
    return pickText("你好，**朋友**，*欢迎*回来。\n\n- 第一\n- 第二", "Hello, **friend**, *welcome* back.\n\n- one\n- two");
}

// Shows `host` without a window on screen: its widgets get their sizes, lay out and polish as on
// a page that shows, and what they paint goes into a picture that is dropped.
void paintOutOfSight(QWidget& host) {
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    const qreal ratio = host.devicePixelRatioF();
    QImage picture(host.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::black);
    host.render(&picture);
}

// The font database and the application's font: read once per process, and a start has usually
// read them for the home's texts already.
void fonts() { (void)QFontMetrics(QApplication::font()).height(); }

// A reply's text alone: the text view's machinery and the fonts at the text's sizes, the largest
// share of the first bubble.
void replyText() {
    QWidget host;
    const BubbleDisplaySettings display = BubbleDisplaySettings::fromRecord(Json::object());
    auto* text = new MarkdownBubbleText(&host);
    text->setStyleInputs(display.markdownStyle(false, display.fontSize()));
    text->setMaxTextWidth(376);
    text->setContent(sampleText());
    text->ensurePolished();
    (void)text->sizeHint();
}

void bubble(QWidget& host, bool user) {
    const BubbleDisplaySettings display = BubbleDisplaySettings::fromRecord(Json::object());
    ChatBubbleArgs args;
    args.message = {{"id", user ? "warm-up-user" : "warm-up-reply"},
                    {"role", user ? "user" : "assistant"},
                    {"content", toStd(sampleText())}};
    args.isUser = user;
    args.display = display;
    args.fontSize = display.fontSize();
    args.maxBubbleWidth = 400;
    auto* built = new ChatBubble(std::move(args), &host);
    built->ensurePolished();
    (void)built->sizeHint();
}

// A reply's bubble and one of the person's, polished and measured.
void bubbles() {
    // Never shown: no window is made for them.
    QWidget host;
    host.resize(kPageWidth, kPageHeight);
    for (const bool user : {false, true}) bubble(host, user);
}

// The input area, the status strip and the app bar's parts, as the page builds them.
void pageParts() {
    QWidget host;
    host.resize(kPageWidth, kPageHeight);
    auto* input = new ChatInputBox(ChatInputActions{}, nullptr, &host);
    ChatInputState state;
    state.hasNoMessages = false;
    state.messageCount = kMessages;
    input->setState(state);
    input->setGeometry(0, kPageHeight - 140, kPageWidth, 140);
    (void)new ChatStatusBar(&host);
    auto* bar = new QWidget(&host);
    bar->setGeometry(0, 0, kPageWidth, 56);
    auto* back = new QToolButton(bar);
    back->setIcon(paintedIcon(PaintedIcon::back, Qt::white));
    back->setIconSize(QSize(24, 24));
    back->setGeometry(4, 6, 44, 44);
    auto* title = new ElidedLabel(pickText("聊天", "Chat"), 1, bar);
    title->setColor(Qt::white);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    title->setGeometry(52, 0, 200, 56);
    auto* actions = new ChatActionBar(bar);
    ChatActionBar::State pins;
    pins.pins = ChatActionId::defaultPins();
    actions->setState(pins);
    actions->setGeometry(kPageWidth - 200, 8, 200, 40);
    auto* jump = new QToolButton(&host);
    jump->setIcon(paintedIcon(PaintedIcon::arrowDown, Qt::white));
    jump->setIconSize(QSize(24, 24));
    jump->setGeometry(kPageWidth - 52, kPageHeight - 200, 44, 44);
    (void)new BusySpinner(36, 3, Qt::white, &host);
    paintOutOfSight(host);
}

// A screen of messages in the message list, laid out at the page's width and painted.
void messageList() {
    QWidget host;
    host.resize(kPageWidth, kListHeight);
    auto* list = new ChatMessageList(&host);
    list->setEdgeFade(50, 32);
    list->setBackdrop(Qt::black);
    list->setGeometry(0, 0, kPageWidth, kListHeight);
    ChatMessageListArgs args;
    const std::string text = toStd(sampleText());
    for (int i = 0; i < kMessages; ++i)
        args.messages.push_back({{"id", "warm-up-" + std::to_string(i)},
                                 {"role", i % 2 ? "assistant" : "user"},
                                 {"content", text}});
    // The page's list has every action: the bubbles build what they build on a chat page.
    args.onEdit = [](const Json&) {};
    args.onDelete = [](const Json&) {};
    args.onSpeak = [](const Json&) {};
    args.onUndoOrBacktrack = [](const QString&) {};
    args.onContinue = [] {};
    args.onOpenChatManagement = [] {};
    args.onLoadMore = [] {};
    list->setArgs(std::move(args));
    paintOutOfSight(host);
}

using Part = void (*)();
// The first reply's text alone: the first one built pays for most of what is done for the first
// time.
constexpr Part kParts[] = {fonts, replyText, bubbles, pageParts, messageList};
int& next() {
    static int part = 0;
    return part;
}

}  // namespace

bool ChatPageWarmUp::runNextPart() {
    const int count = partCount();
    int& part = next();
    if (part >= count) return false;
    kParts[part++]();
    return part < count;
}

int ChatPageWarmUp::partsRun() { return next(); }

int ChatPageWarmUp::partCount() { return int(std::size(kParts)); }

}  // namespace vorel
