#include "story/ui/story_detail_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/log_lines_viewer.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "prompt/thinking_log.h"
#include "story/story_data.h"
#include "story/story_exporter.h"
#include "story/story_session.h"
#include "story/story_session_registry.h"
#include "story/ui/story_foot_button.h"
#include "story/ui/story_generation_dialogs.h"
#include "story/ui/story_info_page.h"
#include "story/ui/story_talk_list.h"
#include "story/ui/story_talk_row.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

constexpr int kBarHeight = 56;
constexpr int kScrollMs = 300;

// The bar over the top of the lines: black fading out downwards, so the lines show through.
class GradientBar final : public QWidget {
public:
    explicit GradientBar(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, QColor(0, 0, 0, 222));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), fade);
    }
};

QToolButton* barButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(paintedIcon(icon, Qt::white));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

// The edit of one line's text: "Save" with nothing but spaces is refused and the dialog stays.
class EditTalkDialog final : public QDialog {
public:
    EditTalkDialog(const QString& text, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("storyEditTalkDialog"));
        setWindowTitle(pickText("编辑对话内容", "Edit line"));
        setMinimumWidth(360);
        auto* column = new QVBoxLayout(this);
        auto* title = plainLabel(windowTitle(), this);
        QFont f = title->font();
        f.setBold(true);
        f.setPixelSize(18);
        title->setFont(f);
        column->addWidget(title);
        column->addWidget(new QLabel(pickText("编辑当前对话的文字内容：", "Edit the current line:"), this));
        TextareaWithFullScreen::Options options;
        options.labelText = pickText("编辑对话内容", "Edit line");
        options.hintText = pickText("输入对话内容...", "Enter the line...");
        options.maxLines = 5;
        options.inlineDecoration = false;
        m_field = new TextareaWithFullScreen(options, this);
        m_field->setObjectName(QStringLiteral("storyEditTalkField"));
        m_field->field()->setPlaceholderText(options.hintText);
        m_field->setText(text);
        column->addWidget(m_field);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
        cancel->setObjectName(QStringLiteral("storyEditTalkCancel"));
        cancel->setProperty("role", QStringLiteral("text"));
        auto* save = new QPushButton(pickText("保存", "Save"), this);
        save->setObjectName(QStringLiteral("storyEditTalkSave"));
        save->setProperty("role", QStringLiteral("text"));
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, [this] {
            if (this->text().isEmpty()) {
                ToastUtils::showError(pickText("对话内容不能为空", "A line cannot be empty"));
                return;
            }
            accept();
        });
    }
    [[nodiscard]] QString text() const { return m_field->text().trimmed(); }

private:
    TextareaWithFullScreen* m_field;
};

QString storyLabel(const Json& record) {
    const QString title = jsonText(record, "title");
    return title.isEmpty() ? jsonText(record, "id") : title;
}

}  // namespace

std::optional<QString> StoryDetailPage::prepare(StorySession& session) {
    session.initStoryData();
    return session.shapeError();
}

StoryDetailPage* StoryDetailPage::open(AppNavigator* navigator, const StoryWiring& wiring, const Json& record) {
    std::shared_ptr<StorySession> session;
    bool fresh = true;
    if (wiring.sessions) {
        auto opened = wiring.sessions->open(record);
        session = std::move(opened.session);
        fresh = opened.created;
    } else {
        session = StorySession::create(wiring.stores, record, ToastUtils::notices());
    }
    if (fresh)
        if (const auto error = prepare(*session)) {
            // A story of the wrong shape is not shown; it stays stored as it is.
            ToastUtils::showError(
                isChineseLocale() ? QStringLiteral("无法打开故事「%1」：%2").arg(storyLabel(record), *error)
                                  : QStringLiteral("Cannot open the story \"%1\": %2").arg(storyLabel(record), *error));
            return nullptr;
        }
    auto* page = new StoryDetailPage(wiring, std::move(session), fresh);
    if (navigator) navigator->push(page, QString::fromLatin1(kRoute));
    return page;
}

