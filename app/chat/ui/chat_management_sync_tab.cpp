// The Sync tab: whether the chat syncs with the cloud (applied at once), the four manual actions,
// the log of what the last of them sent or received, and automatic sync.
#include "chat/chat_cloud_sync.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/toggle_switch.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorel::chat_management {

namespace {

// The values index m_buttons and m_icons, and ActionCount sizes both arrays, so it must stay last.
// sync() walks every slot without a null test, so a new action also needs its button made in the
// SyncTab constructor.
enum Action { FullUpload, IncrementalUpload, FullDownload, IncrementalDownload, ActionCount };

// The log of the last sync requests over the whole window; the close action empties it.
class SyncLogPage final : public QWidget {
public:
    // Only a reference to the sync object is kept, so that object must outlive this page.
    SyncLogPage(ChatCloudSync& sync, QWidget* parent = nullptr) : QWidget(parent), m_sync(sync) {
        setObjectName(QStringLiteral("appPage"));
        setAttribute(Qt::WA_StyledBackground, true);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new PageTitleBar(pickText("云同步日志", "Cloud Sync Log"), "chatSyncLogBack", PaintedIcon::back,
                                     pickText("返回", "Back"), this);
        QToolButton* clear = bar->addIconButton("chatSyncLogClear", PaintedIcon::close, pickText("清空", "Clear"));
        column->addWidget(bar);
        m_text = new QPlainTextEdit(this);
        m_text->setObjectName(QStringLiteral("chatSyncLogText"));
        m_text->setReadOnly(true);
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(13);
        m_text->setFont(mono);
        auto* margin = new QVBoxLayout();
        margin->setContentsMargins(16, 16, 16, 16);
        margin->addWidget(m_text);
        column->addLayout(margin, 1);
        connect(clear, &QToolButton::clicked, this, [this] {
            // The text box holds a copy of the log and does not follow it, so emptying the log
            // needs a refresh() to reach the screen.
            m_sync.clearLog();
            refresh();
        });
        refresh();
    }
    // The hint stands in only when logText() holds no value at all. The text is a snapshot: it is
    // read when the page is made and after a clear.
    void refresh() {
        m_text->setPlainText(m_sync.logText().value_or(
            pickText("没有可用的日志，请进行一次同步后再查看", "No sync log available, please sync first")));
    }

private:
    ChatCloudSync& m_sync;
    QPlainTextEdit* m_text;
};

// The full upload's progress; it cannot be dismissed, the upload closes it.
class UploadProgressDialog final : public QDialog {
public:
    explicit UploadProgressDialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("chatFullSyncDialog"));
        auto* column = new QVBoxLayout(this);
        column->addWidget(heading(pickText("全量同步", "Full sync"), this, true, 16));
        m_line = new QLabel(this);
        m_line->setObjectName(QStringLiteral("chatFullSyncLine"));
        column->addWidget(m_line);
        m_bar = new QProgressBar(this);
        // The bar counts in thousandths, so its range stays fixed while the total becomes known or
        // changes.
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        column->addWidget(m_bar);
        setMinimumWidth(300);
        show(0, 0);
    }
    // Taking two numbers, this hides QWidget::show() for calls made through this type, which is
    // why the dialog is put on screen by open() or the navigator. The 1000.0 keeps the division in
    // floating point: 3 of 8 gives 375, and 1 of 3 is cut to 333. A total below 1 gives 0 instead
    // of a division by zero.
    void show(int synced, int total) {
        m_line->setText(pickText(QStringLiteral("正在同步消息... %1/%2"), QStringLiteral("Syncing messages... %1/%2"))
                            .arg(synced)
                            .arg(total));
        m_bar->setValue(total < 1 ? 0 : int(1000.0 * synced / total));
    }
    // The flag is set before accept(), so a reject() that arrives while the dialog closes is let
    // through.
    void finish() {
        m_done = true;
        accept();
    }
    // Escape and the window's close button both end up here. Dropping the call until finish() has
    // run keeps the dialog open during the upload.
    void reject() override {
        if (m_done) QDialog::reject();
    }

private:
    QLabel* m_line;
    QProgressBar* m_bar;
    bool m_done = false;
};

