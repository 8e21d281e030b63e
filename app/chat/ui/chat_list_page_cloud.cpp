// The chat list's maintenance flows: recovering chats kept in old per-chat files and importing
// conversations from the cloud.
#include "chat/ui/chat_list_page.h"

#include "chat/ui/chat_list_model.h"
#include "chat/ui/cloud_import_dialog.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "settings/cloud_sync_service.h"
#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

namespace {}  // namespace

// Answers whether old per-chat files are still on disk, looking at direct entries of the "chats"
// folder only. The match is a case-sensitive ending, so chats/a.json counts while chats/a.JSON and
// chats/old/a.json do not. A missing folder gives false. A failure is logged and also gives false,
// so callers cannot tell it from "nothing found".
QCoro::Task<bool> ChatListPage::checkOldChatFilesExist() {
    try {
        auto* paths = plugin<PathProvider>();
        if (!paths) throw std::runtime_error("documents folder unavailable");
        const QString folder = paths->documentsPath() + QStringLiteral("/chats");
        // The scan runs on a pool thread to keep disk access off the UI thread. It captures the
        // folder by value and not the page, so it reads no widget state from that thread.
        auto look = QtConcurrent::run([folder] {
            const QDir dir(folder);
            if (!dir.exists()) return false;
            // Directories and hidden entries are listed too, so the test is on the name alone;
            // file contents are never opened here.
            for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                if (info.filePath().endsWith(QLatin1String(".json"))) return true;
            return false;
        });
        co_return co_await awaitFuture(std::move(look));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("检查旧版聊天文件失败: ") + errorText(e));
    }
    co_return false;
}

// Runs the store's recovery behind a waiting dialog and reports the count it returns. After the
// wait the code uses only the dialog guard, the count and toasts, none of the page's members.
QCoro::Task<void> ChatListPage::recoverOldChats() {
    QPointer<ChatListPage> self(this);
    // WA_DeleteOnClose destroys the dialog as soon as it is closed, possibly while recovery still
    // runs, hence the guarded pointer and the test before each close().
    QPointer<WaitingDialog> waiting = new WaitingDialog(window());
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    waiting->open();
    try {
        auto load = m_wiring.services.stores->chats().loadChatMetaAndMessagesFromFiles();
        const int count = co_await std::move(load);
        if (waiting) waiting->close();
        if (count < 1) {
            ToastUtils::showWarning(pickText("未找到可恢复的聊天记录", "No recoverable chat records found"));
            co_return;
        }
        ToastUtils::showInfo(pickText(QStringLiteral("已成功恢复 %1 个聊天记录"),
                                      QStringLiteral("Successfully recovered %1 chat records"))
                                 .arg(count));
    } catch (const std::exception& e) {
        // The failure path has to close the dialog as well, or it would stay open over the window.
        if (waiting) waiting->close();
        ToastUtils::showError(pickText("恢复聊天数据失败: ", "Recover chat data failed: ") + errorText(e));
    }
}