StoryDetailPage::StoryDetailPage(StoryWiring wiring, std::shared_ptr<StorySession> session, bool fresh, QWidget* parent)
    : QWidget(parent), m_wiring(std::move(wiring)), m_session(std::move(session)) {
    setObjectName(QStringLiteral("appPage"));
    setProperty("storyReader", true);
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new StoryTalkList(*m_session, this);
    m_list->setTopInset(kBarHeight);
    column->addWidget(m_list, 1);
    m_foot = new StoryFootButton(this);
    auto* footHolder = new QWidget(this);
    auto* footLayout = new QVBoxLayout(footHolder);
    footLayout->setContentsMargins(16, 16, 16, 16);
    footLayout->addWidget(m_foot);
    column->addWidget(footHolder);

    // The bar floats over the lines, which scroll on behind it.
    m_bar = new GradientBar(this);
    m_bar->setObjectName(QStringLiteral("storyReaderBar"));
    auto* barRow = new QHBoxLayout(m_bar);
    barRow->setContentsMargins(8, 4, 8, 12);
    auto* back = barButton(m_bar, "storyReaderBack", PaintedIcon::back, pickText("返回", "Back"));
    m_title = new QLabel(m_bar);
    m_title->setObjectName(QStringLiteral("storyReaderTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont tf = m_title->font();
    tf.setBold(true);
    tf.setPixelSize(18);
    m_title->setFont(tf);
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    m_menuButton = barButton(m_bar, "storyReaderMenu", PaintedIcon::more, pickText("更多", "More"));
    barRow->addWidget(back);
    barRow->addWidget(m_title, 1);
    barRow->addWidget(m_menuButton);
    m_bar->raise();

    connect(back, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
    });
    connect(m_menuButton, &QToolButton::clicked, this, &StoryDetailPage::showPageMenu);
    connect(m_foot, &StoryFootButton::tapped, this, &StoryDetailPage::onFootTapped);
    connect(m_foot, &StoryFootButton::customContinueRequested, this, &StoryDetailPage::onCustomContinue);

    connect(m_list, &StoryTalkList::tapped, this, &StoryDetailPage::toggleMenu);
    connect(m_list, &StoryTalkList::copyRequested, this, &StoryDetailPage::copyTalk);
    connect(m_list, &StoryTalkList::rewriteSingleRequested, this, [this](const QString& key) {
        toggleMenu(key);
        fireAndForget(showRewriteSingleDialog(key));
    });
    connect(m_list, &StoryTalkList::rewriteFollowingRequested, this, [this](const QString& key) {
        toggleMenu(key);
        fireAndForget(showRewriteDialog(key));
    });
    connect(m_list, &StoryTalkList::deleteRequested, this,
            [this](const QString& key) { fireAndForget(confirmDeleteTalk(key)); });
    connect(m_list, &StoryTalkList::editRequested, this,
            [this](const QString& key) { fireAndForget(showEditTextDialog(key)); });

    // The page follows the session; the connections go with the page, the session stays.
    StorySession* s = m_session.get();
    connect(s, &StorySession::storyReloaded, this, [this] {
        m_list->reloadAll();
        refreshTitle();
        refreshFoot();
        scrollToEnd(false);
    });
    connect(s, &StorySession::linesReplaced, this, [this](qsizetype first, qsizetype removed, qsizetype inserted) {
        const QString open = m_list->openMenu();
        m_list->linesReplaced(first, removed, inserted);
        if (!open.isEmpty() && StoryData::findLine(m_session->storyData(), open) < 0) m_list->setOpenMenu(QString());
    });
    connect(s, &StorySession::progressChanged, this, [this](qsizetype) {
        const int before = m_list->shownCount();
        m_list->syncProgress();
        refreshFoot();
        if (m_list->shownCount() > before) scrollToEnd(true);
    });
    connect(s, &StorySession::talksChanged, this, &StoryDetailPage::refreshFoot);
    connect(s, &StorySession::settingsChanged, this, &StoryDetailPage::refreshFoot);
    connect(s, &StorySession::busyChanged, this, [this](bool) {
        m_list->setLockedKeys(m_session->activeTaskIds());
        refreshFoot();
    });

    m_list->setLockedKeys(m_session->activeTaskIds());
    m_scrollPending = m_list->shownCount() > 0;
    refreshTitle();
    refreshFoot();
    if (fresh) fireAndForget(m_session->initStorageService());
}

StoryDetailPage::~StoryDetailPage() = default;

QString StoryDetailPage::title() const { return m_title->text(); }

void StoryDetailPage::refreshTitle() { m_title->setText(StoryData::displayTitle(m_session->storyData())); }

void StoryDetailPage::refreshFoot() {
    const StorySession& s = *m_session;
    const qsizetype total = s.talks().size();
    const QString counter = QStringLiteral("%1/%2").arg(s.readIndex()).arg(total);
    if (s.readIndex() < total) {
        m_foot->setTexts(pickText("✦ 继续 ✦", "✦ Continue ✦"), QString(), counter);
    } else {
        const qint64 count = s.lastGenerateCount();
        QString line;
        if (s.lastSelectedRoles().isEmpty())
            line = isChineseLocale() ? QStringLiteral("%1句 · 自动角色").arg(count)
                                     : QStringLiteral("%1 sentences · Auto").arg(count);
        else
            line = (isChineseLocale() ? QStringLiteral("%1句 · ") : QStringLiteral("%1 sentences · ")).arg(count) +
                   s.getSelectedRoleNames();
        m_foot->setTexts(pickText("✦ 续写 ✦", "✦ Write ✦"), line, counter);
    }
    m_foot->setCustomContinueOffered(s.readIndex() >= total);
    if (s.isBusy())
        m_foot->setBusy(
            true, s.isGenerating() ? pickText("生成中...", "Generating...") : pickText("重写中...", "Rewriting..."));
    else
        m_foot->setBusy(false, QString());
}

void StoryDetailPage::onFootTapped() {
    if (m_session->isBusy()) return;
    if (m_session->readIndex() < qsizetype(m_session->talks().size()))
        m_session->showNextTalk();
    else
        fireAndForget(m_session->generateStoryEndingDirect());
}

void StoryDetailPage::onCustomContinue() {
    if (m_session->isBusy() || m_session->readIndex() < qsizetype(m_session->talks().size())) return;
    fireAndForget(showCustomContinueDialog());
}

void StoryDetailPage::toggleMenu(const QString& key) {
    if (m_session->activeTaskIds().contains(key)) {
        ToastUtils::showInfo(pickText("正在生成中，请稍等...", "Please wait while generating..."));
        return;
    }
    m_list->setOpenMenu(m_list->openMenu() == key ? QString() : key);
}

const Json* StoryDetailPage::findTalk(const QString& key) const {
    const qsizetype at = StoryData::findLine(m_session->storyData(), key);
    return at < 0 ? nullptr : &m_session->talks()[size_t(at)];
}

void StoryDetailPage::copyTalk(const QString& key) {
    if (const Json* talk = findTalk(key)) {
        QGuiApplication::clipboard()->setText(jsonText(*talk, "text"));
        ToastUtils::showInfo(pickText("已复制到剪贴板", "Copied to the clipboard"));
    }
    toggleMenu(key);
}

QCoro::Task<void> StoryDetailPage::confirmDeleteTalk(QString key) {
    const Json* talk = findTalk(key);
    if (m_session->activeTaskIds().contains(key)) co_return;
    QPointer<StoryDetailPage> self(this);
    const std::shared_ptr<StorySession> session = m_session;
    const QString text = talk ? jsonText(*talk, "text") : QString();
    auto asking =
        ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
                          pickText("确定要删除这条对话吗？", "Are you sure you want to delete this message?") +
                              QStringLiteral("\n\n\"") + text + QLatin1Char('"'),
                          {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm"), true}});
    const int answer = co_await std::move(asking);
    if (!self || answer != 1) co_return;
    session->deleteTalk(key);
}

QCoro::Task<void> StoryDetailPage::showEditTextDialog(QString key) {
    const Json* talk = findTalk(key);
    if (m_session->activeTaskIds().contains(key)) co_return;
    QPointer<StoryDetailPage> self(this);
    const std::shared_ptr<StorySession> session = m_session;
    QPointer<EditTalkDialog> dialog =
        new EditTalkDialog(talk ? jsonText(*talk, "text") : QString(), DialogRunner::host(this));
    auto shown = DialogRunner::run(dialog.data());
    const int result = co_await std::move(shown);
    if (!dialog) co_return;
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    session->updateTalkText(key, dialog->text());
}

void StoryDetailPage::saveCustomSettings(qint64 count, const QStringList& roleIds) {
    m_session->setLastGenerateCount(count);
    m_session->setLastSelectedRoles(roleIds);
    fireAndForget(m_session->saveStoryData());
}

QCoro::Task<void> StoryDetailPage::showCustomContinueDialog() {
    QPointer<StoryDetailPage> self(this);
    const std::shared_ptr<StorySession> session = m_session;
    auto asking =
        StoryContinueDialog::ask(this, StoryContinueDialog::Mode::CustomContinue, session->lastGenerateCount(),
                                 session->lastSelectedRoles(), StoryData::roles(session->storyData()));
    const auto choice = co_await std::move(asking);
    if (!self || !choice) co_return;
    // Remembered before the generation starts, so they stay even when it is refused or fails.
    saveCustomSettings(choice->count, choice->roleIds);
    fireAndForget(session->generateCustomStoryEndingWithRoles(choice->count, choice->requirement, choice->roleIds));
}

QCoro::Task<void> StoryDetailPage::showRewriteDialog(QString key) {
    QPointer<StoryDetailPage> self(this);
    const std::shared_ptr<StorySession> session = m_session;
    auto asking =
        StoryContinueDialog::ask(this, StoryContinueDialog::Mode::RewriteFollowing, session->lastGenerateCount(),
                                 session->lastSelectedRoles(), StoryData::roles(session->storyData()));
    const auto choice = co_await std::move(asking);
    if (!self || !choice) co_return;
    saveCustomSettings(choice->count, choice->roleIds);
    fireAndForget(session->generateRewriteWithRoles(key, choice->count, choice->requirement, choice->roleIds));
}

QCoro::Task<void> StoryDetailPage::showRewriteSingleDialog(QString key) {
    QPointer<StoryDetailPage> self(this);
    const std::shared_ptr<StorySession> session = m_session;
    const Json* found = findTalk(key);
    const Json talk = found ? *found : Json::object();
    auto asking = StoryRewriteSingleDialog::ask(this, jsonText(talk, "text"));
    const std::optional<QString> requirement = co_await std::move(asking);
    if (!self || !requirement) co_return;
    fireAndForget(session->generateSingleRewrite(talk, key, *requirement));
}

void StoryDetailPage::showThinkingLog() {
    LogLinesViewer::Texts texts;
    texts.title = pickText("故事推理日志", "Story thinking log");
    texts.subtitle = pickText("故事生成和重写推理过程", "Story generation and rewrite thinking process");
    texts.emptyText = pickText("没有推理日志记录，\n请生成故事内容或重写故事后再查看",
                               "No thinking log yet: write or rewrite part of the story first");
    texts.clearTitle = pickText("清空推理日志", "Clear thinking log");
    texts.clearText = pickText("确定要清空所有推理日志吗？", "Are you sure you want to clear all thinking logs?");
    texts.clearConfirm = pickText("清空推理日志", "Clear thinking log");
    texts.copiedToast = pickText("已复制全部推理日志", "All thinking logs copied");
    texts.nothingToCopy = pickText("没有可复制的推理日志", "No thinking logs to copy");
    texts.clearedToast = pickText("推理日志已清空", "Thinking log cleared");
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    nav->push(new LogLinesViewer(std::move(texts), {&ThinkingLog::logs, &ThinkingLog::clear}));
}

void StoryDetailPage::openStoryInfo() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    const std::weak_ptr<StorySession> weak = m_session;
    StoryInfoPage::Args args;
    args.meta = StoryData::meta(m_session->storyData());
    args.record = m_session->record();
    // The record as it is when the settings are saved: a generation may have added lines since.
    args.currentRecord = [weak]() -> std::optional<Json> {
        if (const auto s = weak.lock()) return s->record();
        return std::nullopt;
    };
    args.restart = [weak] {
        if (const auto s = weak.lock()) s->restartStory();
    };
    args.onSaved = [weak](const Json& saved) {
        if (const auto s = weak.lock()) fireAndForget(s->takeSavedRecord(saved));
    };
    nav->push(new StoryInfoPage(m_wiring.stores, std::move(args)), QString::fromLatin1(StoryInfoPage::kRoute));
}

void StoryDetailPage::exportStory() {
    fireAndForget(StoryExporter::exportStoryJson(
        StoryExporter::withStoryId(m_session->storyData(), jsonText(m_session->record(), "id"))));
}

void StoryDetailPage::showPageMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) return;
    QPointer<StoryDetailPage> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("storyReaderPageMenu"));
    QAction* settings = menu->addAction(paintedIcon(PaintedIcon::settings), pickText("故事设置", "Story settings"));
    settings->setData(QStringLiteral("settings"));
    QAction* share = menu->addAction(paintedIcon(PaintedIcon::share), pickText("分享故事", "Share story"));
    share->setData(QStringLiteral("share"));
    QAction* log = menu->addAction(paintedIcon(PaintedIcon::article), pickText("推理日志", "Thinking log"));
    log->setData(QStringLiteral("thinking_log"));
    // 50 below the button, its right edge under the button's, so it stays in the window.
    const QPoint at = m_menuButton->mapToGlobal(QPoint(m_menuButton->width() - menu->sizeHint().width(), 50));
    [](QPointer<StoryDetailPage> page, QPointer<AppNavigator> navigator, QMenu* shown,
       QPoint where) -> QCoro::Task<void> {
        QAction* chosen = co_await navigator->showMenu(shown, where);
        const QString value = chosen ? chosen->data().toString() : QString();
        shown->deleteLater();
        if (!page) co_return;
        if (value == QLatin1String("settings"))
            page->openStoryInfo();
        else if (value == QLatin1String("share"))
            page->exportStory();
        else if (value == QLatin1String("thinking_log"))
            page->showThinkingLog();
    }(self, nav, menu, at);
}

void StoryDetailPage::scrollToEnd(bool animated) {
    QTimer::singleShot(0, this, [this, animated] {
        m_list->layoutRows();
        QScrollBar* bar = m_list->verticalScrollBar();
        if (!animated) {
            m_list->scrollToBottom();
            return;
        }
        auto* move = new QPropertyAnimation(bar, "value", this);
        move->setDuration(kScrollMs);
        move->setEasingCurve(QEasingCurve::OutCubic);
        move->setStartValue(bar->value());
        move->setEndValue(bar->maximum());
        // Rows measured on the way may have moved the end a little.
        connect(move, &QPropertyAnimation::finished, m_list, [list = QPointer<StoryTalkList>(m_list)] {
            if (list) list->scrollToBottom();
        });
        move->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void StoryDetailPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_bar->setGeometry(0, 0, width(), kBarHeight);
    if (m_scrollPending && m_list->viewport()->height() > 0) {
        m_scrollPending = false;
        m_list->scrollToBottom();
    }
}

void StoryDetailPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_bar->raise();
    if (m_scrollPending) {
        m_scrollPending = false;
        m_list->scrollToBottom();
    }
}

}  // namespace vorel
