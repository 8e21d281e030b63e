/*
 * Shows one role's moments as a scrolling feed under an overlaid bar, and runs the dialogs and
 * pages that change it. Requests from the feed's rows arrive at the page, which asks the person
 * where needed and hands the change to the controller; a new header picture also goes out through
 * m_onRoleConfigUpdated. Work that waits for an answer is a coroutine started with fireAndForget.
 * The page can be destroyed during such a wait, so a QPointer to it is tested before its members
 * are used again. m_isSharing is shared by the bar and the screenshot and allows one capture at a
 * time.
 */
#include "moments/ui/character_moments_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/file_name_utils.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/elided_label.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "moments/image_search_client.h"
#include "moments/moments_clock.h"
#include "moments/moments_page_controller.h"
#include "moments/moments_services.h"
#include "moments/ui/comment_action_dialog.h"
#include "moments/ui/image_selector_dialog.h"
#include "moments/ui/moments_feed_header.h"
#include "moments/ui/moments_feed_list.h"
#include "moments/ui/moments_gallery_page.h"
#include "moments/ui/moments_routes.h"
#include "moments/ui/moments_settings_page.h"
#include "storage/path_utils.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {

constexpr double kScreenshotRatio = 3.0;
// Both waits go through the services' clock, so a clock supplied in the options decides how long
// they really take.
constexpr std::chrono::milliseconds kBeforeCapture{300};
constexpr std::chrono::milliseconds kBeforeShare{100};
constexpr const char* kExampleJpeg = "https://example.com/images/photo.jpg";

// The bar over the top of the feed: over the header picture a shade from 80 % black to nothing
// keeps its white title and buttons readable; once the moments scroll beneath it, it is solid, so
// their text never shows through or runs into the title.
class ShadedBar final : public QWidget {
public:
    using QWidget::QWidget;

    // Runs on each scroll step and resize, so an unchanged state returns before a repaint is
    // requested. The state is mirrored in the dynamic property "solid", which can be read without
    // knowing this file-local class.
    void setSolid(bool solid) {
        if (solid == m_solid) return;
        m_solid = solid;
        setProperty("solid", solid);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_solid) {
            p.fillRect(rect(), AppTheme::scheme().surfaceContainer);
            return;
        }
        QLinearGradient shade(0, 0, 0, height());
        // An alpha of 204 out of 255 is the 80 % at the top edge. The shade spans the bar's whole
        // height, so halfway down the alpha is about 102.
        shade.setColorAt(0, QColor(0, 0, 0, 204));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), shade);
    }

private:
    bool m_solid = false;
};

QToolButton* whiteIconButton(QWidget* parent, const char* name, PaintedIcon icon, const QString& tip) {
    QToolButton* b = PageTitleBar::iconButton(parent, name, icon, tip);
    b->setIcon(paintedIcon(icon, Qt::white));
    return b;
}

// The selector's inputs the two picture editors share; the caller sets the title, the texts and
// the current picture.
ImageSelectorDialog::Inputs selectorInputs(const MomentsSettings& settings, double aspectRatio,
                                           const WebPictureLoader::Options& pictures) {
    ImageSelectorDialog::Inputs inputs;
    // The header editor keeps this value as it is, while showImageEditDialog overwrites it with a
    // stricter one that also needs the access key.
    inputs.enableImageGeneration = settings.enableImageGeneration;
    inputs.unsplashAccessKey = settings.unsplashAccessKey;
    inputs.aspectRatio = aspectRatio;
    inputs.helpText =
        pickText("支持常见图片格式：JPG、PNG、GIF、WebP\n建议图片尺寸：方形或相近比例\n确保图片URL可以正常访问",
                 "Common picture formats: JPG, PNG, GIF, WebP\nBest square or nearly so\nThe address "
                 "must be reachable");
    inputs.pictures = pictures;
    return inputs;
}

// The PNG bytes written to `path` (replacing a file of that name); the reason when that failed.
QString writePng(const QImage& image, const QString& path) {
    // Encoding into memory first means that a picture which cannot be encoded never touches the
    // file at the path.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QStringLiteral("the picture could not be encoded");
    // QSaveFile writes to a temporary file and puts it in place at commit, so a write that stops
    // short leaves an earlier file of that name as it was. The empty string returned below is what
    // the caller takes as success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

}  // namespace

