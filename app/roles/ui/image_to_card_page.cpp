/*
 * Builds a page that previews one picture and turns it into a new role through a vision model. The
 * constructor lays out the widgets, then starts three independent coroutines: one loads the
 * preview, one checks that a vision model is configured, one loads the prompt overrides and
 * summarises the page text into the description. Their results land in member flags, which
 * updateState turns into hints, button state and notes. createCharacter then runs picture, prompt,
 * model reply and editor in sequence, and saveRole stores what the editor returns. Because the
 * page can be closed during a wait, the coroutines hold a QPointer to it and test that before
 * updating widgets.
 */
#include "roles/ui/image_to_card_page.h"

#include "chat/turn/model_request.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/outside_fetcher.h"
#include "core/picture_bytes.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/log.h"
#include "roles/image_to_card.h"
#include "roles/role_assists.h"
#include "roles/role_config.h"
#include "roles/ui/busy_button_p.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/role_list_page.h"
#include "storage/storage_error.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"

#include <QCoro/QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace vorel {

namespace {

// In logical pixels. It fixes the height of the preview box and also stands in for the label's
// height in showPreviewScaled while the label has no usable width.
constexpr int kPreviewHeight = 200;

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// An address or path the person can select and copy.
QLabel* selectableText(const QString& text, const char* name, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

// The picture's data URL for the model, made off the UI thread the way a chat turn sends pictures
// (so its label says what it is). Throws when the file cannot be read or decoded.
QCoro::Task<QString> pictureDataUrl(QString path) {
    // The worker gets its own copy of the path, so it depends on nothing the caller owns. A
    // failure is logged there and comes back as an empty string, which the waiting side turns into
    // an exception with a text fit for the person; createCharacter catches that and shows it.
    QFuture<QString> work = QtConcurrent::run([path]() -> QString {
        try {
            return ModelRequest::processImage(path);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("图片转换失败: ") + QString::fromUtf8(e.what()));
            return {};
        }
    });
    const QString url = co_await awaitFuture(work);
    if (url.isEmpty())
        throw std::runtime_error(toStd(pickText("无法读取或解码图片", "The picture could not be read or decoded")));
    co_return url;
}

}  // namespace

// A missing key gives an invalid QVariant, whose toString is empty, and arguments that are not a
// map give an empty map. Either way the field ends up empty, which the rest of the page reads as
// "not given".
ImageToCardPage::Source ImageToCardPage::Source::fromArguments(const QVariant& arguments) {
    const QVariantMap map = arguments.toMap();
    Source source;
    source.imageUrl = map.value(QStringLiteral("imageUrl")).toString();
    source.importedImage = map.value(QStringLiteral("importedImage")).toString();
    source.referer = map.value(QStringLiteral("referer")).toString();
    source.imageContext = map.value(QStringLiteral("imageContext")).toString();
    return source;
}

