/*
 * Collects the four meta values of a book and passes them to whoever opened the form. The
 * constructor fills the fields from the given parameters. The writing itself is done by a callback
 * in those parameters, so the same form serves a new book and an existing one. A save runs through
 * the checks, then the awaited callback, and ends with an error toast or with the page popped with
 * true. The Save button's enabled state doubles as the lock against a second save meanwhile.
 */
#include "worldinfo/ui/event_book_form_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/textarea_with_full_screen.h"
#include "worldinfo/ui/event_book_ui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorel {

namespace {}  // namespace

EventBookFormPage::EventBookFormPage(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("appPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar =
        new PageTitleBar(m_params.title, "eventBookFormClose", PaintedIcon::close, pickText("关闭", "Close"), this);
    m_save = bar->addTextButton("eventBookFormSave", pickText("保存", "Save"));
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(6);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    const Json& meta = m_params.meta;
    m_name = EventBookUi::labelledField(form, m_params.nameLabel, m_params.nameHint, jsonText(meta, "name"),
                                        "eventBookFormName", body);
    m_author = EventBookUi::labelledField(form, pickText("作者", "Author"),
                                          pickText("请输入作者名称（可选）", "Please enter the author name (optional)"),
                                          jsonText(meta, "author"), "eventBookFormAuthor", body);
    m_link = EventBookUi::labelledField(
        form, pickText("作者链接", "Author Link"),
        pickText("请输入作者链接（HTTP或mailto）", "Please enter the author link (HTTP or mailto)"),
        jsonText(meta, "author_link"), "eventBookFormLink", body);
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("事件书说明", "Event Book Description");
    options.hintText = pickText("请输入事件书说明", "Please enter the event book description");
    options.maxLines = 10;
    // The height follows the page's font: with a line spacing of 18 pixels it comes to 10 * 18 +
    // 16 = 196.
    options.fixedHeight = 10 * fontMetrics().lineSpacing() + 16;
    m_desp = new TextareaWithFullScreen(options, body);
    m_desp->setObjectName(QStringLiteral("eventBookFormDesp"));
    m_desp->setText(jsonText(meta, "desp"));
    form->addWidget(m_desp);
    form->addStretch();

    connect(m_save, &QPushButton::clicked, this, [this] { fireAndForget(save()); });
}

// Compares only the beginning, on a lower-cased copy: "MAILTO:x" passes, while " mailto:x" with
// its leading blank and a bare host name do not.
bool EventBookFormPage::isAcceptedLink(const QString& link) {
    if (link.isEmpty()) return true;
    const QString lower = link.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
           lower.startsWith(QLatin1String("mailto:"));
}

QCoro::Task<bool> EventBookFormPage::save() {
    // The button is disabled while a store call is awaited, so a second call in that time ends
    // here and stores nothing.
    if (!m_save->isEnabled()) co_return false;
    if (m_name->text().isEmpty()) {
        ToastUtils::showWarning(pickText("事件书名称不能为空", "Event book name cannot be empty"));
        co_return false;
    }
    if (!isAcceptedLink(m_link->text())) {
        ToastUtils::showWarning(pickText("作者链接必须以http://、https://或mailto:开头",
                                         "Author link must start with http://, https:// or mailto:"));
        co_return false;
    }
    Json meta = Json::object();
    meta["name"] = toStd(m_name->text());
    meta["author"] = toStd(m_author->text());
    meta["author_link"] = toStd(m_link->text());
    meta["desp"] = toStd(m_desp->text());
    // The page may be destroyed while the store is awaited; this pointer then turns null and tells
    // so afterwards.
    QPointer<EventBookFormPage> self(this);
    m_save->setEnabled(false);
    bool stored = false;
    // Without a callback, stored stays false and the save ends as a failed one.
    if (m_params.store) {
        auto storing = m_params.store(std::move(meta));
        stored = co_await std::move(storing);
    }
    // With the page gone no member may be touched, but the caller still learns whether the book
    // was written.
    if (!self) co_return stored;
    m_save->setEnabled(true);
    if (!stored) {
        ToastUtils::showError(EventBookUi::saveFailedText());
        co_return false;
    }
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(true);
    co_return true;
}

}  // namespace vorel