// Tries the form with milliseconds, then the plain one, and hands back text that fits neither as
// it is, so an empty string stays empty. A time that carries an offset is moved to local time:
// 2024-05-01T08:00:00.000Z reads 2024-05-01 10:00:00 where the clock is two hours ahead of UTC.
// One without an offset is taken as local already.
QString shownTime(const QString& stored) {
    QDateTime time = QDateTime::fromString(stored, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(stored, Qt::ISODate);
    if (!time.isValid()) return stored;
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Settings live in the model and only the state of the running action lives here. Clicks write to
// the model or start run(), and sync() redraws the widgets from both. At most one action runs at a
// time, guarded by m_running.
class SyncTab final : public QWidget {
public:
    explicit SyncTab(ChatManagementPage& page) : QWidget(&page), m_page(page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatSyncTab"));
        const TabColumn tab = makeTabColumn(this, "chatSyncScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();
        m_enabled =
            addSwitchRow(column, pickText("同步聊天记录到云端", "Sync this chat to the cloud"),
                         pickText("开启后可执行同步操作", "Turn on to sync this chat"), "chatCloudSyncSwitch");
        connect(m_enabled.toggle, &ToggleSwitch::clicked, this, [this](bool on) { toggleCloudSync(on); });
        // Everything except the first switch sits in this box, so sync() can hide it in one step
        // while cloud sync is off. It must exist before actionButton() is called, since the
        // buttons take it as their parent.
        m_box = new QWidget(body);
        auto* box = new QVBoxLayout(m_box);
        box->setContentsMargins(0, 0, 0, 0);
        m_lastSync = note(QString(), m_box, "chatLastSyncTime");
        box->addWidget(m_lastSync);
        auto* grid = new QGridLayout();
        grid->addWidget(heading(pickText("上传到云端", "Upload to cloud"), m_box), 0, 0, 1, 2);
        grid->addWidget(
            actionButton(FullUpload, PaintedIcon::cloud, pickText("全量上行", "Full upload"), "chatFullUpload"), 1, 0);
        grid->addWidget(actionButton(IncrementalUpload, PaintedIcon::fileUpload,
                                     pickText("增量上行", "Incremental upload"), "chatIncrementalUpload"),
                        1, 1);
        grid->addWidget(heading(pickText("从云端下载", "Download from cloud"), m_box), 2, 0, 1, 2);
        grid->addWidget(
            actionButton(FullDownload, PaintedIcon::cloud, pickText("全量下行", "Full download"), "chatFullDownload"),
            3, 0);
        grid->addWidget(actionButton(IncrementalDownload, PaintedIcon::fileDownload,
                                     pickText("增量下行", "Incremental download"), "chatIncrementalDownload"),
                        3, 1);
        box->addLayout(grid);
        auto* log =
            new QPushButton(paintedIcon(PaintedIcon::description), pickText("云同步日志", "Cloud Sync Log"), m_box);
        log->setObjectName(QStringLiteral("chatSyncLog"));
        box->addWidget(log);
        connect(log, &QPushButton::clicked, this, [this] { openLog(); });
        // Being inside the box, this switch disappears with cloud sync off, but its stored value
        // is left alone and shows again when the box returns.
        m_auto = addSwitchRow(box, pickText("自动同步", "Auto sync"),
                              pickText("收到消息后自动上行，进入聊天页面时自动下行",
                                       "Uploads new messages as they arrive, and downloads when the chat opens"),
                              "chatAutoSyncSwitch");
        connect(m_auto.toggle, &ToggleSwitch::clicked, this, [this](bool on) {
            m_model.applyNow("auto_sync_enabled", on);
            ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
        });
        column->addWidget(m_box);
        column->addStretch();
        connect(&m_model, &ChatManagementModel::changed, this, [this] { sync(); });
        // The first fill comes last because sync() uses the switches, the time label and all four
        // buttons without null tests.
        sync();
    }

private:
    // Makes the button and also enters it and its icon under the action's index, where sync()
    // finds them. The click handler cannot wait for a coroutine, so run() is started and left to
    // finish by itself.
    QPushButton* actionButton(Action action, PaintedIcon icon, const QString& label, const char* name) {
        auto* button = new QPushButton(paintedIcon(icon), label, m_box);
        button->setObjectName(QLatin1String(name));
        m_icons[action] = icon;
        m_buttons[action] = button;
        connect(button, &QPushButton::clicked, this, [this, action] { fireAndForget(run(action)); });
        return button;
    }

    // Redraws everything from the model and the running state, so it can be called at any time
    // after construction. It runs on each change of the model and at both ends of run().
    void sync() {
        const bool on = m_model.flag("sync_to_cloud_enabled");
        m_enabled.toggle->setChecked(on);
        m_box->setVisible(on);
        const QString last = m_model.text("last_sync_time");
        m_lastSync->setVisible(!last.isEmpty());
        m_lastSync->setText(pickText("最后同步时间", "Last sync time") + QStringLiteral(": ") + shownTime(last));
        m_auto.toggle->setChecked(m_model.flag("auto_sync_enabled"));
        for (int i = 0; i < ActionCount; ++i) {
            // All four buttons are locked while any one action runs, not just the one that was
            // pressed.
            m_buttons[i]->setEnabled(!m_running);
            // The running action shows that it runs in place of its icon.
            m_buttons[i]->setIcon(m_running && m_current == i
                                      ? paintedIcon(PaintedIcon::restore, AppTheme::scheme().primary)
                                      : paintedIcon(m_icons[i]));
        }
    }

    void toggleCloudSync(bool on) {
        // Only turning the switch on depends on the app-wide cloud setting; turning it off is let
        // through in either case.
        if (on && !m_page.stores().preferences().getCloudChatSyncEnabled()) {
            ToastUtils::showWarning(pickText("请先到设置→云服务中开启同步开关",
                                             "Please enable cloud sync first in Settings -> Cloud Service"));
            // The click has already moved the switch, and as the model is not touched here no
            // change signal would move it back.
            m_enabled.toggle->setChecked(false);
            return;
        }
        m_model.applyNow("sync_to_cloud_enabled", on);
        ToastUtils::showInfo(pickText("设置已保存", "Settings saved"));
        logLine(QStringLiteral("SyncMeta - toggle chat sync: ") +
                (on ? QStringLiteral("true") : QStringLiteral("false")));
    }

    // The tab can be destroyed during a co_await. What is needed afterwards is therefore kept in
    // locals of the coroutine, and members are used again only once self has been tested.
    QCoro::Task<void> run(Action action) {
        // The flag is tested here and set below with no co_await in between, so two clicks cannot
        // both get through, even if a button were pressed before it is disabled.
        if (m_running) {
            ToastUtils::showWarning(pickText("同步正在进行中，请稍候", "Syncing in progress, please wait"));
            co_return;
        }
        // This leaves before m_running is set; a return after that point would have to clear it,
        // or the buttons would stay locked.
        if (!m_page.hooks().messages) co_return;
        QPointer<SyncTab> self(this);
        m_running = true;
        m_current = action;
        sync();
        // The coroutine shares ownership of the sync object, which keeps it alive until the action
        // ends even if the page and this tab are gone by then.
        const std::shared_ptr<ChatCloudSync> held = m_page.cloudSyncHandle();
        ChatCloudSync& cloud = *held;
        const QString chatId = m_model.chatId();
        ChatCloudSync::Result result;
        QPointer<UploadProgressDialog> dialog;
        if (action == FullUpload) {
            // The tab is the dialog's parent, so destroying the tab can destroy the dialog too.
            // The QPointer then turns null, and both the progress callback and the closing step
            // below test it.
            dialog = new UploadProgressDialog(this);
            AppNavigator* nav = AppNavigator::of(this);
            // The dialog is shown without waiting for it to close, because the upload that leads
            // to finish() only starts below. Without a navigator, open() likewise returns at once,
            // where exec() would block.
            if (nav)
                fireAndForget(nav->showDialog(dialog));
            else
                dialog->open();
            // The last callback answers true only while the tab exists, its page is open and the
            // run is marked as going. Testing self comes first, since the other two read through
            // it.
            auto uploading = cloud.fullUpload(
                m_model.record(),
                [dialog](int synced, int total) {
                    if (dialog) dialog->show(synced, total);
                },
                [self] { return self && !self->m_page.isClosed() && self->m_running; });
            result = co_await std::move(uploading);
        } else if (action == IncrementalUpload) {
            auto uploading = cloud.incrementalUpload(chatId);
            result = co_await std::move(uploading);
        } else if (action == FullDownload) {
            auto downloading = cloud.fullDownload(chatId);
            result = co_await std::move(downloading);
        } else {
            auto downloading = cloud.incrementalDownload(chatId);
            result = co_await std::move(downloading);
        }
        // finish() lifts the block on closing, and deleteLater() frees the dialog now instead of
        // leaving it until its parent goes.
        if (dialog) {
            dialog->finish();
            dialog->deleteLater();
        }
        // The outcome is reported before self is tested, as the toast needs nothing from the tab.
        // A user who has left the page still learns how the sync ended.
        if (result.level == ChatCloudSync::Result::Level::Error)
            ToastUtils::showError(result.text);
        else if (result.level == ChatCloudSync::Result::Level::Warning)
            ToastUtils::showWarning(result.text);
        else
            ToastUtils::showInfo(result.text);
        if (!self) co_return;
        // Cleared before the model is written and before sync(), so that any redraw from here on
        // finds the buttons free.
        m_running = false;
        // The time is taken at the end of the action, and only for a result that asks for a stamp;
        // otherwise the earlier time stays. shownTime() turns the stored text into local time.
        if (result.stamp) m_model.setValue("last_sync_time", toStd(RecordClock::nowIso()));
        sync();
    }

    void openLog() {
        AppNavigator* nav = AppNavigator::of(this);
        if (nav && m_page.hooks().messages) nav->push(new SyncLogPage(m_page.cloudSync()));
    }

    ChatManagementPage& m_page;
    ChatManagementModel& m_model;
    SwitchRow m_enabled, m_auto;
    QWidget* m_box = nullptr;
    QLabel* m_lastSync = nullptr;
    QPushButton* m_buttons[ActionCount] = {};
    PaintedIcon m_icons[ActionCount] = {};
    bool m_running = false;
    // Means something only while m_running is true; afterwards it keeps the number of the last
    // action.
    int m_current = -1;
};

}  // namespace

// The tab takes the page as its Qt parent, so the page deletes it and the caller must not.
QWidget* makeSyncTab(ChatManagementPage& page) { return new SyncTab(page); }

}  // namespace vorel::chat_management
