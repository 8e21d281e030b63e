/*
 * Builds the cache settings page and runs its work: expiry and size settings, statistics, and the
 * clear buttons for the speech, video and image caches. The member fields hold the state and
 * refresh() copies it to the widgets, so a handler changes a field first and then calls refresh().
 * Coroutines that wait take a copy of m_alive and test it before touching the page again, since
 * the destructor may have run meanwhile. The clear buttons all go through runClear(), which is
 * driven by a ClearJob that names the busy flag, the work and the messages. Speech settings are
 * stored at each change, image settings after a short pause.
 */
#include "voice/ui/speech_cache_settings_page.h"

#include "browser/video_cache_service.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "storage/image_cache_service.h"
#include "storage/stores/preference_value_store.h"
#include "voice/speech_service.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <tuple>

namespace vorel {
namespace {

QLabel* heading(const QString& text, int size, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: bold;").arg(size));
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #9e9e9e; font-size: 12px;"));
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #444;"));
    return line;
}

// The caption may be empty at first: refresh() writes it, as it changes while a clear is running.
QPushButton* clearButton(const char* name, const QString& text, PaintedIcon icon, QWidget* parent) {
    auto* button = new QPushButton(paintedIcon(icon), text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Chooses the captions and the number of lines in statsText(): two for speech, four for video and
// image.
enum class CacheKind { speech, video, image };

// The lines of a statistics box; "" while there are none. The speech folders have no cap or
// expiry of their own to show.
QString statsText(const Json& stats, CacheKind kind) {
    // Empty statistics, as before the first load, give an empty text, and refresh() hides a box
    // whose text is empty.
    if (!stats.is_object() || stats.empty()) return {};
    const QString count = jsonText(stats, "fileCount"), size = jsonText(stats, "totalSizeMB"),
                  expired = jsonText(stats, "expiredCount"), max = jsonText(stats, "maxCacheSizeMB");
    // Sizes carry their unit in both languages: "0.00" alone says nothing.
    const QString mb = QStringLiteral(" MB");
    if (kind == CacheKind::speech)
        return pickText("语音缓存文件数量: ", "Speech cache file count: ") + count + u'\n' +
               pickText("语音缓存总大小: ", "Speech cache total size: ") + size + mb;
    if (kind == CacheKind::video)
        return pickText("视频缓存文件数量: ", "Video cache file count: ") + count + u'\n' +
               pickText("视频缓存总大小: ", "Video cache total size: ") + size + mb + u'\n' +
               pickText("视频缓存过期数量: ", "Video cache expired count: ") + expired + u'\n' +
               pickText("视频缓存最大缓存大小: ", "Video cache size limit: ") + max + mb;
    return pickText("图片缓存文件数量: ", "Image cache file count: ") + count + u'\n' +
           pickText("图片缓存总大小: ", "Image cache total size: ") + size + mb + u'\n' +
           pickText("图片缓存过期数量: ", "Image cache expired count: ") + expired + u'\n' +
           pickText("图片缓存最大缓存大小: ", "Image cache size limit: ") + max + mb;
}

// Built without text; refresh() fills it and decides whether it shows.
QLabel* statsBox(const char* name, const char* tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 8px;").arg(QLatin1String(tint)));
    return label;
}

// The speech folders' statistics, read off the UI thread (the voice call's folders can hold
// thousands of files).
QCoro::Task<Json> speechStats() {
    QFuture<Json> counted = QtConcurrent::run(&SpeechService::getCacheStats);
    co_return co_await awaitFuture(counted);
}

// A clear that spares nothing: every deleted file is its count.
QCoro::Task<MediaCacheFolder::Cleared> countRemoved(std::function<QCoro::Task<int>()> clear) {
    // The function is taken by value, so it lives in this coroutine's frame until its task has
    // ended. A lambda coroutine with captures reads them from the lambda object and would lose
    // them if that went first.
    auto clearing = clear();
    co_return MediaCacheFolder::Cleared{co_await std::move(clearing), 0};
}

// Adapts a clear that answers a plain count to the result type runClear() expects: 12 deleted
// files become 12 removed and 0 kept.
std::function<QCoro::Task<MediaCacheFolder::Cleared>()> removedOnly(std::function<QCoro::Task<int>()> clear) {
    return [clear] { return countRemoved(clear); };
}

// "Cleared n …", and for the image cache how many pictures stayed because a chat uses them.
std::function<QString(const MediaCacheFolder::Cleared&)> doneText(QString zh, QString en, bool withKept = false) {
    // Everything is captured by value because the message is made long after the caller has
    // returned. With 3 removed and 2 kept the English text reads "Cleared 3 image cache files;
    // kept 2 that chats still use".
    return [zh, en, withKept](const MediaCacheFolder::Cleared& c) {
        QString text = (isChineseLocale() ? zh : en).arg(c.removed);
        if (withKept)
            text += pickText(QStringLiteral("，%1 个仍被聊天使用的图片已保留"),
                             QStringLiteral("; kept %1 that chats still use"))
                        .arg(c.kept);
        return text;
    };
}

}  // namespace

SpeechCacheSettingsPage::SpeechCacheSettingsPage(PreferenceValueStore& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences) {
    setObjectName(QStringLiteral("speechCacheSettingsPage"));
    // One shot, restarted by each change: the write happens 500 ms after the last one.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { fireAndForget(writeImageCacheSettings()); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageTitleBar(pickText("缓存设置", "Cache Settings"), "cacheSettingsBack", PaintedIcon::back,
                                       pickText("返回", "Back"), this));
    m_stack = new QStackedWidget(this);
    auto* busy = new QProgressBar(m_stack);
    // A range of 0 to 0 makes the bar show endless activity instead of a percentage.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    auto* busyBox = new QWidget(m_stack);
    auto* busyLayout = new QVBoxLayout(busyBox);
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    // Must be added before buildControls() adds the scroll area: refresh() picks the pages by
    // index, 0 for busy and 1 for the controls.
    m_stack->addWidget(busyBox);
    buildControls();
    column->addWidget(m_stack, 1);
    // Comes last because loadSettings() calls refresh() before its first wait, and refresh() uses
    // every widget built above.
    fireAndForget(loadSettings());
}

// Clearing the shared flag tells each coroutine still waiting that the page is gone; they hold
// their own pointer to it, so they can read it after this object has ended.
SpeechCacheSettingsPage::~SpeechCacheSettingsPage() {
    *m_alive = false;
    // A change still waiting for its pause is written now rather than dropped.
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        // Stored in bytes: 200 MB becomes 209,715,200. The cast comes first so that the product is
        // computed in 64 bits.
        ImageCacheService::setMaxCacheSize(m_preferences, qint64(m_imageMaxCacheSizeMB) * 1048576);
        ImageCacheService::setCacheExpiryDays(m_preferences, m_imageCacheExpiryDays);
    }
}

