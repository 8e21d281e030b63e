// The AI tab of the LivePage editor: the request, the reference pictures, the generation and the
// reading of a tagged answer (from the model or pasted) into the form.
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/picture_bytes.h"
#include "core/theme/color_scheme.h"
#include "core/toast_utils.h"
#include "core/ui/app_theme.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/textarea_with_full_screen.h"
#include "livepage/ui/live_page_ai_create_page.h"
#include "livepage/ui/live_page_generation.h"
#include "livepage/ui/live_page_ui_p.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "prompt/think_tag_filter.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

namespace {

// Side of a thumbnail in logical pixels. The height of the strip, the cells and the place of the
// remove button all follow from it.
constexpr int kThumbnailSide = 80;

// A picked picture at thumbnail size, read scaled so a large file costs little; decoded off the UI
// thread with its bounds checked, the cell showing nothing until then.
QCoro::Task<void> showThumbnail(QPointer<QLabel> cell, QString path, qreal ratio) {
    // The picture is decoded in device pixels to stay sharp on scaled screens: at a ratio of 1.5
    // the side is 120, shown as 80 logical pixels.
    const int side = int(kThumbnailSide * ratio);
    PictureBytes::Decoding how;
    how.turned = true;
    how.coverSide = side;
    const QImage image = co_await PictureBytes::decodeFileOffThread(std::move(path), how);
    // The cell may be gone by now, because the row was rebuilt or the page closed during decoding;
    // the late picture is then dropped.
    if (!cell) co_return;
    QPixmap pixmap = QPixmap::fromImage(image);
    // A file that could not be decoded gets a broken-picture icon. Its path stays in the selection
    // until the user removes it.
    if (pixmap.isNull()) {
        cell->setPixmap(paintedIconPixmap(PaintedIcon::brokenImage, kThumbnailSide, {}, ratio));
        co_return;
    }
    // Cuts the centred square out of the scaled picture: at 160 by 120 with a side of 120, the cut
    // starts at x = 20, y = 0.
    pixmap = pixmap.copy(QRect((pixmap.width() - side) / 2, (pixmap.height() - side) / 2, side, side));
    // Tells Qt that the 120 pixels of the example stand for 80 logical ones. Without it the
    // picture would be drawn too large for its fixed cell.
    pixmap.setDevicePixelRatio(ratio);
    cell->setPixmap(pixmap);
}

}  // namespace