CharacterMomentsPage::CharacterMomentsPage(MomentsServices& services, Json roleConfig,
                                           std::function<void(const Json&)> onRoleConfigUpdated, QWidget* parent)
    : CharacterMomentsPage(services, std::move(roleConfig), std::move(onRoleConfigUpdated), Wiring(), parent) {}

// The order of the steps matters. The trusted origins are complete before m_pictures is copied
// into the feed's options, since later additions would not reach that copy. The controller exists
// before the feed and the bar, which both read from it, and the bar's widgets exist before
// stateChanged is connected to updateBar. The controller starts last, so its first state changes
// already find the feed and the bar in place.
CharacterMomentsPage::CharacterMomentsPage(MomentsServices& services, Json roleConfig,
                                           std::function<void(const Json&)> onRoleConfigUpdated, Wiring wiring,
                                           QWidget* parent)
    : QWidget(parent), m_services(services), m_onRoleConfigUpdated(std::move(onRoleConfigUpdated)),
      m_wiring(std::move(wiring)) {
    setObjectName(QStringLiteral("characterMomentsPage"));
    // Pictures come from the web; the configured picture services may be on this machine.
    m_pictures.trustedOrigins = m_wiring.trustedPictureOrigins;
    if (const auto& search = m_services.imageSearch()) m_pictures.trustedOrigins << QUrl(search->baseUrl());
    m_pictures.trustedOrigins << QUrl(m_wiring.placeholderBase);

    m_controller = new MomentsPageController(m_services, std::move(roleConfig), ToastUtils::notices(), this);
    MomentsFeedList::Options options;
    options.placeholderBase = m_wiring.placeholderBase;
    options.pictures = m_pictures;
    m_feed = new MomentsFeedList(*m_controller, *this, options, this);
    connect(m_feed->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateBarShade(); });
    buildBar();
    connect(m_controller, &MomentsPageController::stateChanged, this, &CharacterMomentsPage::updateBar);
    m_controller->start();
}

// The controller is a child object and is deleted only later, by the base class destructor.
// Disposing of it here happens while the page's own members still exist.
CharacterMomentsPage::~CharacterMomentsPage() { m_controller->dispose(); }

// Never empty, so the screenshot's file name and share text have something to show for a role
// without a name.
QString CharacterMomentsPage::roleName() const {
    const QString name = jsonText(m_controller->roleConfig(), "name");
    return name.isEmpty() ? pickText("角色", "Role") : name;
}