// Creates the controls with placeholder values and adds them to the stack as its second page.
// Captions, slider positions and statistics come from refresh(), so the texts given here are not
// what the person ends up seeing.
void SpeechCacheSettingsPage::buildControls() {
    auto* scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* c = new QVBoxLayout(body);
    c->setContentsMargins(16, 12, 16, 24);
    c->setSpacing(8);

    // Speech cache.
    c->addWidget(heading(pickText("语音缓存管理", "Speech Cache Management"), 18, body));
    c->addWidget(heading(pickText("缓存清理设置", "Cache Cleaning Settings"), 15, body));
    m_probabilityText = new QLabel(body);
    m_probabilityText->setObjectName(QStringLiteral("clearProbabilityText"));
    c->addWidget(m_probabilityText);
    // The bounds 0.0 and 0.5 are the ones loadSettings() clamps the stored probability to; change
    // them together.
    m_probabilitySlider = new EnhancedSlider(
        0.1, 0.0, 0.5, 10, QStringLiteral("10%"),
        [this](double v) {
            // The field is set first because both refresh() and saveSettings() read it rather than
            // the slider.
            m_clearProbability = v;
            refresh();
            fireAndForget(saveSettings());
        },
        0.05, 2, body);
    c->addWidget(m_probabilitySlider);
    c->addWidget(note(pickText("注意：语音缓存文件会在语音合成时自动清理",
                               "Note: Speech cache files will be automatically cleared with a certain probability "
                               "when speech synthesis is performed"),
                      body));
    m_daysText = new QLabel(body);
    m_daysText->setObjectName(QStringLiteral("clearDaysText"));
    c->addWidget(m_daysText);
    // The bounds 1 and 30 match the clamp in loadSettings().
    m_daysSlider = new EnhancedSlider(
        7, 1, 30, 29, QStringLiteral("7"),
        [this](double v) {
            // The slider reports a double. Rounding turns 6.9999 into 7, where a plain cast would
            // give 6.
            m_clearDays = int(std::lround(v));
            refresh();
            fireAndForget(saveSettings());
        },
        1, 0, body);
    c->addWidget(m_daysSlider);
    c->addWidget(note(pickText("注意：超过设定天数的缓存文件将在清理时被删除",
                               "Note: Cache files that exceed the set days will be deleted when cleaning"),
                      body));
    m_speechStats = statsBox("speechCacheStats", "rgba(171,71,188,0.12)", body);
    c->addWidget(m_speechStats);
    // Covers the whole speech cache at once; there is no button for expired files alone, as those
    // go during synthesis.
    m_clearSpeech = clearButton("clearSpeechCache", QString(), PaintedIcon::clearAll, body);
    connect(m_clearSpeech, &QPushButton::clicked, this, [this] { fireAndForget(clearSpeech()); });
    c->addWidget(m_clearSpeech, 0, Qt::AlignHCenter);
    auto* allNote = note(pickText("清理所有语音缓存文件，包括未过期的文件",
                                  "Clear all speech cache files, including unexpired files"),
                         body);
    allNote->setAlignment(Qt::AlignHCenter);
    c->addWidget(allNote);
    c->addWidget(divider(body));

    // Video cache.
    c->addWidget(heading(pickText("视频缓存管理", "Video Cache Management"), 18, body));
    m_videoStats = statsBox("videoCacheStats", "rgba(66,165,245,0.12)", body);
    c->addWidget(m_videoStats);
    auto* videoRow = new QHBoxLayout();
    // The two video buttons share m_isClearingVideo, so either one disables both while it works.
    m_clearVideoExpired =
        clearButton("clearExpiredVideo", QString(), PaintedIcon::refresh, body);
    m_clearVideoAll = clearButton("clearAllVideo", QString(), PaintedIcon::clearAll, body);
    videoRow->addWidget(m_clearVideoExpired);
    videoRow->addWidget(m_clearVideoAll);
    c->addLayout(videoRow);
    connect(m_clearVideoExpired, &QPushButton::clicked, this, [this] { fireAndForget(clearVideo(true)); });
    connect(m_clearVideoAll, &QPushButton::clicked, this, [this] { fireAndForget(clearVideo(false)); });
    c->addWidget(note(pickText("注意：视频缓存用于加速背景视频加载，过期时间为7天",
                               "Note: Video cache is used to accelerate background video loading, and the expiry "
                               "time is 7 days"),
                      body));
    c->addWidget(divider(body));

    // Image cache.
    c->addWidget(heading(pickText("图片缓存管理", "Image Cache Management"), 18, body));
    c->addWidget(heading(pickText("图片缓存配置", "Image Cache Configuration"), 15, body));
    m_imageSizeText = new QLabel(body);
    m_imageSizeText->setObjectName(QStringLiteral("imageMaxSizeText"));
    c->addWidget(m_imageSizeText);
    // The bounds 50 and 1000 match the clamp in loadSettings(); the field holds whole megabytes
    // and becomes bytes only when written.
    m_imageSizeSlider = new EnhancedSlider(
        200, 50, 1000, 19, QStringLiteral("200 MB"),
        [this](double v) {
            m_imageMaxCacheSizeMB = int(std::lround(v));
            refresh();
            // Goes through the timer, so a run of quick changes ends in one write and one "saved"
            // message.
            saveImageCacheSettings();
        },
        50, 0, body);
    c->addWidget(m_imageSizeSlider);
    c->addWidget(note(pickText("设置图片缓存的最大存储空间", "Set the maximum storage space for image cache"), body));
    m_imageExpiryText = new QLabel(body);
    m_imageExpiryText->setObjectName(QStringLiteral("imageExpiryText"));
    c->addWidget(m_imageExpiryText);
    m_imageExpirySlider = new EnhancedSlider(
        30, 1, kExpirySliderTop, 90, QStringLiteral("30"),
        [this](double v) {
            const int n = int(std::lround(v));
            // The slider's top position does not stand for a number of days but for "never
            // expire". refresh() does the reverse and puts kNeverExpire at the top.
            m_imageCacheExpiryDays = n == kExpirySliderTop ? int(ImageCacheService::kNeverExpire) : n;
            refresh();
            saveImageCacheSettings();
        },
        1, 0, body);
    c->addWidget(m_imageExpirySlider);
    c->addWidget(note(pickText("超过此时间的图片缓存将被视为过期，选择\"永不过期\"将保留所有缓存",
                               "Image cache older than this time will be considered expired. Selecting \"Never "
                               "expire\" will keep all cache"),
                      body));
    m_imageStats = statsBox("imageCacheStats", "rgba(102,187,106,0.12)", body);
    c->addWidget(m_imageStats);
    auto* imageRow = new QHBoxLayout();
    m_clearImageExpired = clearButton("clearExpiredImage", QString(), PaintedIcon::refresh, body);
    m_clearImageAll = clearButton("clearAllImage", QString(), PaintedIcon::clearAll, body);
    imageRow->addWidget(m_clearImageExpired);
    imageRow->addWidget(m_clearImageAll);
    c->addLayout(imageRow);
    connect(m_clearImageExpired, &QPushButton::clicked, this, [this] { fireAndForget(clearImage(true)); });
    connect(m_clearImageAll, &QPushButton::clicked, this, [this] { fireAndForget(clearImage(false)); });
    c->addStretch();
    // The scroll area takes ownership of the body and, being resizable, fits it to its own width.
    scroll->setWidget(body);
    // Becomes index 1, the page refresh() shows once loading is over.
    m_stack->addWidget(scroll);
}