// Builds the request field, the thumbnail strip and the three buttons. It has to run before
// refreshActions(), which uses the request field and the buttons, and before anything that reads
// the request text.
QWidget* LivePageAiCreatePage::buildAiTab() {
    auto* tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("livePageAiTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);

    TextareaWithFullScreen::Options options;
    options.labelText = isEditing() ? pickText("描述您想要修改的地方", "Describe what you want to modify")
                                    : pickText("描述您想要的 LivePage", "Describe the LivePage you want");
    options.hintText = isEditing() ? pickText("例如：边框改为深红色", "Example: Change the border to dark red")
                                   : pickText("例如：创建一个角色状态面板，显示HP、MP、等级等信息...",
                                              "Example: Create a character status panel displaying HP, MP, level...");
    options.maxLines = 5;
    options.fillHeight = true;
    m_request = new TextareaWithFullScreen(options, tab);
    m_request->setObjectName(QStringLiteral("livePageRequest"));
    column->addWidget(m_request, 1);

    auto* thumbScroll = new QScrollArea(tab);
    thumbScroll->setObjectName(QStringLiteral("livePageThumbnails"));
    thumbScroll->setFrameShape(QFrame::NoFrame);
    thumbScroll->setWidgetResizable(true);
    thumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 96 in all: 80 for the picture, 8 for the layout's margins of 4 above and below, and 8 left
    // over, since the strip can scroll sideways.
    thumbScroll->setFixedHeight(kThumbnailSide + 16);
    auto* strip = new QWidget(thumbScroll);
    m_thumbnails = new QHBoxLayout(strip);
    m_thumbnails->setContentsMargins(0, 4, 0, 4);
    m_thumbnails->setSpacing(8);
    thumbScroll->setWidget(strip);
    // Points to the scroll area, not to the strip inside it, so hiding it also gives back the
    // height it takes in the column.
    m_thumbnailRow = thumbScroll;
    m_thumbnailRow->hide();
    column->addWidget(m_thumbnailRow);

    // The buttons wrap onto another row where the panel is narrow, instead of cutting their labels.
    auto* buttonRow = new QWidget(tab);
    auto* buttons = new FlowLayout(buttonRow, 8);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_selectImageButton = new QPushButton(paintedIcon(PaintedIcon::image), pickText("选择图片", "Select image"), tab);
    m_selectImageButton->setObjectName(QStringLiteral("livePageSelectImage"));
    m_selectImageButton->hide();
    m_copyPromptButton = new QPushButton(paintedIcon(PaintedIcon::copy), pickText("复制", "Copy"), tab);
    m_copyPromptButton->setObjectName(QStringLiteral("livePageCopyPrompt"));
    m_generateButton = new QPushButton(paintedIcon(PaintedIcon::sparkle), pickText("AI 生成", "AI Generate"), tab);
    m_generateButton->setObjectName(QStringLiteral("livePageGenerate"));
    buttons->addWidget(m_selectImageButton);
    buttons->addWidget(m_copyPromptButton);
    buttons->addWidget(m_generateButton);
    column->addWidget(buttonRow);

    connect(m_selectImageButton, &QPushButton::clicked, this, [this] { fireAndForget(selectImages()); });
    connect(m_copyPromptButton, &QPushButton::clicked, this, [this] { copyAiPrompt(); });
    connect(m_generateButton, &QPushButton::clicked, this, [this] { fireAndForget(generateWithAI()); });
    return tab;
}

QString LivePageAiCreatePage::requestText() const { return m_request->text(); }
void LivePageAiCreatePage::setRequestText(const QString& text) { m_request->setText(text); }

// False until initialize() has stored a configuration and also after a failed read, so the image
// button appears only once a vision model is known.
bool LivePageAiCreatePage::hasVisionModel() const {
    return m_apiConfig && !jsonText(*m_apiConfig, "visionModel").isEmpty();
}

// Rebuilds the whole strip from m_selectedImages instead of patching it, so a change to the list
// must be followed by a call here. The remove buttons depend on that, as each captures its index:
// after the second of three pictures is removed, the third has index 1 and needs a new button that
// says so.
void LivePageAiCreatePage::refreshThumbnails() {
    clearLayout(m_thumbnails);
    const ColorScheme& scheme = AppTheme::scheme();
    for (int i = 0; i < m_selectedImages.size(); ++i) {
        auto* cell = new QLabel(m_thumbnailRow);
        cell->setObjectName(QStringLiteral("livePageThumbnail"));
        cell->setFixedSize(kThumbnailSide, kThumbnailSide);
        fireAndForget(showThumbnail(cell, m_selectedImages[i], devicePixelRatioF()));
        auto* remove = new QToolButton(cell);
        remove->setObjectName(QStringLiteral("livePageRemoveImage"));
        remove->setToolTip(pickText("删除", "Delete"));
        remove->setIcon(paintedIcon(PaintedIcon::close, scheme.onError));
        remove->setIconSize(QSize(12, 12));
        remove->setFixedSize(20, 20);
        remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; border: none; }")
                                  .arg(scheme.error.name()));
        // Puts the 20-pixel button at x = 58, which leaves a gap of 2 pixels to the right edge and
        // to the top.
        remove->move(kThumbnailSide - 22, 2);
        // The click rebuilds the row this button belongs to, so the handler must do nothing more
        // with the button after removeImage().
        connect(remove, &QToolButton::clicked, this, [this, i] { removeImage(i); });
        m_thumbnails->addWidget(cell);
    }
    m_thumbnails->addStretch();
    m_thumbnailRow->setVisible(!m_selectedImages.isEmpty());
}