void CharacterMomentsPage::buildBar() {
    m_bar = new ShadedBar(this);
    m_bar->setObjectName(QStringLiteral("momentsBar"));
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 6, 8, 18);
    m_back = whiteIconButton(m_bar, "momentsBack", PaintedIcon::back, pickText("返回", "Back"));
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (AppNavigator* nav = AppNavigator::of(this)) nav->pop();
    });
    // The title is composed once, here; updateBar refreshes only the share button and its spinner.
    // Its fallback for a missing name differs from the one in roleName(), which serves the
    // screenshot.
    QString name = jsonText(m_controller->roleConfig(), "name");
    if (name.isEmpty()) name = pickText("未知角色", "Unknown role");
    m_title = new ElidedLabel(name + pickText("的朋友圈", "'s moments"), 1, m_bar);
    m_title->setObjectName(QStringLiteral("momentsTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    m_title->setFont(bold);
    m_title->setColor(Qt::white);
    m_share = whiteIconButton(m_bar, "momentsShare", PaintedIcon::share,
                              pickText("分享朋友圈截图", "Share moments screenshot"));
    // The spinner is a child of the share button and sits in no layout, so updateBar has to place
    // it by hand.
    m_shareSpinner = new BusySpinner(16, 2, Qt::white, m_share);
    m_shareSpinner->hide();
    m_menu = whiteIconButton(m_bar, "momentsMenu", PaintedIcon::more, pickText("更多", "More"));
    row->addWidget(m_back);
    row->addWidget(m_title, 1);
    row->addWidget(m_share);
    row->addWidget(m_menu);
    connect(m_share, &QToolButton::clicked, this, [this] { fireAndForget(shareScreenshot()); });
    connect(m_menu, &QToolButton::clicked, this, [this] { fireAndForget(showMenu()); });
    updateBar();
}

// Derives the share button's look from m_isSharing alone, so it can be called at any time and as
// often as needed once the bar is built. While sharing, the icon gives way to the spinner, centred
// by halving the spare room: a 16 wide spinner in a 40 wide button starts at x = 12.
void CharacterMomentsPage::updateBar() {
    m_share->setEnabled(!m_isSharing);
    m_share->setIcon(m_isSharing ? QIcon() : paintedIcon(PaintedIcon::share, Qt::white));
    m_shareSpinner->setVisible(m_isSharing);
    m_shareSpinner->move((m_share->width() - m_shareSpinner->width()) / 2,
                         (m_share->height() - m_shareSpinner->height()) / 2);
}

// The feed fills the whole page and the bar lies over its top, so the header picture shows through
// the shade; raise() keeps the bar above the feed. The last two calls depend on the new geometry:
// the spinner's place on the button's size, and the shade on the bar's height.
void CharacterMomentsPage::resizeEvent(QResizeEvent*) {
    m_feed->setGeometry(rect());
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
    m_bar->raise();
    updateBar();
    updateBarShade();
}

// Compares the bar's lower edge, in feed coordinates, with the header's height. If the header were
// 300 high and the bar 60, the bar would turn solid from a scroll value of 240. The cast holds
// because buildBar puts a ShadedBar in m_bar and nothing else here assigns it.
void CharacterMomentsPage::updateBarShade() {
    // Solid as soon as the header picture (the feed's first row) no longer fills the space under
    // the bar.
    static_cast<ShadedBar*>(m_bar)->setSolid(m_feed->verticalScrollBar()->value() + m_bar->height() >=
                                             MomentsFeedHeader::kHeight);
}

// ---- the menu ----

QCoro::Task<void> CharacterMomentsPage::showMenu() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    // On the heap: the page may go while its menu is open, and takes the menu with it.
    const QPointer<QMenu> menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("momentsMenuPopup"));
    // Each entry carries a fixed key as its data, so runMenuEntry can tell the entries apart
    // whatever language their labels are in.
    menu->addAction(pickText("朋友圈设置", "Moments settings"))->setData(QStringLiteral("settings"));
    menu->addAction(pickText("编辑背景图", "Edit background image"))->setData(QStringLiteral("edit_header"));
    menu->addAction(pickText("推理日志", "Thinking log"))->setData(QStringLiteral("thinking_log"));
    const QPoint at = m_menu->mapToGlobal(QPoint(m_menu->width(), m_menu->height()));
    QAction* chosen = co_await nav->showMenu(menu, at);
    // Deletion is deferred to the event loop, so the chosen action, which belongs to the menu, can
    // still be read below. The page is tested before the action: had the page gone, the menu and
    // its actions would have gone with it, and the pointer would dangle.
    if (menu) menu->deleteLater();
    if (!self || !chosen) co_return;
    runMenuEntry(chosen->data().toString());
}

void CharacterMomentsPage::runMenuEntry(const QString& value) {
    if (value == QLatin1String("settings"))
        fireAndForget(showMomentsSettings());
    else if (value == QLatin1String("edit_header"))
        fireAndForget(showHeaderImageEditDialog());
    else if (value == QLatin1String("thinking_log"))
        showThinkingLog();
}

QCoro::Task<void> CharacterMomentsPage::showMomentsSettings() {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    // The arguments and the outcome cross the navigator as QVariant, so the settings page's own
    // converters are used in both directions.
    const QVariant arguments = MomentsSettingsPage::argumentsToVariant(m_controller->settingsArguments());
    auto pushed = nav->pushNamedForResult(QLatin1String(routes::kMomentsSettings), arguments);
    const QVariant result = co_await std::move(pushed);
    if (!self) co_return;
    // An outcome that is neither Save nor Clear changes nothing. Both branches end the coroutine,
    // so the page needs no further test after their waits.
    const MomentsSettingsPage::Outcome outcome = MomentsSettingsPage::outcomeFromVariant(result);
    if (outcome.kind == MomentsSettingsPage::Outcome::Kind::Save)
        co_await m_controller->applySettings(outcome.settings);
    else if (outcome.kind == MomentsSettingsPage::Outcome::Kind::Clear)
        co_await m_controller->clearAllMoments();
}