// Used for both the label and the slider's own text, so the two cannot disagree.
QString SpeechCacheSettingsPage::expiryText() const {
    if (m_imageCacheExpiryDays == ImageCacheService::kNeverExpire) return pickText("永不过期", "Never expire");
    return QString::number(m_imageCacheExpiryDays) + pickText(" 天", " days");
}

// Copies the whole state to the widgets, whatever changed. It needs buildControls() to have run
// and must be called on a page that still exists, which is why the coroutines test their alive
// flag before it.
void SpeechCacheSettingsPage::refresh() {
    m_stack->setCurrentIndex(m_isLoading ? 0 : 1);
    // Rounded because the product can fall just below a whole number: 0.29 * 100 is
    // 28.999999999999996 and would be cut to 28.
    const QString percent = QString::number(std::lround(m_clearProbability * 100));
    m_probabilityText->setText(pickText("清理概率: ", "Clear probability: ") + percent + u'%');
    m_probabilitySlider->setValue(m_clearProbability, percent + u'%');
    const QString days = pickText("缓存过期时间: ", "Cache expiry time: ") + QString::number(m_clearDays) +
                         pickText(" 天", " days");
    m_daysText->setText(days);
    m_daysSlider->setValue(m_clearDays, days);
    m_imageSizeText->setText(pickText("最大缓存大小: ", "Max cache size: ") + QString::number(m_imageMaxCacheSizeMB) +
                             QStringLiteral(" MB"));
    m_imageSizeSlider->setValue(m_imageMaxCacheSizeMB, QString::number(m_imageMaxCacheSizeMB) + QStringLiteral(" MB"));
    m_imageExpiryText->setText(pickText("缓存过期时间: ", "Cache expiry time: ") + expiryText());
    m_imageExpirySlider->setValue(
        m_imageCacheExpiryDays == ImageCacheService::kNeverExpire ? kExpirySliderTop : m_imageCacheExpiryDays,
        expiryText());

    const QString clearing = pickText("清理中...", "Clearing...");
    // Each cache has its own flag, so clearing one leaves the buttons of the other two usable.
    m_clearSpeech->setEnabled(!m_isClearing);
    m_clearSpeech->setText(m_isClearing ? clearing : pickText("立即清理所有缓存", "Clear All Cache"));
    m_clearVideoExpired->setEnabled(!m_isClearingVideo);
    m_clearVideoAll->setEnabled(!m_isClearingVideo);
    m_clearVideoExpired->setText(m_isClearingVideo ? clearing : pickText("清理过期视频缓存", "Clear Expired"));
    m_clearVideoAll->setText(m_isClearingVideo ? clearing : pickText("清理全部视频缓存", "Clear All"));
    m_clearImageExpired->setEnabled(!m_isClearingImage);
    m_clearImageAll->setEnabled(!m_isClearingImage);
    m_clearImageExpired->setText(m_isClearingImage ? clearing : pickText("清理过期图片缓存", "Clear Expired"));
    m_clearImageAll->setText(m_isClearingImage ? clearing : pickText("清理全部图片缓存", "Clear All"));

    // The statistics go in as pointers, which avoids copying the Json values and gives the three
    // tuples the one type that the braced list needs.
    for (const auto& [box, stats, kind] : {std::tuple{m_speechStats, &m_speechCacheStats, CacheKind::speech},
                                           std::tuple{m_videoStats, &m_videoCacheStats, CacheKind::video},
                                           std::tuple{m_imageStats, &m_imageCacheStats, CacheKind::image}}) {
        box->setText(statsText(*stats, kind));
        // Hidden while empty, otherwise a bare coloured strip would show.
        box->setVisible(!box->text().isEmpty());
    }
}