// New picks are added to the earlier ones, and a picture picked twice is listed twice. An empty
// pick changes nothing. Failures, including a platform without a picker, go to the log and are not
// shown to the user.
QCoro::Task<void> LivePageAiCreatePage::selectImages() {
    QPointer<LivePageAiCreatePage> self(this);
    try {
        auto* picker = plugin<FilePicker>();
        if (!picker) throw std::runtime_error("no image picker");
        FilePicker::PickOptions options;
        options.title = pickText("选择图片", "Select image");
        options.type = FilePicker::FileType::Image;
        options.allowMultiple = true;
        auto picking = picker->pickFiles(std::move(options));
        const QStringList picked = co_await std::move(picking);
        if (!self || picked.isEmpty()) co_return;
        m_selectedImages << picked;
        refreshThumbnails();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePage editor - picking images failed: ") + errorText(e));
    }
}

// An index outside the list is ignored, since the method is public and can be called with any
// number.
void LivePageAiCreatePage::removeImage(int index) {
    if (index < 0 || index >= m_selectedImages.size()) return;
    m_selectedImages.removeAt(index);
    refreshThumbnails();
}

// Hands over the form as it is typed now, so unsaved changes count. Copying the prompt and
// generating both come through here, which keeps the two prompts the same.
QString LivePageAiCreatePage::buildSystemPrompt() const {
    return LivePageGeneration::buildSystemPrompt(form(), m_stores->prompts().getCustomPrompts());
}