void CharacterMomentsPage::showThinkingLog() {
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pushNamed(QLatin1String(routes::kMomentsThinkingLog));
}

// ---- the rows' requests ----

void CharacterMomentsPage::generateNewMoments() { fireAndForget(m_controller->generateNewMoments()); }
void CharacterMomentsPage::loadMoreMoments() { fireAndForget(m_controller->loadMoreMoments()); }
void CharacterMomentsPage::toggleLike(const QString& momentId) { fireAndForget(m_controller->toggleLike(momentId)); }

void CharacterMomentsPage::toggleCommentInput(const QString& momentId) {
    // Closing by toggling keeps the typed text; opening one box closes any other.
    const std::optional<QString> open = m_controller->commentingMomentId();
    m_controller->setCommentingMomentId(open && *open == momentId ? std::nullopt : std::optional<QString>(momentId));
}

// Unlike closing through toggleCommentInput, cancelling also throws away the text typed for this
// moment.
void CharacterMomentsPage::cancelComment(const QString& momentId) {
    m_controller->setCommentingMomentId(std::nullopt);
    m_controller->setCommentText(momentId, QString());
}

void CharacterMomentsPage::submitComment(const QString& momentId) {
    fireAndForget(m_controller->submitComment(momentId));
}

void CharacterMomentsPage::commentTextEdited(const QString& momentId, const QString& text) {
    m_controller->setCommentText(momentId, text);
}

void CharacterMomentsPage::openGallery(const QStringList& images, int index, const QString& momentId) {
    fireAndForget(showImageGallery(images, index, momentId));
}

void CharacterMomentsPage::openCommentActions(const QString& momentId, int index, const Json& comment) {
    fireAndForget(showCommentActions(momentId, index, comment));
}

void CharacterMomentsPage::swipedToEnd(const QString& momentId) {
    // The lambda takes the pointer and the id as parameters, not captures. Parameters are copied
    // into the coroutine's frame, while captures live in the lambda object, a temporary that is
    // gone once this statement ends, long before the person answers.
    fireAndForget([](QPointer<CharacterMomentsPage> self, QString id) -> QCoro::Task<void> {
        if (self) (void)co_await self->confirmDeleteMoment(id);
    }(QPointer<CharacterMomentsPage>(this), momentId));
}

void CharacterMomentsPage::swipedToStart(const QString& momentId) { fireAndForget(editMoment(momentId)); }

// ---- moments ----

QCoro::Task<bool> CharacterMomentsPage::confirmDeleteMoment(QString momentId) {
    const QPointer<CharacterMomentsPage> self(this);
    QList<ChoiceDialog::Choice> choices;
    choices << ChoiceDialog::Choice{pickText("取消", "Cancel"), false}
            << ChoiceDialog::Choice{pickText("删除", "Delete"), true};
    auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认删除", "Confirm Delete"),
                                    pickText("确定要删除这条动态吗？", "Delete this moment? This cannot be undone."), choices);
    const int answer = co_await std::move(asking);
    // The answer is a position in the choices above: 0 is Cancel and 1 is Delete. Any other value
    // counts as a refusal, so only an explicit Delete goes on.
    if (!self || answer != 1) co_return false;
    co_await m_controller->deleteMoment(momentId);
    if (!self) co_return false;
    // A deletion that failed leaves the moment, and its row, in the feed.
    for (const Json& moment : m_controller->moments())
        if (jsonText(moment, "id") == momentId) co_return false;
    co_return true;
}