// A long press offers recovery when old files exist and otherwise opens the ordinary search. The
// page can go away during either wait, so self is tested before its members are used again.
QCoro::Task<void> ChatListPage::onSearchLongPress() {
    QPointer<ChatListPage> self(this);
    try {
        auto checking = checkOldChatFilesExist();
        const bool exist = co_await std::move(checking);
        if (!self) co_return;
        if (!exist) {
            openSearch();
            co_return;
        }
        auto ask = ChoiceDialog::ask(
            AppNavigator::of(this), pickText("从旧版存储恢复聊天数据", "Recover old chats"),
            pickText("检测到旧版聊天文件，是否立即恢复？", "Old chat files detected. Do you want to recover now?"),
            {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
        const int answer = co_await std::move(ask);
        // The answer is the index of the button in the list above: 0 is Cancel, 1 is Confirm.
        // Reordering the buttons means changing this number.
        if (self && answer == 1) co_await recoverOldChats();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("搜索长按处理失败: ") + errorText(e));
    }
}

// Connects to the cloud, lists its chats, lets the user tick some and passes the ticked ids on
// with the entries built here. Leaving the dialog without accepting, or with nothing ticked, ends
// the flow silently.
QCoro::Task<void> ChatListPage::openCloudImportDialog() {
    QPointer<ChatListPage> self(this);
    try {
        // The service is owned by this coroutine, so it stays alive across both the init and the
        // listing wait.
        auto cloud = std::make_unique<CloudSyncService>(&m_wiring.services.stores->preferences());
        auto init = cloud->init();
        co_await std::move(init);
        if (!cloud->isReady()) {
            ToastUtils::showError(
                pickText("连接失败: Cloud sync not configured", "Connection failed: Cloud sync not configured"));
            co_return;
        }
        auto list = cloud->listChats();
        const QList<Json> chats = co_await std::move(list);
        if (!self) co_return;
        if (chats.isEmpty()) {
            ToastUtils::showInfo(pickText("云端没有已备份的对话信息", "No chats in the cloud yet"));
            co_return;
        }
        // Existence is judged on the whole list, not the filtered one.
        Json entries = Json::array();
        for (const Json& chat : chats) {
            Json entry = Json::object();
            const QString id = jsonText(chat, "id");
            entry["id"] = toStd(id);
            entry["title"] = toStd(jsonText(chat, "title", QStringLiteral("New Chat")));
            entry["exists"] = m_model->contains(id);
            // A chat without a record gets null here; it can still be listed and ticked, and the
            // import then counts it as skipped.
            entry["record"] = chat.value("record", Json());
            entries.push_back(std::move(entry));
        }
        AppNavigator* nav = AppNavigator::of(this);
        if (!nav) co_return;
        QPointer<CloudImportDialog> dialog = new CloudImportDialog(entries, window());
        auto shown = nav->showDialog(dialog.data());
        const int result = co_await std::move(shown);
        if (!dialog) co_return;
        // The selection is copied before the dialog is scheduled for deletion, and that happens
        // before the page is tested, so the dialog is released even when the page is gone.
        const QSet<QString> selection = dialog->selection();
        dialog->deleteLater();
        if (!self || result != QDialog::Accepted || selection.isEmpty()) co_return;
        co_await importSelectedCloudChats(std::move(entries), selection);
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("导入失败: ", "Import failed: ") + errorText(e));
    }
}

// Stores the ticked entries one after another. A single overwrite question covers the whole
// selection, and declining it stores nothing, not even the chats that are new here. An exception
// ends the loop with an error toast, while records already stored stay stored.
QCoro::Task<void> ChatListPage::importSelectedCloudChats(Json entries, QSet<QString> selected) {
    QPointer<ChatListPage> self(this);
    try {
        Json chosen = Json::array();
        bool anyExists = false;
        for (const Json& e : entries) {
            if (!selected.contains(jsonText(e, "id"))) continue;
            anyExists = anyExists || e.value("exists", false) == true;
            chosen.push_back(e);
        }
        if (anyExists) {
            auto ask = ChoiceDialog::ask(AppNavigator::of(this),
                                         pickText("是否要覆盖现有配置？", "Overwrite existing config"), QString(),
                                         {{pickText("取消", "Cancel")}, {pickText("覆盖", "Overwrite"), true}});
            const int answer = co_await std::move(ask);
            if (answer != 1) co_return;
        }
        int imported = 0;
        int skipped = 0;
        for (const Json& e : chosen) {
            const Json& cloudRecord = e["record"];
            if (!cloudRecord.is_object()) {
                ++skipped;
                continue;
            }
            // The record is stored under the id the list showed (and whose local twin the user was
            // asked about), whatever id the sealed record names; the cloud copy carries no messages.
            Json record = cloudRecord;
            record["id"] = e["id"];
            record.erase("messages");
            // Chats that were in the list when the entries were built go through the config
            // update; the others are saved as new records.
            if (e.value("exists", false) == true) {
                auto update = m_wiring.services.stores->chats().updateChatConfig(std::move(record));
                co_await std::move(update);
            } else {
                auto save = m_wiring.services.stores->chats().saveChatRecord(std::move(record));
                co_await std::move(save);
            }
            ++imported;
        }
        // With three ticked chats of which one has no record, imported is 2 and skipped is 1, so
        // the longer message with both numbers appears.
        if (skipped == 0)
            ToastUtils::showInfo(pickText("成功", "Success"));
        else
            ToastUtils::showInfo(pickText(QStringLiteral("成功导入 %1 个对话，跳过 %2 个（云端没有对话记录）"),
                                          QStringLiteral("Imported %1 chats, skipped %2 (no chat record in the cloud)"))
                                     .arg(imported)
                                     .arg(skipped));
    } catch (const std::exception& e) {
        ToastUtils::showError(pickText("导入失败: ", "Import failed: ") + errorText(e));
    }
}

}  // namespace vorel