// Insists on a written request even when pictures are selected, because the copied text cannot
// carry them; generateWithAI() accepts pictures alone. Building the prompt may throw, hence the
// try around the copying.
void LivePageAiCreatePage::copyAiPrompt() {
    const QString request = requestText().trimmed();
    if (request.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入描述", "Please enter a description"));
        return;
    }
    try {
        QGuiApplication::clipboard()->setText(QStringLiteral("System:\n") + buildSystemPrompt() +
                                              QStringLiteral("\n\nUser:\n") + request);
        ToastUtils::showInfo(pickText("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("复制失败: ", "Copy failed: ") + errorText(e));
    }
}

// Checks the input, builds the prompt, converts the pictures, sends the request and hands the
// answer to parseAndApplyAiResponse(). m_generating both turns away a second call and switches the
// buttons to their busy state.
QCoro::Task<void> LivePageAiCreatePage::generateWithAI() {
    if (m_generating) co_return;
    const QString request = requestText().trimmed();
    if (request.isEmpty() && m_selectedImages.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入描述", "Please enter a description"));
        co_return;
    }
    // Covers two cases: the configuration has not been read yet (no value), or its read failed (an
    // empty object).
    if (!m_apiConfig || !m_apiConfig->is_object() || m_apiConfig->empty()) {
        ToastUtils::showError(pickText("API配置无效", "Invalid API configuration"));
        co_return;
    }
    QPointer<LivePageAiCreatePage> self(this);
    m_generating = true;
    refreshActions();
    QString answer;
    try {
        // Built inside the try because it throws when the prompt overrides cannot be read; the
        // catch then clears m_generating and reports it.
        const QString systemPrompt = buildSystemPrompt();
        QStringList imageUrls;
        if (!m_selectedImages.isEmpty()) {
            auto converting = LivePageGeneration::convertImagesInBackground(m_selectedImages);
            imageUrls = co_await std::move(converting);
            if (!self) co_return;
        }
        // The flag follows the converted pictures, not the selection, so it is true only when at
        // least one picture really goes along.
        const Json config = LivePageGeneration::requestConfig(*m_apiConfig, !imageUrls.isEmpty());
        auto sending =
            m_chatService.sendMessage(config, LivePageGeneration::requestMessages(systemPrompt, request, imageUrls));
        answer = co_await std::move(sending);
    } catch (const std::exception& e) {
        if (!self) co_return;
        m_generating = false;
        refreshActions();
        ToastUtils::showError(pickText("AI 生成失败: ", "AI generation failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // On success the method has already cleared m_generating and refreshed the buttons, so only
    // the failure needs it here. The request and the pictures stay, ready for another try.
    if (!parseAndApplyAiResponse(answer)) {
        m_generating = false;
        refreshActions();
    }
}

// Shared by the generation and the paste dialog. The think-tag filter runs first, and the page's
// tags are searched only in what it leaves. When none are found, the form, the pictures and the
// current tab stay as they were.
bool LivePageAiCreatePage::parseAndApplyAiResponse(const QString& text) {
    const std::optional<LivePageForm> parsed = LivePageForm::fromTaggedAnswer(ThinkTagFilter::filter(text));
    if (!parsed) {
        ToastUtils::showError(pickText("未检测到 LivePage 标签输出", "The answer holds no LivePage tags"));
        return false;
    }
    setForm(*parsed);
    // Cleared before the tab changes, because that change already runs refreshActions(), which
    // reads the flag.
    m_generating = false;
    m_selectedImages.clear();
    refreshThumbnails();
    setCurrentTab(1);
    // Needed even though a tab change refreshes too: an answer pasted from the manual tab finds
    // tab 1 already current, and then no signal is emitted.
    refreshActions();
    ToastUtils::showInfo(pickText("AI 生成成功！", "The AI wrote the page"));
    return true;
}

QCoro::Task<void> LivePageAiCreatePage::showPasteDialog() {
    QPointer<LivePageAiCreatePage> self(this);
    auto* dialog = new QDialog(DialogRunner::host(this));
    dialog->setObjectName(QStringLiteral("livePagePasteDialog"));
    dialog->setWindowTitle(pickText("粘贴", "Paste"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(pickText("粘贴", "Paste"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    column->addWidget(title);
    TextareaWithFullScreen::Options options;
    options.labelText = pickText("粘贴", "Paste");
    options.hintText = pickText("粘贴AI输出...", "Paste AI output...");
    options.maxLines = 8;
    auto* field = new TextareaWithFullScreen(options, dialog);
    field->setObjectName(QStringLiteral("livePagePasteField"));
    field->setMinimumWidth(360);
    column->addWidget(field);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* paste = new QPushButton(pickText("粘贴", "Paste"), dialog);
    paste->setObjectName(QStringLiteral("livePagePasteFromClipboard"));
    auto* fill = new QPushButton(pickText("填入", "Fill In"), dialog);
    fill->setObjectName(QStringLiteral("livePagePasteFill"));
    buttons->addWidget(paste);
    buttons->addWidget(fill);
    column->addLayout(buttons);
    connect(paste, &QPushButton::clicked, dialog, [field] {
        const QString text = QGuiApplication::clipboard()->text();
        // A clipboard without text leaves what is already in the field. The dialog stays open, so
        // the text can be edited before Fill In accepts it.
        if (!text.isEmpty()) field->setText(text);
    });
    connect(fill, &QPushButton::clicked, dialog, &QDialog::accept);

    // The dialog belongs to its host and may be destroyed with it during the wait. The field is a
    // child of the dialog, so its text is read only while this pointer is still set.
    QPointer<QDialog> guard(dialog);
    auto running = DialogRunner::run(dialog);
    const int result = co_await std::move(running);
    const QString text = guard ? field->text() : QString();
    // Done before the result is looked at, so a cancelled dialog is freed as well. The deletion is
    // left to the event loop, which lets the dialog finish its own event handling first.
    if (guard) guard->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    parseAndApplyAiResponse(text);
}

}  // namespace vorel