QCoro::Task<void> CharacterMomentsPage::editMoment(QString momentId) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    // Stays empty when the feed no longer holds a moment with this id.
    QString content;
    for (const Json& moment : m_controller->moments())
        if (jsonText(moment, "id") == momentId) content = jsonText(moment, "content");
    // Seeds the controller's edit text, which onChanged then keeps in step with the field.
    m_controller->setMomentEditText(content);

    // The dialog's parent is the window, not the page, so it can outlive the page. That is why its
    // handlers hold a QPointer to the controller and test it, and never touch the page itself.
    QPointer<QDialog> dialog = new QDialog(nav->window());
    dialog->setObjectName(QStringLiteral("momentEditDialog"));
    dialog->setWindowTitle(pickText("编辑动态", "Edit moment"));
    dialog->setMinimumWidth(380);
    auto* column = new QVBoxLayout(dialog);
    auto* title = plainLabel(dialog->windowTitle(), dialog);
    QFont big = title->font();
    big.setBold(true);
    big.setPixelSize(18);
    title->setFont(big);
    column->addWidget(title);
    TextareaWithFullScreen::Options options;
    options.hintText = pickText("请输入动态内容...", "Please enter moment content...");
    options.maxLines = 5;
    const QPointer<MomentsPageController> controller(m_controller);
    options.onChanged = [controller](const QString& text) {
        if (controller) controller->setMomentEditText(text);
    };
    auto* editor = new TextareaWithFullScreen(options, dialog);
    editor->setObjectName(QStringLiteral("momentEditField"));
    editor->setText(content);
    column->addWidget(editor);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("momentEditCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* save = new QPushButton(pickText("保存", "Save"), dialog);
    save->setObjectName(QStringLiteral("momentEditSave"));
    save->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    QDialog* raw = dialog.data();
    // The dialog is the context object of this connection, so the handler cannot run after the
    // dialog is destroyed and the raw pointer stays valid in it.
    QObject::connect(cancel, &QPushButton::clicked, raw, [raw, controller] {
        if (controller) controller->setMomentEditText(QString());
        raw->reject();
    });
    // The field's text is handed over once more before saving, so the save works on what the field
    // shows at the click. The close is posted to the event loop with the dialog as its context,
    // and is dropped if the dialog is destroyed first.
    QObject::connect(save, &QPushButton::clicked, raw, [raw, controller, editor, momentId] {
        if (controller) {
            controller->setMomentEditText(editor->text());
            fireAndForget(controller->saveEditedMoment(momentId));
        }
        // The dialog closes whatever the save reports; its checks and toasts are the save's.
        QTimer::singleShot(0, raw, &QDialog::accept);
    });
    auto shown = nav->showDialog(raw);
    (void)co_await std::move(shown);
    // Only the dialog is touched after the wait, so the page needs no test here.
    if (dialog) dialog->deleteLater();
}

// The id and the comment are taken by value because the coroutine stays suspended while the dialog
// is open, when the references that openCommentActions received may no longer be valid.
QCoro::Task<void> CharacterMomentsPage::showCommentActions(QString momentId, int index, Json comment) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    QPointer<CommentActionDialog> dialog =
        new CommentActionDialog(comment, m_controller->currentRoleConfig(), nav->window());
    auto shown = nav->showDialog(dialog.data());
    (void)co_await std::move(shown);
    // The window owns the dialog and may have destroyed it during the wait; then there is no
    // answer to read.
    if (!dialog) co_return;
    // Both answers are copied out before the dialog is released. The page is tested only after
    // that, so the dialog is cleaned up even when the page has gone.
    const CommentActionDialog::Action action = dialog->action();
    const QString text = dialog->editedText();
    dialog->deleteLater();
    if (!self) co_return;
    switch (action) {
    case CommentActionDialog::Action::Save:
        co_await m_controller->saveEditedComment(momentId, index, text);
        break;
    case CommentActionDialog::Action::Regenerate:
        co_await m_controller->regenerateAIComment(momentId, index);
        break;
    case CommentActionDialog::Action::Delete:
        co_await m_controller->deleteComment(momentId, index);
        break;
    case CommentActionDialog::Action::None:
        break;
    }
}

// ---- pictures ----

QCoro::Task<void> CharacterMomentsPage::showImageGallery(QStringList images, int index, QString momentId) {
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav || images.isEmpty()) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    const MomentsSettings settings = m_controller->settings();
    MomentsGalleryPage::Arguments arguments;
    arguments.images = images;
    arguments.index = index;
    arguments.momentId = momentId;
    // Editing is offered only with image generation switched on and an access key present;
    // showImageEditDialog applies the same condition to its selector.
    arguments.editable = settings.enableImageGeneration && !settings.unsplashAccessKey.isEmpty();
    arguments.pictures = m_pictures;
    auto pushed = nav->pushNamedForResult(QLatin1String(routes::kMomentsGallery),
                                          MomentsGalleryPage::argumentsToVariant(arguments));
    const QVariant result = co_await std::move(pushed);
    // Closing the gallery in the ordinary way gives some other result and ends here. Only the edit
    // result leads on to the picture editor, with the same list of pictures the gallery was given.
    if (!self || result.toString() != QLatin1String(MomentsGalleryPage::kEditResult)) co_return;
    co_await showImageEditDialog(momentId, images);
}

