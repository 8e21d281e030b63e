// The Topic tab: the way to the chat's archived topics. Loading a topic back closes the page with
// true, so the chat page reads its messages again.
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "chat/ui/chat_routes.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace vorel::chat_management {

namespace {

QCoro::Task<void> viewTopicHistory(QPointer<ChatManagementPage> page) {
    AppNavigator* nav = page ? AppNavigator::of(page) : nullptr;
    if (!nav || !page) co_return;
    QVariantMap args;
    args.insert(QLatin1String(routes::args::kChatId), page->model().chatId());
    auto pushing = nav->pushNamedForResult(QLatin1String(routes::kChatHistory), args);
    const QVariant result = co_await std::move(pushing);
    if (page && result.toBool()) page->finish(true);
}

}  // namespace

QWidget* makeTopicTab(ChatManagementPage& page) {
    auto* tab = new QWidget(&page);
    tab->setObjectName(QStringLiteral("chatTopicTab"));
    const TabColumn column = makeTabColumn(tab, "chatTopicScroll");
    QWidget* body = column.column->parentWidget();
    auto* text = new QLabel(pickText("在这里您可以查看和管理当前对话的历史话题。",
                                     "Here you can view and manage the history of the current conversation."),
                            body);
    text->setWordWrap(true);
    column.column->addWidget(text);
    // The archived-topics page comes with its own area; without its route there is nothing to open.
    if (page.offersRoute(QLatin1String(routes::kChatHistory))) {
        auto* button = new QPushButton(pickText("查看历史话题", "View topic history"), body);
        button->setObjectName(QStringLiteral("chatViewTopicHistory"));
        column.column->addWidget(button);
        QPointer<ChatManagementPage> guard(&page);
        QObject::connect(button, &QPushButton::clicked, tab, [guard] { fireAndForget(viewTopicHistory(guard)); });
    }
    column.column->addStretch();
    return tab;
}

}  // namespace vorel::chat_management
