/*
 * Lets a person choose a picture by typing its address or by searching for one, and hands the
 * address back through the navigator. show pushes the page and waits, and choose pops it with the
 * address, called by the confirm button or a clicked result. The search tab is built only when
 * supportsSearch allows it. Searches, page changes and retries go through searchImages, which
 * updates the shared result, page and error fields and has renderResults rebuild the results area
 * from them. A running request number makes sure that only the latest search writes its answer.
 */
#include "moments/ui/image_selector_dialog.h"

#include "core/ui/busy_spinner.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/background_image.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "moments/ui/moments_routes.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace vorel {

namespace {

constexpr int kPreviewHeight = 200;
constexpr int kTileGap = 8;

// A picture box whose height follows its width by a fixed ratio.
class AspectPicture final : public QWidget {
public:
    // A ratio of zero or less falls back to 1.0, a square, so heightForWidth cannot divide by
    // zero. With a ratio of 1.5, a width of 120 gives a height of 80.
    AspectPicture(double aspect, QWidget* parent) : QWidget(parent), m_aspect(aspect > 0 ? aspect : 1.0) {
        picture = new BackgroundImage(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return int(w / m_aspect); }
    QSize sizeHint() const override { return {120, heightForWidth(120)}; }
    BackgroundImage* picture;

protected:
    // The picture is in no layout, so it has to be fitted to the box by hand whenever the size
    // changes.
    void resizeEvent(QResizeEvent*) override { picture->setGeometry(rect()); }

private:
    double m_aspect;
};

// A result of the search: its picture, its description and its author; a click chooses it.
class ResultTile final : public QWidget {
public:
    ResultTile(const ImageSearchClient::Hit& hit, double aspect, const WebPictureLoader::Options& pictures,
               std::function<void()> onChosen, QWidget* parent)
        : QWidget(parent), m_onChosen(std::move(onChosen)) {
        setObjectName(QStringLiteral("imageResultTile"));
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* box = new AspectPicture(aspect, this);
        box->picture->setWebOnly(true);
        box->picture->setTrustedOrigins(pictures.trustedOrigins);
        box->picture->setAllowLocalAddresses(pictures.allowLocal);
        const QColor grey(158, 158, 158);
        auto* error = new QLabel;
        error->setAlignment(Qt::AlignCenter);
        error->setPixmap(paintedIconPixmap(PaintedIcon::brokenImage, 28, grey, devicePixelRatioF()));
        auto* loading = new QWidget;
        auto* loadingRow = new QHBoxLayout(loading);
        loadingRow->addWidget(new BusySpinner(18, 2, Qt::gray, loading), 0, Qt::AlignCenter);
        box->picture->setViews(loading, error);
        // The tile draws the small picture, while a click hands back the regular one, which
        // buildResultsGrid puts into the callback.
        box->picture->setImagePath(hit.small);
        column->addWidget(box);
        const QString description = hit.description.isEmpty() ? pickText("图片", "Image") : hit.description;
        for (const QString& line : {description, pickText("作者: ", "Author: ") + hit.user}) {
            auto* label = plainLabel({}, this);
            label->setObjectName(QStringLiteral("imageResultText"));
            label->setText(line);
            // Resizing overwrites the label's text with a cut version, so the full line is kept
            // here. Without it, a tile that grew wider could not show more of the text again.
            label->setProperty("fullText", line);
            label->setToolTip(plainToolTip(line));
            label->setMinimumWidth(1);
            // Ignored, together with the tiny minimum width, lets a label be narrower than its
            // text. Otherwise a long description would force its grid column wide instead of being
            // cut.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            m_labels << label;
            column->addWidget(label);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Counts as a click only when the left button is released inside the tile, so dragging off
        // it before letting go cancels the choice.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onChosen)
            m_onChosen();
    }
    void resizeEvent(QResizeEvent*) override {
        // One line each, cut with an ellipsis.
        for (QLabel* label : std::as_const(m_labels))
            label->setText(label->fontMetrics().elidedText(label->property("fullText").toString(), Qt::ElideRight, width()));
    }

private:
    std::function<void()> m_onChosen;
    QList<QLabel*> m_labels;
};

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A centred column of an icon, a text and optionally more widgets.
QWidget* notice(QWidget* parent, const QPixmap& icon, const QString& text, const QColor& color) {
    // The caller may add more to the returned box through its layout, as renderResults does with
    // the retry button.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 32, 16, 16);
    auto* mark = new QLabel(box);
    mark->setPixmap(icon);
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    auto* label = plainLabel(text, box);
    label->setObjectName(QStringLiteral("searchNotice"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    column->addWidget(label);
    return box;
}

}  // namespace

// Only collects text: the range appears as a placeholder and is not enforced here, since
// jumpToPage checks the value after the dialog is accepted. The current page is filled in and
// selected, so typing replaces it at once.
PageJumpDialog::PageJumpDialog(int currentPage, int totalPages, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("pageJumpDialog"));
    setWindowTitle(pickText("跳转到指定页面", "Jump to page"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(heading(windowTitle(), this));
    column->addWidget(new QLabel(pickText("页码", "Page number"), this));
    m_field = new QLineEdit(QString::number(currentPage), this);
    m_field->setObjectName(QStringLiteral("pageJumpField"));
    m_field->setPlaceholderText(QStringLiteral("1-") + QString::number(totalPages));
    m_field->selectAll();
    column->addWidget(m_field);
    auto* total = plainLabel(pickText("共 ", "Total ") + QString::number(totalPages) + pickText(" 页", " pages"), this);
    total->setStyleSheet(QStringLiteral("color: grey;"));
    column->addWidget(total);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(pickText("取消", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("pageJumpCancel"));
    cancel->setProperty("role", QStringLiteral("text"));
    auto* jump = new QPushButton(pickText("跳转", "Jump"), this);
    jump->setObjectName(QStringLiteral("pageJumpConfirm"));
    jump->setProperty("role", QStringLiteral("text"));
    buttons->addWidget(cancel);
    buttons->addWidget(jump);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(jump, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    m_field->setFocus();
}

ImageSelectorDialog::ImageSelectorDialog(std::shared_ptr<ImageSearchClient> client, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_client(std::move(client)), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("imageSelector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar =
        new PageTitleBar(m_inputs.title, "imageSelectorBack", PaintedIcon::back, pickText("返回", "Back"), this);
    column->addWidget(bar);
    m_body = new QStackedWidget(this);
    m_body->addWidget(buildUrlTab());
    if (supportsSearch()) {
        m_tabs = new QTabBar(this);
        m_tabs->setObjectName(QStringLiteral("imageSelectorTabs"));
        m_tabs->addTab(pickText("输入URL", "Enter a URL"));
        m_tabs->addTab(pickText("搜索选择", "Search"));
        m_tabs->setExpanding(true);
        column->addWidget(m_tabs);
        m_body->addWidget(buildSearchTab());
        // The tabs were added in the same order as the stack's pages, address first and search
        // second, so the tab's index can be used directly as the page's. Adding or moving one
        // requires the same change to the other.
        connect(m_tabs, &QTabBar::currentChanged, m_body, &QStackedWidget::setCurrentIndex);
    }
    column->addWidget(m_body, 1);
    // The address field was filled before its change signal was connected, so this first call is
    // what shows a current address in the preview and sets the confirm button.
    updateUrlTab();
}

QCoro::Task<std::optional<QString>> ImageSelectorDialog::show(AppNavigator* navigator,
                                                              std::shared_ptr<ImageSearchClient> client,
                                                              Inputs inputs) {
    // nullopt means that nothing was chosen, and the caller cannot tell a missing navigator from a
    // page left without a choice.
    if (!navigator) co_return std::nullopt;
    auto* page = new ImageSelectorDialog(std::move(client), std::move(inputs));
    auto pushed = navigator->pushForResult(page, QLatin1String(routes::kMomentsImageSelector));
    const QVariant result = co_await std::move(pushed);
    // A result that holds no text, such as an invalid QVariant, becomes an empty string here and
    // so counts as no choice.
    const QString chosen = result.toString();
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen;
}

bool ImageSelectorDialog::supportsSearch() const {
    // Both conditions are needed: an empty key turns the search off even when generation is
    // enabled. The constructor uses this to decide on the tab, and searchImages asks again before
    // sending a request.
    return m_inputs.enableImageGeneration && !m_inputs.unsplashAccessKey.isEmpty();
}

void ImageSelectorDialog::choose(const QString& address) {
    // Does nothing when the page is not inside a navigator. The popped address is what show
    // receives as its result.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(address);
}

// ---- the typed address ----

QWidget* ImageSelectorDialog::buildUrlTab() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* tab = new QWidget(scroll);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(heading(m_inputs.urlInputLabel, tab));
    // Without a current address the field starts empty, which keeps the preview hidden until
    // something is typed.
    m_url = new QLineEdit(m_inputs.currentImageUrl.value_or(QString()), tab);
    m_url->setObjectName(QStringLiteral("imageUrlField"));
    m_url->setPlaceholderText(m_inputs.urlInputHint);
    m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_url->addAction(paintedIcon(PaintedIcon::link), QLineEdit::LeadingPosition);
    column->addWidget(m_url);

    m_previewBox = new QWidget(tab);
    auto* previewColumn = new QVBoxLayout(m_previewBox);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(new QLabel(pickText("预览:", "Preview:"), m_previewBox));
    auto* frame = new QFrame(m_previewBox);
    frame->setObjectName(QStringLiteral("imagePreviewFrame"));
    frame->setFixedHeight(kPreviewHeight);
    frame->setStyleSheet(QStringLiteral("#imagePreviewFrame { border: 1px solid grey; border-radius: 8px; }"));
    m_preview = new BackgroundImage(frame);
    // The person typed the address: it may be on this machine, but only the web is read.
    m_preview->setAllowLocalAddresses(true);
    m_preview->setWebOnly(true);
    auto* loading = new QWidget;
    auto* loadingRow = new QHBoxLayout(loading);
    loadingRow->addWidget(new BusySpinner(24, 3, Qt::gray, loading), 0, Qt::AlignCenter);
    auto* failed = new QWidget;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->addStretch(1);
    auto* mark = new QLabel(failed);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(paintedIconPixmap(PaintedIcon::brokenImage, 32, QColor(0xe5, 0x39, 0x35), devicePixelRatioF()));
    failedColumn->addWidget(mark);
    auto* failedText = new QLabel(pickText("图片加载失败", "Image load failed"), failed);
    failedText->setObjectName(QStringLiteral("imagePreviewError"));
    failedText->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(failedText);
    failedColumn->addStretch(1);
    m_preview->setViews(loading, failed);
    auto* frameLayout = new QVBoxLayout(frame);
    // One pixel on each side keeps the picture from covering the frame's border.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(m_preview);
    previewColumn->addWidget(frame);
    column->addWidget(m_previewBox);

    m_confirm = new QPushButton(m_inputs.confirmText, tab);
    m_confirm->setObjectName(QStringLiteral("imageUrlConfirm"));
    m_confirm->setProperty("role", QStringLiteral("filled"));
    column->addWidget(m_confirm);

    auto* help = new QFrame(tab);
    help->setProperty("role", QStringLiteral("tinted"));
    auto* helpColumn = new QVBoxLayout(help);
    helpColumn->addWidget(heading(pickText("使用说明：", "How to use:"), help));
    auto* helpText = plainLabel(m_inputs.helpText, help);
    helpText->setWordWrap(true);
    helpColumn->addWidget(helpText);
    column->addWidget(help);
    column->addStretch(1);
    scroll->setWidget(tab);

    connect(m_url, &QLineEdit::textChanged, this, &ImageSelectorDialog::updateUrlTab);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        const QString address = m_url->text().trimmed();
        // updateUrlTab already disables the button for blank text. The check here keeps an empty
        // address from being popped, which show would report as no choice.
        if (!address.isEmpty()) choose(address);
    });
    return scroll;
}

// Runs on each change of the text. The preview box follows the raw text and the button the trimmed
// one, so a field with only spaces shows the box but cannot be confirmed.
void ImageSelectorDialog::updateUrlTab() {
    const QString text = m_url->text();
    m_previewBox->setVisible(!text.isEmpty());
    // The preview shows the text as typed; the address handed back is trimmed.
    m_preview->setImagePath(text);
    m_confirm->setEnabled(!text.trimmed().isEmpty());
}

// ---- the search ----

QWidget* ImageSelectorDialog::buildSearchTab() {
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(16, 16, 16, 0);
    m_search = new QLineEdit(tab);
    m_search->setObjectName(QStringLiteral("imageSearchField"));
    m_search->setPlaceholderText(pickText("请输入搜索关键词，如：风景、动物、美食等",
                                          "Please enter search keywords, e.g. landscape, animal, food"));
    m_search->addAction(paintedIcon(PaintedIcon::search), QLineEdit::LeadingPosition);
    QAction* clear = m_search->addAction(paintedIcon(PaintedIcon::close), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("imageSearchClear"));
    clear->setToolTip(pickText("清除", "Clear"));
    column->addWidget(m_search);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_resultsArea = new QWidget(scroll);
    m_resultsArea->setObjectName(QStringLiteral("imageSearchResults"));
    // The layout belongs to m_resultsArea. renderResults fetches it with a static_cast, so it must
    // stay a QVBoxLayout and must exist before the first render below.
    new QVBoxLayout(m_resultsArea);
    scroll->setWidget(m_resultsArea);
    column->addWidget(scroll, 1);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { fireAndForget(searchImages(m_search->text(), 1)); });
    connect(clear, &QAction::triggered, this, &ImageSelectorDialog::clearSearch);
    // Nothing has been searched yet, so this first call draws the hint to enter keywords.
    renderResults();
    return tab;
}

void ImageSelectorDialog::clearSearch() {
    m_search->clear();
    m_results.clear();
    m_errorMessage.clear();
    m_currentPage = 1;
    m_totalPages = 0;
    m_totalResults = 0;
    m_lastQuery.clear();
    renderResults();
}

// The query is taken by value because the coroutine outlives the call: the paging buttons pass
// m_lastQuery, which a newer search can change during the wait.
QCoro::Task<void> ImageSelectorDialog::searchImages(QString query, int page) {
    // Trimming serves only this check; the request and m_lastQuery get the text as it was typed.
    if (query.trimmed().isEmpty()) {
        ToastUtils::showWarning(pickText("请输入搜索关键词", "Please enter search keywords"));
        co_return;
    }
    if (!supportsSearch()) {
        ToastUtils::showWarning(pickText("搜索功能未启用或未配置Unsplash密钥",
                                         "Search function not enabled or Unsplash key not configured"));
        co_return;
    }
    // The page can be closed while the answer is on its way, so after the wait this guard has to
    // be tested before a member is touched.
    const QPointer<ImageSelectorDialog> self(this);
    // Each search takes a new number. If search 4 is still waiting when search 5 starts, the
    // answer to 4 finds m_requestSerial at 5 and is dropped, whichever of the two arrives first.
    const quint64 serial = ++m_requestSerial;
    m_isSearching = true;
    m_errorMessage.clear();
    // Only a first page starts a new query. Later pages keep m_lastQuery, and the old hits stay
    // stored behind the spinner until an answer replaces them.
    if (page == 1) {
        m_results.clear();
        m_lastQuery = query;
    }
    m_currentPage = page;
    // Drawn before the wait, with m_isSearching already set, so the spinner takes the place of the
    // old results and their paging buttons.
    renderResults();

    ImageSearchClient::Query request;
    request.text = query;
    request.page = page;
    request.perPage = kPerPage;
    request.language = QStringLiteral("zh-Hans");
    // This copy keeps the client alive during the wait, even if the page and its own pointer are
    // gone by then.
    const auto client = m_client;
    auto searching = client->search(std::move(request), m_inputs.unsplashAccessKey);
    const ImageSearchClient::Page answer = co_await std::move(searching);
    // A search started after this one decides what the page shows.
    if (!self || serial != m_requestSerial) co_return;
    if (answer.ok()) {
        m_results = answer.hits;
        m_totalResults = answer.total;
        m_totalPages = answer.totalPages;
        if (m_results.isEmpty() && page == 1)
            m_errorMessage =
                pickText("未找到相关图片，请尝试其他关键词", "No related images found, please try other keywords");
    } else if (answer.status != 0 && answer.status != 200) {
        // A status other than 0 and 200 is shown as a number, so 403 reads "API request failed:
        // 403". Failures with status 0 or 200 show the text of the failure instead, as the number
        // would explain nothing.
        m_errorMessage = pickText("API请求失败: ", "API request failed: ") + QString::number(answer.status);
    } else {
        m_errorMessage = pickText("搜索失败: ", "Search failed: ") + answer.failure;
    }
    // Only the latest search gets this far, so an outdated answer cannot take away the spinner of
    // a newer one.
    m_isSearching = false;
    renderResults();
}

// Rebuilds the whole area from the fields, testing for a running search, then an error, then hits,
// and falling back to the opening hint. The order matters: after a later page fails, m_results
// still holds the previous hits, and the error has to win over them.
void ImageSelectorDialog::renderResults() {
    // The area is null when the page was built without a search tab.
    if (!m_resultsArea) return;
    auto* column = static_cast<QVBoxLayout*>(m_resultsArea->layout());
    // Deleted later: a button of the old results may be what asked for new ones.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden and detached at once, so the old widgets are out of the area while their
            // deletion waits for the event loop.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt gives up ownership of the item, which has to be deleted apart from its widget.
        // The closing stretch is an item without a widget.
        delete item;
    }
    const qreal ratio = devicePixelRatioF();
    if (m_isSearching) {
        auto* box = new QWidget(m_resultsArea);
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(16, 32, 16, 16);
        boxColumn->addWidget(new BusySpinner(28, 3, Qt::gray, box), 0, Qt::AlignCenter);
        auto* text = new QLabel(pickText("正在搜索图片...", "Searching images..."), box);
        text->setObjectName(QStringLiteral("searchNotice"));
        text->setAlignment(Qt::AlignCenter);
        boxColumn->addWidget(text);
        column->addWidget(box);
    } else if (!m_errorMessage.isEmpty()) {
        const QColor red(0xe5, 0x39, 0x35);
        QWidget* box =
            notice(m_resultsArea, paintedIconPixmap(PaintedIcon::brokenImage, 48, red, ratio), m_errorMessage, red);
        auto* retry = new QPushButton(pickText("重试", "Retry"), box);
        retry->setObjectName(QStringLiteral("imageSearchRetry"));
        box->layout()->addWidget(retry);
        box->layout()->setAlignment(retry, Qt::AlignCenter);
        // Retry starts again at page 1 with whatever the field holds now, even if a later page was
        // the one that failed.
        connect(retry, &QPushButton::clicked, this, [this] { fireAndForget(searchImages(m_search->text(), 1)); });
        column->addWidget(box);
    } else if (!m_results.isEmpty()) {
        if (m_totalResults > 0) {
            auto* found = plainLabel(
                pickText("找到 ", "Found ") + QString::number(m_totalResults) + pickText(" 张图片", " images"),
                m_resultsArea);
            found->setObjectName(QStringLiteral("imageSearchFound"));
            column->addWidget(found);
        }
        column->addWidget(buildResultsGrid(m_resultsArea));
        // A single page needs no paging bar.
        if (m_totalPages > 1) column->addWidget(buildPagination(m_resultsArea));
    } else {
        column->addWidget(
            notice(m_resultsArea, paintedIconPixmap(PaintedIcon::image, 48, Qt::gray, ratio),
                   pickText("请输入搜索关键词，然后点击图片选择", "Please enter search keywords, then click image"),
                   Qt::gray));
    }
    // Takes up the spare height, so the content stays at the top of the area.
    column->addStretch(1);
}

QWidget* ImageSelectorDialog::buildResultsGrid(QWidget* parent) {
    auto* grid = new QWidget(parent);
    grid->setObjectName(QStringLiteral("imageResultGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTileGap);
    const int columns = columnCount();
    // Equal stretch keeps the columns the same width, even when there are fewer hits than columns.
    for (int c = 0; c < columns; ++c) layout->setColumnStretch(c, 1);
    for (int i = 0; i < m_results.size(); ++i) {
        // Copied for the callback, because m_results may be replaced while this tile still exists.
        const QString regular = m_results[i].regular;
        auto* tile = new ResultTile(
            m_results[i], m_inputs.aspectRatio, m_inputs.pictures, [this, regular] { choose(regular); }, grid);
        // Fills the grid row by row: with 3 columns, the hit at index 7 lands in row 2, column 1,
        // both counted from 0. The division needs a column count of at least 1.
        layout->addWidget(tile, i / columns, i % columns);
    }
    return grid;
}

QWidget* ImageSelectorDialog::buildPagination(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 8, 0, 16);
    auto* previous = new QPushButton(pickText("上一页", "Previous page"), bar);
    previous->setObjectName(QStringLiteral("imagePagePrevious"));
    // Previous works from page 2 on and next until the last page, so at "1 / 5" only next can be
    // pressed.
    previous->setEnabled(m_currentPage >= 2 && !m_isSearching);
    auto* indicator = new QToolButton(bar);
    indicator->setObjectName(QStringLiteral("imagePageIndicator"));
    indicator->setText(QString::number(m_currentPage) + QStringLiteral(" / ") + QString::number(m_totalPages));
    indicator->setIcon(paintedIcon(PaintedIcon::edit));
    indicator->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* next = new QPushButton(pickText("下一页", "Next page"), bar);
    next->setObjectName(QStringLiteral("imagePageNext"));
    next->setEnabled(m_currentPage < m_totalPages && !m_isSearching);
    row->addWidget(previous);
    row->addStretch(1);
    row->addWidget(indicator);
    row->addStretch(1);
    row->addWidget(next);
    // Paging repeats m_lastQuery and not the field's text, so editing the field without searching
    // does not change which results are being paged through. The current page is read at the
    // click, not when the bar is built.
    connect(previous, &QPushButton::clicked, this,
            [this] { fireAndForget(searchImages(m_lastQuery, m_currentPage - 1)); });
    connect(next, &QPushButton::clicked, this, [this] { fireAndForget(searchImages(m_lastQuery, m_currentPage + 1)); });
    connect(indicator, &QToolButton::clicked, this, [this] { fireAndForget(showPageJumpDialog()); });
    return bar;
}

QCoro::Task<void> ImageSelectorDialog::showPageJumpDialog() {
    const QPointer<ImageSelectorDialog> self(this);
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav) co_return;
    // The parent is the navigator's window and not this page, so the dialog and the page can each
    // go away without the other. That is why both are guarded.
    QPointer<PageJumpDialog> dialog = new PageJumpDialog(m_currentPage, m_totalPages, nav->window());
    auto shown = nav->showDialog(dialog.data());
    const int result = co_await std::move(shown);
    // The dialog can be destroyed during the wait, for example together with its window, and then
    // there is no text to read.
    if (!dialog) co_return;
    const QString typed = dialog->field()->text();
    // Released before the page is checked, so the dialog is cleaned up even when the page is gone.
    // The text has been copied by then.
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    jumpToPage(typed);
}

void ImageSelectorDialog::jumpToPage(const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return;
    bool ok = false;
    const int page = typed.toInt(&ok);
    // toInt also fails on numbers too large for an int, so "99999999999" gets this message and not
    // the one about the range.
    if (!ok) {
        ToastUtils::showWarning(pickText("请输入有效的页码", "Enter a valid page number"));
        return;
    }
    // Checked against the page total at this moment. With 8 pages, 0 and 9 are refused and 1 to 8
    // pass.
    if (page < 1 || page > m_totalPages) {
        ToastUtils::showWarning(pickText("页码范围：1-", "Page: 1-") + QString::number(m_totalPages));
        return;
    }
    // Asking for the page already shown only gives a notice and spares a request.
    if (page == m_currentPage) {
        ToastUtils::showInfo(pickText("当前已在第", "Current page: ") + QString::number(page) + pickText("页", ""));
        return;
    }
    // Uses the last query that was searched, as the paging buttons do, so the jump stays within
    // the same results.
    fireAndForget(searchImages(m_lastQuery, page));
}

}  // namespace vorel