QCoro::Task<void> CharacterMomentsPage::showImageEditDialog(QString momentId, QStringList images) {
    const QPointer<CharacterMomentsPage> self(this);
    const MomentsSettings settings = m_controller->settings();
    ImageSelectorDialog::Inputs inputs = selectorInputs(settings, 1.0, m_pictures);
    // Narrows the value from selectorInputs: with the setting on but no access key, this editor
    // has generation off.
    inputs.enableImageGeneration = settings.enableImageGeneration && !settings.unsplashAccessKey.isEmpty();
    inputs.title = pickText("编辑配图", "Edit attachment image");
    // A moment may have several pictures, but the selector shows one current picture, so the first
    // stands for all.
    if (!images.isEmpty()) inputs.currentImageUrl = images.first();
    inputs.urlInputHint =
        pickText("请输入配图URL，如：", "Enter the picture's URL, e.g. ") + QLatin1String(kExampleJpeg);
    inputs.urlInputLabel = pickText("直接输入配图URL", "Enter the attached picture's URL");
    inputs.confirmText = pickText("确认使用此配图", "Use this picture");
    auto choosing = ImageSelectorDialog::show(AppNavigator::of(this), m_services.imageSearch(), inputs);
    const std::optional<QString> chosen = co_await std::move(choosing);
    if (!self || !chosen) co_return;
    // The chosen picture replaces all of the moment's pictures.
    QStringList replacement;
    replacement << *chosen;
    co_await m_controller->updateMomentImages(momentId, replacement);
}