// Reads everything into locals first and assigns the fields after the last read. An error on the
// way therefore leaves the fields as they were instead of mixing old and new values.
QCoro::Task<void> SpeechCacheSettingsPage::loadSettings() {
    const auto alive = m_alive;
    m_isLoading = true;
    // Shows the busy page, which also keeps the controls out of reach while their values are being
    // read.
    refresh();
    QString failure;
    try {
        // The world's preferences outlive the page; the page itself may close during the waits.
        PreferenceValueStore& preferences = m_preferences;
        const SpeechCacheExpiry speechExpiry = SpeechCacheExpiry::of(preferences);
        auto speechReading = speechStats();
        // The three statistics are read one after the other, each wait ending before the next read
        // starts.
        const Json speechCacheStats = co_await std::move(speechReading);
        auto videoReading = VideoCacheService::getCacheStats();
        const Json videoStats = co_await std::move(videoReading);
        auto imageReading = ImageCacheService::getCacheStats(preferences);
        const Json imageStats = co_await std::move(imageReading);
        // Has to come before the next lines, which reach m_preferences and the fields through the
        // page itself.
        if (!*alive) co_return;
        const qint64 maxBytes = ImageCacheService::getMaxCacheSize(m_preferences);
        const qint64 expiry = ImageCacheService::getCacheExpiryDays(m_preferences);
        // Shown within the controls' ranges; nothing is written back until a control moves.
        m_clearProbability = std::clamp(speechExpiry.probability, 0.0, 0.5);
        // Out-of-range values are pulled to the nearest bound: 90 stored days show as 30, and 0 as
        // 1.
        m_clearDays = std::clamp(speechExpiry.days, 1, 30);
        m_speechCacheStats = speechCacheStats;
        m_videoCacheStats = videoStats;
        m_imageCacheStats = imageStats;
        // The reverse of the byte conversion on writing: 209,715,200 bytes give 200. A stored 2
        // GiB comes to 2048 and is shown as 1000.
        m_imageMaxCacheSizeMB = std::clamp(int(std::lround(double(maxBytes) / 1024.0 / 1024.0)), 50, 1000);
        // kNeverExpire is tested before the clamp so that it reaches expiryText() unchanged and is
        // not taken for a number of days.
        m_imageCacheExpiryDays =
            expiry == ImageCacheService::kNeverExpire ? int(expiry) : int(std::clamp<qint64>(expiry, 1, kExpirySliderTop));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Tested again for the error path, where a wait may have thrown after the page was closed.
    if (!*alive) co_return;
    // A null string means no failure; an error whose text is merely empty still counts. The toast
    // is left out when the page is not on view.
    if (!failure.isNull() && isVisible()) ToastUtils::showError(pickText("加载设置失败: ", "Loading the settings failed: ") + failure);
    // Also reached after a failure, so the person gets the controls with the previous values
    // rather than an endless busy bar.
    m_isLoading = false;
    refresh();
}

// Has no waits, so it needs no alive flag. Both values are written together: moving one slider
// also stores the other as it is shown.
QCoro::Task<void> SpeechCacheSettingsPage::saveSettings() {
    try {
        SpeechCacheExpiry{m_clearDays, m_clearProbability}.saveTo(m_preferences);
        if (isVisible()) ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
    } catch (const std::exception& e) {
        if (isVisible()) ToastUtils::showError(pickText("保存设置失败: ", "Saving the settings failed: ") + errorText(e));
    }
    co_return;
}

// start() on a running timer begins the pause anew. Changes at 0, 200 and 400 ms give a single
// write at about 900 ms; if the page closes before that, the destructor writes instead.
void SpeechCacheSettingsPage::saveImageCacheSettings() { m_saveTimer.start(); }

QCoro::Task<void> SpeechCacheSettingsPage::writeImageCacheSettings() {
    const auto alive = m_alive;
    QString failure;
    try {
        // Reads the fields when the timer fires, so the latest values of both sliders are stored,
        // whichever of them moved.
        ImageCacheService::setMaxCacheSize(m_preferences, qint64(m_imageMaxCacheSizeMB) * 1048576);
        ImageCacheService::setCacheExpiryDays(m_preferences, m_imageCacheExpiryDays);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!*alive || !isVisible()) co_return;
    if (failure.isNull())
        ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
    else
        ToastUtils::showError(pickText("保存设置失败: ", "Saving the settings failed: ") + failure);
}

// Runs one clear from question to message. The job is taken by value because the callers return at
// once while its functions and texts are needed after the waits. Its flag and statsField point
// into the page, so they may be used after a wait only once the alive flag has been tested.
QCoro::Task<void> SpeechCacheSettingsPage::runClear(ClearJob job) {
    // A clear already running for this cache makes a second request end silently.
    if (*job.flag) co_return;
    const auto alive = m_alive;
    // The question is modal: nothing else on the page is pressed while it is up.
    if (!job.question.isEmpty()) {
        // The answer is the index of the choice: 0 is Cancel and 1 is Clear.
        auto asking = ChoiceDialog::ask(AppNavigator::of(this), pickText("确认清理", "Confirm Clear"), job.question,
                                        {{pickText("取消", "Cancel")}, {pickText("清理", "Clear"), true}});
        const int answer = co_await std::move(asking);
        // Anything but 1 leaves the cache alone. The alive flag is tested first because job.flag
        // would dangle if the page had closed behind the question.
        if (!*alive || answer != 1 || *job.flag) co_return;
    }
    *job.flag = true;
    // Disables this cache's buttons and shows "Clearing..." before the first file is touched.
    refresh();
    QString failure;
    MediaCacheFolder::Cleared cleared;
    // Stays without a value when the job has no statistics function, so that the old figures are
    // not overwritten with empty ones.
    std::optional<Json> stats;
    try {
        auto clearing = job.clear();
        cleared = co_await std::move(clearing);
        if (job.stats) {
            // Read after the clear has finished, so the box shows what is left.
            auto reading = job.stats();
            stats = co_await std::move(reading);
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // The files are cleared even if the page closes meanwhile; only the message and the update of
    // the page are dropped.
    if (!*alive) co_return;
    if (failure.isNull()) {
        // Only the field is set here; the refresh() at the end brings it to the box.
        if (stats && job.statsField) *job.statsField = *stats;
        if (isVisible()) ToastUtils::showInfo(job.done(cleared));
    } else if (isVisible()) {
        ToastUtils::showError(job.failurePrefix + failure);
    }
    *job.flag = false;
    // Reached after success and failure alike, with the flag already lowered, so the buttons come
    // back in both cases.
    refresh();
}

QCoro::Task<void> SpeechCacheSettingsPage::clearSpeech() {
    // The removal is blocking file work, so it runs on a worker thread. The lambda captures
    // nothing, so its coroutine does not depend on the lambda object after the call.
    const auto clear = []() -> QCoro::Task<int> {
        QFuture<int> removal = QtConcurrent::run(&SpeechService::clearAllCacheFiles);
        co_return co_await awaitFuture(removal);
    };
    // The braces follow the order of the job's fields: flag, question, clear, statistics,
    // statistics field, message, failure text. The empty question means the clear starts without
    // asking.
    return runClear({&m_isClearing, {}, removedOnly(clear), &speechStats, &m_speechCacheStats,
                     doneText(QStringLiteral("已清理语音缓存文件: %1 个"), QStringLiteral("Cleared %1 speech cache files")),
                     pickText("清理语音缓存失败: ", "Failed to clear speech cache files: ")});
}

// Both variants use the same flag and statistics field and differ in the service call and the
// texts. Neither asks first.
QCoro::Task<void> SpeechCacheSettingsPage::clearVideo(bool expiredOnly) {
    if (expiredOnly)
        return runClear({&m_isClearingVideo, {}, removedOnly(&VideoCacheService::clearExpiredCache),
                         &VideoCacheService::getCacheStats, &m_videoCacheStats,
                         doneText(QStringLiteral("已清理过期视频缓存文件: %1 个"),
                                  QStringLiteral("Cleared %1 expired video cache files")),
                         pickText("清理过期视频缓存失败: ", "Failed to clear expired video cache files: ")});
    return runClear({&m_isClearingVideo, {}, removedOnly(&VideoCacheService::clearAllCache),
                     &VideoCacheService::getCacheStats, &m_videoCacheStats,
                     doneText(QStringLiteral("已清理视频缓存文件: %1 个"), QStringLiteral("Cleared %1 video cache files")),
                     pickText("清理视频缓存失败: ", "Failed to clear video cache files: ")});
}

// Unlike the other two, this clear asks first and already answers both removed and kept, so
// removedOnly() is not needed. The lambdas capture the address of the preferences and not the
// page, so a clear that is still running does not touch a closed page.
QCoro::Task<void> SpeechCacheSettingsPage::clearImage(bool expiredOnly) {
    // The cache holds the only copy of a chat's attached pictures: the clear says so before it
    // runs and spares what the chats still show.
    if (expiredOnly)
        return runClear({&m_isClearingImage,
                         pickText("清理过期的图片缓存？聊天记录中仍在使用的图片会被保留。",
                                  "Clear the expired image cache? Pictures that chats still use are kept."),
                         [preferences = &m_preferences] { return ImageCacheService::clearExpiredCache(*preferences); },
                         [preferences = &m_preferences] { return ImageCacheService::getCacheStats(*preferences); },
                         &m_imageCacheStats,
                         doneText(QStringLiteral("已清理过期图片缓存文件: %1 个"),
                                  QStringLiteral("Cleared %1 expired image cache files"), true),
                         pickText("清理过期图片缓存失败: ", "Failed to clear expired image cache files: ")});
    // Clearing everything takes no preferences, so the service function is passed as it is; the
    // statistics still need them.
    return runClear(
        {&m_isClearingImage,
         pickText("清理全部图片缓存？聊天记录中仍在使用的图片会被保留。",
                  "Clear all image cache? Pictures that chats still use are kept."),
         &ImageCacheService::clearAllCache,
         [preferences = &m_preferences] { return ImageCacheService::getCacheStats(*preferences); }, &m_imageCacheStats,
         doneText(QStringLiteral("已清理图片缓存文件: %1 个"), QStringLiteral("Cleared %1 image cache files"), true),
         pickText("清理图片缓存失败: ", "Failed to clear image cache files: ")});
}

}  // namespace vorel