ImageToCardPage::ImageToCardPage(AppStores& stores, Source source, QWidget* parent)
    : QWidget(parent), m_stores(stores), m_source(std::move(source)) {
    setObjectName(QStringLiteral("appPage"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PageTitleBar(pickText("图片预览", "Image preview"), "imageToCardBack", PaintedIcon::back,
                                      pickText("返回", "Back"), this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // 1. The preview box.
    auto* box = new QFrame(body);
    // The style sheet below selects the box by this name, so the two must change together.
    // Selecting by name also keeps the border off the labels inside the box.
    box->setObjectName(QStringLiteral("imageToCardPreviewBox"));
    box->setFixedHeight(kPreviewHeight);
    box->setStyleSheet(QStringLiteral("#imageToCardPreviewBox { border: 1px solid %1; border-radius: 8px; }")
                           .arg(AppTheme::cssRgba(AppTheme::scheme().outlineVariant)));
    // The order of adding matters: the picture is index 0, the spinner index 1 and the
    // broken-image notice index 2. loadPreview selects the spinner by its number, while
    // showPicture selects the other two by widget.
    auto* stack = new QStackedLayout(box);
    m_preview = new QLabel(box);
    m_preview->setObjectName(QStringLiteral("imageToCardPreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_preview);
    auto* loading = new QWidget(box);
    auto* loadingRow = new QHBoxLayout(loading);
    m_previewSpinner = new BusySpinner(28, 3.0, AppTheme::scheme().primary, loading);
    loadingRow->addWidget(m_previewSpinner, 0, Qt::AlignCenter);
    stack->addWidget(loading);
    m_broken = new QWidget(box);
    m_broken->setObjectName(QStringLiteral("imageToCardBroken"));
    auto* brokenColumn = new QVBoxLayout(m_broken);
    brokenColumn->addStretch();
    auto* brokenIcon = new QLabel(m_broken);
    brokenIcon->setAlignment(Qt::AlignCenter);
    brokenIcon->setPixmap(paintedIconPixmap(PaintedIcon::brokenImage, 48, {}, devicePixelRatioF()));
    brokenColumn->addWidget(brokenIcon);
    auto* brokenText = new QLabel(pickText("图片加载失败", "Image load failed"), m_broken);
    brokenText->setAlignment(Qt::AlignCenter);
    brokenColumn->addWidget(brokenText);
    brokenColumn->addStretch();
    stack->addWidget(m_broken);
    column->addWidget(box);

    // 2–4. Where the picture came from.
    if (!m_source.importedImage.isEmpty() && m_source.imageUrl.isEmpty()) {
        // The path is shown only when there is no web address. With both given, the address is
        // what appears here, yet loadPreview and createCharacter take the local file first.
        column->addWidget(smallLabel(pickText("本地图片路径", "Local image path"), body));
        column->addWidget(selectableText(m_source.importedImage, "imageToCardPath", body));
    }
    if (!m_source.imageUrl.isEmpty()) {
        column->addWidget(smallLabel(pickText("图片URL", "Image URL"), body));
        column->addWidget(selectableText(m_source.imageUrl, "imageToCardUrl", body));
    }
    if (!m_source.referer.isEmpty()) {
        column->addWidget(smallLabel(pickText("来源网址", "Source URL"), body));
        column->addWidget(selectableText(m_source.referer, "imageToCardReferer", body));
    }

    // 5–6. The description.
    auto* descriptionHeader = new QHBoxLayout();
    descriptionHeader->addWidget(smallLabel(pickText("角色说明（可选）", "Role description (optional)"), body));
    m_describingRow = new QWidget(body);
    auto* describing = new QHBoxLayout(m_describingRow);
    describing->setContentsMargins(8, 0, 0, 0);
    describing->addWidget(new BusySpinner(14, 2.0, AppTheme::scheme().primary, m_describingRow));
    describing->addWidget(
        new QLabel(pickText("正在生成角色说明...", "Writing the role description…"), m_describingRow));
    descriptionHeader->addWidget(m_describingRow);
    descriptionHeader->addStretch();
    column->addLayout(descriptionHeader);
    m_description = new TextareaWithFullScreen(
        {pickText("角色说明（可选）", "Role description (optional)"), QString(), 3, {}, false, false, false}, body);
    m_description->setObjectName(QStringLiteral("imageToCardDescription"));
    column->addWidget(m_description);

    // 7–8. Create, and why it may not be possible.
    m_create = new BusyButton(body);
    m_create->setObjectName(QStringLiteral("imageToCardCreate"));
    m_create->setProperty("role", QStringLiteral("filled"));
    column->addWidget(m_create);
    connect(m_create, &QPushButton::clicked, this, [this] { fireAndForget(createCharacter()); });
    m_visionNote = new QLabel(pickText("请前往「设置」→「API设置」配置视觉模型以使用此功能",
                                       "Please configure vision model to use this feature"),
                              body);
    m_visionNote->setObjectName(QStringLiteral("imageToCardVisionNote"));
    m_visionNote->setAlignment(Qt::AlignCenter);
    m_visionNote->setWordWrap(true);
    m_visionNote->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(m_visionNote);
    column->addStretch();

    // This must come after all widgets exist, since it touches the description field, the button
    // and the note. The same holds for the coroutines below: each runs at once up to its first
    // real wait, so it may already use those widgets before the constructor returns.
    updateState();
    fireAndForget(loadPreview());
    fireAndForget(checkVisionModelConfig());
    fireAndForget(initializeData());
}

QString ImageToCardPage::description() const { return m_description->text(); }

// Derives the visible state from m_describing, m_analyzing and m_visionAvailable, so whoever
// changes one of these calls it afterwards. Until checkVisionModelConfig has finished,
// m_visionAvailable is false, and the page shows a disabled button and the configuration note.
void ImageToCardPage::updateState() {
    m_describingRow->setVisible(m_describing);
    QString hint;
    if (m_describing)
        hint = pickText("正在根据网页信息生成角色说明，请稍候...",
                        "Writing the role description from the web page…");
    else if (m_source.imageContext.isEmpty())
        hint = pickText("请输入对角色的说明，这将帮助AI更好地理解和生成角色设定...",
                        "Describe the role…");
    else
        hint = pickText("请输入对角色的额外说明，这将帮助AI更好地理解和生成角色设定...",
                        "Add anything else about the role…");
    m_description->field()->setPlaceholderText(hint);
    m_create->setEnabled(m_visionAvailable && !m_analyzing);
    if (m_analyzing)
        m_create->setState(pickText("正在分析图片，请耐心等待...", "Looking at the picture…"), true);
    else
        m_create->setState(m_visionAvailable ? pickText("创建角色", "Create role")
                                             : pickText("请先配置视觉模型", "Please configure vision model"),
                           false);
    m_visionNote->setVisible(!m_visionAvailable);
}

// ---- Preview ----

void ImageToCardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The shown pixmap is a fixed-size copy, so each new size needs a new one.
    showPreviewScaled();
}

void ImageToCardPage::showPreviewScaled() {
    // Resizes also arrive before the picture has loaded, or after loading failed.
    if (m_picture.isNull()) return;
    // Fit inside the box, sharp at the screen's pixel ratio.
    const QSize room =
        m_preview->width() > 8 ? m_preview->size() - QSize(8, 8) : QSize(width() - 40, kPreviewHeight - 8);
    // Scaling works in device pixels. For a label of 408 by 200 the room is 400 by 192; at ratio 2
    // the target is 800 by 384, so a square picture becomes 384 by 384 pixels and, with the ratio
    // set on the pixmap, takes up 192 by 192 on the page. A label not yet laid out uses the page's
    // width less 40 instead. Each pass starts from m_picture, not from the last scaled copy, so
    // repeated resizing does not blur it.
    const qreal ratio = devicePixelRatioF();
    QPixmap shown =
        m_picture.scaled(room.expandedTo(QSize(1, 1)) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    m_preview->setPixmap(shown);
}

// A null picture means loading or decoding failed: it clears m_picture and brings up the
// broken-image notice. The cast relies on the label's parent being the preview box, whose layout
// is the stack made in the constructor.
void ImageToCardPage::showPicture(const QImage& picture) {
    auto* stack = static_cast<QStackedLayout*>(m_preview->parentWidget()->layout());
    m_picture = picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
    stack->setCurrentWidget(m_picture.isNull() ? m_broken : m_preview);
    showPreviewScaled();
}

// A local file skips the download and goes straight to decoding. A web picture is fetched first,
// with the spinner shown meanwhile. With neither source, or after a failed fetch, both file and
// bytes stay empty and the broken-image notice appears.
QCoro::Task<void> ImageToCardPage::loadPreview() {
    QPointer<ImageToCardPage> self(this);
    auto* stack = static_cast<QStackedLayout*>(m_preview->parentWidget()->layout());
    QByteArray bytes;
    QString file;
    if (!m_source.importedImage.isEmpty()) {
        file = m_source.importedImage;
    } else if (!m_source.imageUrl.isEmpty()) {
        stack->setCurrentIndex(1);
        OutsideFetcher::Request request;
        request.url = QUrl(m_source.imageUrl.trimmed());
        request.headers = ImageToCard::pictureHeaders(m_source.referer, false);
        request.maxBytes = OutsideFetcher::kImageCap;
        request.allowLocal = true;  // the person's own browser showed this picture
        try {
            OutsideFetcher fetcher;
            const OutsideFetcher::Response response = co_await fetcher.fetch(request);
            // An unsuccessful response leaves the bytes empty, so it ends the same way as a thrown
            // error.
            if (response.ok()) bytes = response.body;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("图片加载失败: ") + errorText(e));
        }
        if (!self) co_return;
    }
    if (file.isEmpty() && bytes.isEmpty()) {
        showPicture(QImage());
        co_return;
    }
    // Decoding a large picture would stall the interface, so it runs on a worker with its own
    // copies of the inputs. It yields a QImage because a QPixmap belongs on the UI thread;
    // showPicture converts it there.
    QFuture<QImage> decoding = QtConcurrent::run([file, bytes] {
        return file.isEmpty() ? PictureBytes::decode(bytes) : PictureBytes::decodeFile(file);
    });
    const QImage picture = co_await awaitFuture(decoding);
    if (!self) co_return;
    showPicture(picture);
}

// ---- Start-up ----

QCoro::Task<void> ImageToCardPage::checkVisionModelConfig() {
    QPointer<ImageToCardPage> self(this);
    bool available = false;
    try {
        const Json config = RoleAssists::activeConfig(co_await m_stores.apiConfigs().getApiConfigs());
        available = ImageToCard::hasVisionModel(config);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查视觉模型配置失败: ") + errorText(e));
    }
    if (!self) co_return;
    m_visionAvailable = available;
    m_visionChecked = true;
    updateState();
}

QCoro::Task<void> ImageToCardPage::initializeData() {
    QPointer<ImageToCardPage> self(this);
    // The overrides must be loaded before the next call, which passes them to the summary request;
    // createCharacter uses them later for its prompt.
    m_overrides = RoleAssists::loadOverrides(m_stores.prompts());
    co_await processImageContext();
    if (self) m_initialized = true;
}

QCoro::Task<void> ImageToCardPage::processImageContext() {
    const QString context = m_source.imageContext;
    // Without page text the description stays as it is and no model is asked.
    if (context.trimmed().isEmpty()) co_return;
    QPointer<ImageToCardPage> self(this);
    m_describing = true;
    updateState();
    std::optional<QString> summary;
    bool configured = true;
    try {
        const Json config = RoleAssists::activeConfig(co_await m_stores.apiConfigs().getApiConfigs());
        if (config.empty()) {
            configured = false;
        } else {
            summary = co_await ImageToCard::summarizeContext(config, m_overrides, context);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("生成角色说明失败: ") + errorText(e));
    }
    if (!self) co_return;
    // Three outcomes: a summary is used as it stands; a failed or missing one is replaced by a
    // fallback made from the page text itself; with no active configuration the description is
    // left untouched.
    if (configured) m_description->setText(summary ? *summary : ImageToCard::contextFallback(context));
    m_describing = false;
    updateState();
}

// ---- Creating the role ----

QCoro::Task<void> ImageToCardPage::createCharacter() {
    if (m_analyzing) co_return;
    QPointer<ImageToCardPage> self(this);
    m_analyzing = true;
    updateState();
    std::optional<Json> prefill;
    QString failure;
    try {
        // The configuration is read afresh rather than taken from the start-up check, so a change
        // made since the page opened counts.
        const Json config = RoleAssists::activeConfig(co_await m_stores.apiConfigs().getApiConfigs());
        if (!ImageToCard::hasVisionModel(config))
            throw std::runtime_error(toStd(pickText("未找到有效的视觉模型配置", "No vision model is configured")));
        const Json vision = ImageToCard::visionConfig(config);
        QString picture;
        // Both sources end as a local file path: a web picture is downloaded again and written to
        // a temporary file. The path serves for the model's data URL and for the prefilled card.
        if (!m_source.importedImage.isEmpty()) {
            picture = m_source.importedImage;
        } else if (!m_source.imageUrl.isEmpty()) {
            const QByteArray bytes = co_await ImageToCard::downloadPicture(m_source.imageUrl, m_source.referer);
            picture = RoleAssists::writeTemporaryPicture(QStringLiteral("temp_character_"), bytes);
        } else {
            throw std::runtime_error(toStd(pickText("没有可用的图片数据", "No available image data")));
        }
        // The overrides and the description are read from the page, so it must still exist here.
        // After the prompt is built, the steps up to the next check use only local values.
        if (!self) co_return;
        const QString prompt = ImageToCard::buildPrompt(m_overrides, description());
        const QString dataUrl = co_await pictureDataUrl(picture);
        const QString reply = co_await ImageToCard::requestCard(vision, prompt, dataUrl);
        prefill = ImageToCard::prefillFromReply(reply, picture);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (!prefill) {
        // The marker is cut out wherever it occurs: "Exception: timeout" is shown as "timeout".
        ToastUtils::showError(pickText("创建角色失败: ", "Creating the role failed: ") +
                              failure.remove(QStringLiteral("Exception: ")));
        m_analyzing = false;
        updateState();
        co_return;
    }
    // The save callback captures the stores and not the page, and saveRole is static, so saving
    // does not depend on the page still being there.
    AppStores& stores = m_stores;
    OwnedDialog<RoleConfigDialog> editor(new RoleConfigDialog(
        stores, *prefill, [&stores](const Json& role) { saveRole(stores, role); }, DialogRunner::host(this)));
    auto shown = DialogRunner::run(editor.get());
    const int result = co_await std::move(shown);
    if (!self) co_return;
    m_analyzing = false;
    updateState();
    // Saved: the role is stored and the page has done its work. Left with the close button: the
    // person stays here with the description kept.
    if (result == QDialog::Accepted) {
        AppNavigator* nav = AppNavigator::of(this);
        // Pops only while this page is on top; otherwise the pop would close some other page.
        if (nav && nav->currentPage() == this) nav->pop();
    }
}

// Runs as the editor's save callback, so errors derived from std::exception end here as a toast
// rather than passing into the editor. A false result from the edit is turned into a StorageError
// to take the same path.
void ImageToCardPage::saveRole(AppStores& stores, const Json& role) {
    try {
        const bool saved = stores.roles().editRoleConfigs([&role](Json& roles) {
            RoleConfig::upsertRole(roles, role, RoleConfig::NewRolePlace::End);
            return true;
        });
        if (!saved) throw StorageError(pickText("角色列表无法读取", "the role list cannot be read"));
        ToastUtils::showInfo(pickText("创建角色成功", "Role created"));
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("保存角色失败: ", "Saving the role failed: ") + errorText(e));
    }
}

}  // namespace vorel