QCoro::Task<void> CharacterMomentsPage::showHeaderImageEditDialog() {
    const QPointer<CharacterMomentsPage> self(this);
    ImageSelectorDialog::Inputs inputs = selectorInputs(m_controller->settings(), 1.4, m_pictures);
    inputs.title = pickText("编辑背景图", "Edit background image");
    const QString current = jsonText(m_controller->currentRoleConfig(), "headerImage");
    // Without a headerImage entry the selector's current picture is left at its default, not set
    // to an empty address.
    if (m_controller->currentRoleConfig().contains("headerImage")) inputs.currentImageUrl = current;
    inputs.urlInputHint =
        pickText("请输入背景图URL，如：", "Enter the background image's URL, e.g. ") + QLatin1String(kExampleJpeg);
    inputs.urlInputLabel = pickText("直接输入背景图URL", "Enter the background image's URL");
    inputs.confirmText = pickText("确认使用此背景图", "Use this background image");
    auto choosing = ImageSelectorDialog::show(AppNavigator::of(this), m_services.imageSearch(), inputs);
    const std::optional<QString> chosen = co_await std::move(choosing);
    if (!self || !chosen) co_return;
    // Two copies of the role are changed in turn. This first one is the page's own, which a later
    // opening of this editor reads its current picture from; the one passed to the callback below
    // starts from roleConfig().
    Json current_ = m_controller->currentRoleConfig();
    current_["headerImage"] = toStd(*chosen);
    m_controller->setCurrentRoleConfig(current_);
    std::exception_ptr failure;
    try {
        // A missing callback is raised as an error, so it reaches the same toast as a callback
        // that throws, and success is never reported for a role that nobody received.
        if (!m_onRoleConfigUpdated)
            throw std::runtime_error(
                pickText("没有可保存角色的地方", "there is nowhere to keep the role").toStdString());
        // The role as stored, with only its header picture changed: the page's own copy holds every
        // value as text, which the stored role must not take over.
        Json updated = m_controller->roleConfig();
        updated["headerImage"] = toStd(*chosen);
        m_onRoleConfigUpdated(updated);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing has been awaited since the page was last tested, so that one test covers everything
    // down to here.
    if (failure)
        ToastUtils::showError(pickText("更新背景图失败: ", "Updating the background image failed: ") + errorText(failure));
    else
        ToastUtils::showInfo(pickText("背景图更新成功", "Background image updated"));
}

// ---- the screenshot ----

QImage CharacterMomentsPage::captureFeed(double ratio) const {
    // Draws the viewport, so the picture holds the part of the feed now scrolled into view. The
    // bar is a sibling of the feed and does not appear in it. An empty viewport gives a null
    // image, which shareScreenshot reports as a failure.
    QWidget* view = m_feed->viewport();
    if (view->size().isEmpty()) return {};
    // At a ratio of 3.0 a viewport of 400 by 700 becomes an image of 1200 by 2100 pixels. Setting
    // the same device pixel ratio lets the painter go on in the widget's own coordinates, so the
    // content is drawn larger and sharper instead of filling one corner.
    QImage image(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(AppTheme::scheme().surface);
    QPainter painter(&image);
    view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // The painter is ended before the return because it would otherwise still be active on the
    // image being handed out.
    painter.end();
    return image;
}

// Puts the picture in the cache folder. A role named Ana at 1700000000000 gives
// vorel_moments_Ana_1700000000000.png, provided the two helpers leave the name unchanged. The
// milliseconds keep one capture from replacing an earlier one of the same role.
QString CharacterMomentsPage::screenshotPath(qint64 msecs) const {
    return PathUtils::cachePath() + QLatin1Char('/') +
           FileNameUtils::boundedFileName(QStringLiteral("vorel_moments_") +
                                          FileNameUtils::sanitizeFileName(roleName()) + QLatin1Char('_') +
                                          QString::number(msecs) + QStringLiteral(".png"));
}

QCoro::Task<void> CharacterMomentsPage::shareScreenshot() {
    // The flag is set before the first wait, so a second request made while this one is suspended
    // returns here at once.
    if (m_isSharing) co_return;
    const QPointer<CharacterMomentsPage> self(this);
    m_isSharing = true;
    updateBar();
    ToastUtils::showInfo(pickText("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    // A copy of the shared pointer, which keeps the clock alive through the waits even if the
    // services let go of it.
    const auto clock = m_services.clock();
    std::exception_ptr failure;
    try {
        co_await clock->delay(kBeforeCapture);
        if (!self) co_return;
        const QImage image = captureFeed(kScreenshotRatio);
        if (image.isNull()) {
            ToastUtils::showError(pickText("截图失败: ", "Screenshot failed: "));
        } else {
            // The stamp in the name is the system's time, even when another clock governs the
            // waits.
            const QString path = screenshotPath(QDateTime::currentMSecsSinceEpoch());
            // Encoding a picture three times the window's size takes longer than a frame.
            QFuture<QString> writing = QtConcurrent::run([image, path] { return writePng(image, path); });
            // The worker thread has its own copies of the image and the path and uses nothing of
            // the page, so the page may be destroyed while the file is being written.
            const QString writeFailure = co_await awaitFuture(writing);
            if (!self) co_return;
            // A failed write comes back as text, not as an exception; throwing it here sends it to
            // the same report as the other failures.
            if (!writeFailure.isEmpty()) throw std::runtime_error(writeFailure.toStdString());
            co_await clock->delay(kBeforeShare);
            if (!self) co_return;
            const QString name = roleName();
            QList<ShareFile> files;
            files << ShareFile::fromFile(QFileInfo(path));
            auto sharing = ShareUtils::shareFiles(
                files, pickText("VOrel 对话截图", "VOrel screenshot"),
                pickText("来自 VOrel 的", "Screenshot from VOrel: ") + name + pickText("朋友圈", ""));
            const ShareResult shared = co_await std::move(sharing);
            if (!self) co_return;
            // A save the person cancelled shares nothing: no success to report.
            if (shared.status == ShareResultStatus::success)
                FileDelivery::announce(pickText("朋友圈截图已保存并分享", "Moments screenshot saved and shared"),
                                       shared.savedPath());
            else if (shared.status == ShareResultStatus::unavailable)
                ToastUtils::showError(pickText("截图失败: ", "Screenshot failed: ") +
                                      pickText("无法分享", "sharing is unavailable"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The early returns inside the try block are taken only when the page is gone. With the page
    // alive, success, a null image, a cancelled share and an exception all arrive here, so the
    // flag is cleared and the share button works again.
    if (!self) co_return;
    if (failure) ToastUtils::showError(pickText("截图失败: ", "Screenshot failed: ") + errorText(failure));
    m_isSharing = false;
    updateBar();
}

}  // namespace vorel
