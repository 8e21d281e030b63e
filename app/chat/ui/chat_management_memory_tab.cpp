// The Memory tab: long-term memory (extraction, limits, the knowledge book memories go to, the
// notebook update, the way to the memories) and the persistent memory index with its rebuild and
// clear actions, which act at once.
#include "chat/chat_memory_index.h"
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "chat/ui/chat_routes.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "platform/log.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>
#include <cmath>

namespace vorel::chat_management {

namespace {

// The rebuild's progress; neither a tap outside nor Escape closes it, only the end of the rebuild.
class RebuildDialog final : public QDialog {
public:
    explicit RebuildDialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("chatRebuildDialog"));
        setWindowTitle(pickText("重建索引", "Rebuild index"));
        auto* column = new QVBoxLayout(this);
        column->addWidget(heading(pickText("重建索引", "Rebuild index"), this, true, 16));
        auto* busy = new QProgressBar(this);
        // An equal minimum and maximum of 0 put a QProgressBar into its busy state. The rebuild
        // reports lines of text and no fraction, so there is no percentage to show.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedHeight(6);
        column->addWidget(busy);
        m_line = plainLabel({}, this);
        m_line->setObjectName(QStringLiteral("chatRebuildLine"));
        m_line->setWordWrap(true);
        column->addWidget(m_line);
        setMinimumWidth(300);
    }
    void setLine(const QString& text) { m_line->setText(text); }
    [[nodiscard]] QString line() const { return m_line->text(); }
    // The one way to close the dialog. The flag has to be set before accept, because closing can
    // send a close event, depending on the Qt version, and closeEvent turns that away while the
    // flag is false.
    void finish() {
        m_done = true;
        accept();
    }
    // QDialog routes its ways of cancelling through reject, so ignoring the call here blocks them
    // until finish has run.
    void reject() override {
        if (m_done) QDialog::reject();
    }

protected:
    // An ignored close event leaves the window open. Once the work is done the event keeps its
    // default state, accepted, and the window may close.
    void closeEvent(QCloseEvent* event) override {
        if (!m_done) event->ignore();
    }
    // Escape is swallowed before QDialog can turn it into a reject; other keys keep their usual
    // effect.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) return;
        QDialog::keyPressEvent(event);
    }

private:
    QLabel* m_line;
    bool m_done = false;
};

// Settings travel as a loop: a control writes to the model, and changed runs sync, which refreshes
// the controls. The list of books and the size of the index are not part of the model. Coroutines
// fetch them, keep them in the combo box and in m_count, and call sync themselves when they
// finish.
class MemoryTab final : public QWidget {
public:
    explicit MemoryTab(ChatManagementPage& page) : QWidget(&page), m_page(page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatMemoryTab"));
        const TabColumn tab = makeTabColumn(this, "chatMemoryScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();

        m_longTerm = addSwitchRow(column, pickText("开启长期记忆", "Enable long-term memory"),
                                  pickText("开启后AI将记住之前的对话内容",
                                           "After enabling, AI will remember the previous conversation content"),
                                  "chatLongTermMemorySwitch");
        bindSwitch(m_longTerm, "long_term_memory_enabled");
        // Holds what depends on long-term memory, so that sync can show or hide it all with one
        // call. The values of hidden controls stay in the model.
        m_longTermBox = new QWidget(body);
        auto* lt = new QVBoxLayout(m_longTermBox);
        // The box sits inside the tab's column; without margins of its own its rows line up with
        // those outside it.
        lt->setContentsMargins(0, 0, 0, 0);
        bindSwitch(addSwitchRow(lt, pickText("自动提取记忆", "Auto extract memory"),
                                pickText("开启后每次对话后自动提取记忆，关闭后只加载已有记忆",
                                         "After enabling, AI will automatically extract memory after each "
                                         "conversation, and only load existing memory after disabling"),
                                "chatAutoExtractSwitch"),
                   "auto_extract_memory");
        bindSwitch(addSwitchRow(lt, pickText("记忆追加时间", "Add time to memory"),
                                pickText("开启后自动为长期记忆添加时间标记，关闭后只保存纯文本记忆",
                                         "After enabling, AI will automatically add time tags to long-term memory, and "
                                         "only save pure text memory after disabling"),
                                "chatAddTimeSwitch"),
                   "add_time_to_memory");
        // 29 divisions between 1 and 30 put the positions exactly 1 apart. The same holds for the
        // minimum count below, and for the maximum with 999 divisions between 1 and 1000.
        m_trigger = sliderRow(lt, pickText("记忆提取触发轮次：", "Memory extraction count: "), "chatTriggerSlider", 1,
                              30, 29, 1, "memory_extraction_trigger", &m_triggerHint);
        m_minMessages =
            sliderRow(lt, pickText("记忆提取对话最小条数：", "Minimum extraction count"), "chatMinMessagesSlider", 1,
                      30, 29, 1, "memory_extraction_min_messages", &m_minMessagesHint);
        m_maxMemories = sliderRow(lt, pickText("长期记忆最大数量：", "Most memories kept:"),
                                  "chatMaxMemoriesSlider", 1, 1000, 999, 1, "max_memories", nullptr);
        // Not passed to bindSwitch, because turning this switch on has a second effect, the
        // loading of the books. It is therefore missing from m_switches, and sync has to set it by
        // name.
        m_saveToBook =
            addSwitchRow(lt, pickText("将记忆保存到知识库", "Save memories to knowledge base"),
                         pickText("开启后，提取的长期记忆会追加到指定知识库",
                                  "When enabled, extracted memories are appended to the selected knowledge book"),
                         "chatSaveToBookSwitch");
        connect(m_saveToBook.toggle, &ToggleSwitch::clicked, this, [this](bool on) {
            // The value is written before the books are requested. Turning the switch off leaves
            // the chosen book in the model, so it is selected again when the switch comes back on.
            m_model.setValue("save_memory_to_kb", on);
            if (on) fireAndForget(loadBooks());
        });
        m_bookBox = new QWidget(m_longTermBox);
        auto* books = new QVBoxLayout(m_bookBox);
        books->setContentsMargins(0, 0, 0, 0);
        books->addWidget(
            new QLabel(pickText("选择用于存储记忆的知识库:", "Select knowledge book for memories:"), m_bookBox));
        m_books = new QComboBox(m_bookBox);
        m_books->setObjectName(QStringLiteral("chatMemoryBook"));
        books->addWidget(m_books);
        // activated reports a choice by the user. currentIndexChanged would also fire when
        // loadBooks refills the box or sync moves the selection, and those passing states would be
        // written into the model as if they had been chosen.
        connect(m_books, &QComboBox::activated, this, [this](int index) {
            if (index >= 0) m_model.setValue("memory_kb_file", toStd(m_books->itemText(index)));
        });
        auto* create = new QPushButton(paintedIcon(PaintedIcon::plus),
                                       pickText("创建新知识库", "Create new knowledge book"), m_bookBox);
        create->setObjectName(QStringLiteral("chatCreateMemoryBook"));
        books->addWidget(create);
        connect(create, &QPushButton::clicked, this, [this] { fireAndForget(createBook()); });
        lt->addWidget(m_bookBox);
        bindSwitch(addSwitchRow(lt, pickText("将角色信息更新到记事本", "Update character info to notebook"),
                                pickText("开启后，长期记忆提取后会自动分析角色相关变更并更新到记事本",
                                         "When enabled, after long-term memory extraction, analyze changes related "
                                         "to characters and update the notebook"),
                                "chatUpdateNotebookSwitch"),
                   "update_role_info_to_notebook");
        // The memories page comes with its own area; without its route there is nothing to open.
        if (m_page.offersRoute(QLatin1String(routes::kChatMemory))) {
            auto* manage = new QPushButton(pickText("管理长期记忆", "Manage long term memory"), m_longTermBox);
            manage->setObjectName(QStringLiteral("chatManageMemory"));
            lt->addWidget(manage);
            connect(manage, &QPushButton::clicked, this, [this] {
                // The navigator is looked up at the moment of the click, and without one the
                // button does nothing.
                AppNavigator* nav = AppNavigator::of(this);
                if (!nav) return;
                QVariantMap args;
                // The page that opens learns from this argument which conversation's memories to
                // show.
                args.insert(QLatin1String(routes::args::kChatId), m_model.chatId());
                nav->pushNamed(QLatin1String(routes::kChatMemory), args);
            });
        }
        column->addWidget(m_longTermBox);
        column->addWidget(divider(body));

        m_persistent =
            addSwitchRow(column, pickText("启用永久记忆", "Persistent memory"),
                         pickText("基于全文检索实现，可自动搜索历史对话作为上下文，默认只对开启后的对话建立索引。"
                                  "系统会自动去重，避免与当前上下文重复",
                                  "Keeps a searchable index of every message, so the AI can recall earlier conversations"),
                         "chatPersistentMemorySwitch");
        // Turning this on also requests the size of the index, because the Clear button in the box
        // that then appears shows it.
        connect(m_persistent.toggle, &ToggleSwitch::clicked, this, [this](bool on) {
            m_model.setValue("persistent_memory_enabled", on);
            if (on) fireAndForget(loadCount(true));
        });
        m_persistentBox = new QWidget(body);
        auto* pm = new QVBoxLayout(m_persistentBox);
        pm->setContentsMargins(0, 0, 0, 0);
        bindSwitch(addSwitchRow(pm, pickText("启用全文检索工具", "Enable full text search tool"),
                                pickText("允许AI使用整句进行全文检索·依赖索引",
                                         "Allow AI to use full text search (requires index)"),
                                "chatFullTextToolSwitch"),
                   "enable_full_text_search_tool");
        // 19 divisions between 5 and 100 give steps of 5: 95 / 19 = 5.
        m_context =
            sliderRow(pm, pickText("载入记忆上下文条数：", "Memories loaded into the context:"),
                      "chatContextCountSlider", 5, 100, 19, 5, "persistent_memory_context_count", &m_contextHint);
        auto* buttons = new QHBoxLayout();
        // Created without text, since its caption depends on the count and is written by sync.
        m_clear = new QPushButton(paintedIcon(PaintedIcon::clearAll, AppTheme::scheme().onErrorContainer), QString(),
                                  m_persistentBox);
        m_clear->setObjectName(QStringLiteral("chatClearIndex"));
        m_clear->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; }")
                .arg(AppTheme::scheme().errorContainer.name(), AppTheme::scheme().onErrorContainer.name()));
        m_rebuild = new QPushButton(paintedIcon(PaintedIcon::restore, AppTheme::scheme().onPrimaryContainer),
                                    pickText("重建索引", "Rebuild index"), m_persistentBox);
        m_rebuild->setObjectName(QStringLiteral("chatRebuildIndex"));
        m_rebuild->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; }")
                .arg(AppTheme::scheme().primaryContainer.name(), AppTheme::scheme().onPrimaryContainer.name()));
        buttons->addWidget(m_clear, 1);
        buttons->addWidget(m_rebuild, 1);
        pm->addLayout(buttons);
        column->addWidget(m_persistentBox);
        column->addStretch();
        connect(m_clear, &QPushButton::clicked, this, [this] { fireAndForget(clearIndex()); });
        connect(m_rebuild, &QPushButton::clicked, this, [this] { fireAndForget(rebuildIndex()); });

        connect(&m_model, &ChatManagementModel::changed, this, [this] {
            sync();
            // The page's values arrived: fetch what they call for, once.
            if (m_model.isLoaded() && !m_loadedOnce) {
                // Set before the loads start. They can write to the model, and a changed signal
                // arriving then would otherwise pass the test again and start the same loads a
                // second time.
                m_loadedOnce = true;
                // The books are read just if the conversation uses them. If the option is off now,
                // the switch's own handler loads them later.
                if (m_model.flag("save_memory_to_kb")) fireAndForget(loadBooks());
                if (m_model.flag("persistent_memory_enabled")) fireAndForget(loadCount(true));
            }
        });
        // Comes after all widgets exist, because sync uses their pointers without checking them.
        sync();
    }

private:
    // Connects a plain switch in both directions: the list lets sync set it from the model, and
    // the click handler writes it back. The key pointer is kept in both places, so it must be a
    // literal or live at least as long as the tab.
    void bindSwitch(const SwitchRow& row, const char* key) {
        m_switches.push_back({key, row.toggle});
        connect(row.toggle, &ToggleSwitch::clicked, this, [this, key](bool on) { m_model.setValue(key, on); });
    }

    // Builds a titled slider for a whole number and registers its value label under the key. The
    // label is then refreshed by the loop in sync, but the returned slider is not: the caller has
    // to keep it, and sync has to set it by name. Pass null as hint for a row without an
    // explanation.
    EnhancedSlider* sliderRow(QVBoxLayout* column, const QString& label, const char* name, double min, double max,
                              int divisions, double step, const char* key, QLabel** hint) {
        QWidget* parent = column->parentWidget();
        // The label has a line of its own: long labels beside a slider would not fit a phone.
        auto* title = plainLabel(label, parent);
        title->setWordWrap(true);
        column->addWidget(title);
        auto* row = new QHBoxLayout();
        // The slider works with floating-point numbers while the model gets an integer. The
        // fraction is cut off first, then the range is enforced: 7.9 is stored as 7, and with a
        // minimum of 5 a value of 4.9 becomes 4 and is then raised to 5.
        auto* slider = new EnhancedSlider(
            min, min, max, divisions, QString(),
            [this, key, min, max](double v) { m_model.setValue(key, qint64(std::clamp(std::trunc(v), min, max))); },
            step, 0, parent);
        slider->setObjectName(QLatin1String(name));
        row->addWidget(slider, 1);
        auto* value = new QLabel(parent);
        value->setMinimumWidth(36);
        slider->bindValueLabel(value);
        row->addWidget(value);
        column->addLayout(row);
        m_values.push_back({key, value});
        if (hint) {
            *hint = note(QString(), parent);
            column->addWidget(*hint);
        }
        return slider;
    }

    // Brings all controls in line with the model and with the tab's own state. The coroutines call
    // it directly, because a change of m_count or m_loadingCount is not a change of the model and
    // raises no signal.
    void sync() {
        for (const auto& [key, toggle] : m_switches) toggle->setChecked(m_model.flag(key));
        for (const auto& [key, label] : m_values) label->setText(QString::number(m_model.integer(key)));
        const bool longTerm = m_model.flag("long_term_memory_enabled");
        m_longTerm.toggle->setChecked(longTerm);
        m_longTermBox->setVisible(longTerm);
        const qint64 trigger = m_model.integer("memory_extraction_trigger");
        m_trigger->setValue(double(trigger), QString::number(trigger));
        // A trigger of 1 gets its own sentence, as "every 1 conversations" would read badly. With
        // 5 the general text becomes "every 5 conversations".
        m_triggerHint->setText(trigger == 1
                                   ? pickText("每次对话都会触发记忆提取", "Trigger memory extraction every time")
                                   : pickText(QStringLiteral("每 %1 条对话触发一次记忆提取"),
                                              QStringLiteral("Trigger memory extraction every %1 conversations"))
                                         .arg(trigger));
        const qint64 least = m_model.integer("memory_extraction_min_messages");
        m_minMessages->setValue(double(least), QString::number(least));
        // The text contains %1 twice, and a single arg call replaces both: with 4 it reads
        // "greater than 4" and "otherwise use 4". A second arg would find no marker left.
        m_minMessagesHint->setText(
            pickText(QStringLiteral("当触发轮次大于 %1 时使用触发轮次，否则使用 %1 条对话进行记忆提取"),
                     QStringLiteral("When the trigger count is greater than %1, use the trigger "
                                    "count, otherwise use %1 conversation messages for memory "
                                    "extraction"))
                .arg(least));
        const qint64 most = m_model.integer("max_memories");
        m_maxMemories->setValue(double(most), QString::number(most));
        const bool toBook = m_model.flag("save_memory_to_kb");
        m_saveToBook.toggle->setChecked(toBook);
        m_bookBox->setVisible(toBook);
        const QString book = m_model.text("memory_kb_file");
        // An empty name means that no book is chosen, so it is mapped to -1 without a search. A
        // name that is not in the box gives -1 too, which is the case until loadBooks has filled
        // it.
        const int at = book.isEmpty() ? -1 : m_books->findText(book);
        m_books->setCurrentIndex(at);
        const bool persistent = m_model.flag("persistent_memory_enabled");
        m_persistent.toggle->setChecked(persistent);
        m_persistentBox->setVisible(persistent);
        const qint64 context = m_model.integer("persistent_memory_context_count");
        m_context->setValue(double(context), QString::number(context));
        m_contextHint->setText(pickText(QStringLiteral("从永久记忆中检索并载入最多 %1 条相关历史对话"),
                                        QStringLiteral("Load %1 related history conversations from persistent memory"))
                                   .arg(context));
        // While a count is running the old number is hidden behind the loading text. Otherwise the
        // caption carries the last known count, for example "Clear index (12)".
        m_clear->setText(
            m_loadingCount
                ? pickText("加载中...", "Loading...")
                : pickText(QStringLiteral("清空索引 (%1条)"), QStringLiteral("Clear index (%1)")).arg(m_count));
        // Neither action can be started while the count is being loaded, so both buttons follow
        // the same flag. loadCount has to clear it on failure too.
        m_clear->setEnabled(!m_loadingCount);
        m_rebuild->setEnabled(!m_loadingCount);
    }

    // Refills the combo box from the store and then lets sync select the stored book. It handles
    // its own errors, so a caller that waits for it, such as createBook, continues even if the
    // reading failed.
    QCoro::Task<void> loadBooks() {
        QPointer<MemoryTab> self(this);
        try {
            auto reading = m_page.stores().knowledgeBooks().getKnowledgeBooks();
            const QStringList names = co_await std::move(reading);
            // The tab may have been destroyed during the wait. No member may be used after a
            // co_await before this test has passed.
            if (!self) co_return;
            // The list is loaded again on several occasions, and addItems appends, so without
            // clearing the names would pile up. Because this happens after the read, a failed read
            // keeps the previous list.
            m_books->clear();
            m_books->addItems(names);
            const QString book = m_model.text("memory_kb_file");
            // A stored name that no longer exists is dropped: with "Notes" in the model and just
            // "A" and "B" in the store, the choice becomes empty and the box shows no selection.
            if (!book.isEmpty() && !names.contains(book)) m_model.setValue("memory_kb_file", "");
            // Needed even if the model did not change, since the refilled box has to get its
            // selection back.
            sync();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ChatManagement - reading the knowledge books failed: ") + errorText(e));
        }
    }

    // Creates a book, reloads the list and then makes the new book the chosen one. The name is
    // stored last so that a sync which follows already finds it in the combo box.
    QCoro::Task<void> createBook() {
        QPointer<MemoryTab> self(this);
        try {
            auto creating = ChatMemoryIndex::createMemoryBook(m_page.stores().knowledgeBooks(), m_model.title);
            const QString name = co_await std::move(creating);
            if (!self) co_return;
            auto loading = loadBooks();
            co_await std::move(loading);
            // A second wait needs a second test, as the tab can also go away while the list is
            // being reloaded.
            if (!self) co_return;
            m_model.setValue("memory_kb_file", toStd(name));
            ToastUtils::showInfo(pickText("创建成功", "Created"));
        } catch (const std::exception& e) {
            ToastUtils::showError(pickText("创建知识库失败: ", "Creating the knowledge book failed: ") + errorText(e));
        }
    }

    // Reads the number of index entries into m_count. With withFlag the buttons are disabled and
    // show the loading text meanwhile; without it, as after a rebuild or a clear, the old number
    // stays visible until the new one arrives.
    QCoro::Task<void> loadCount(bool withFlag) {
        QPointer<MemoryTab> self(this);
        MessageManagerRegistry* messages = m_page.hooks().messages;
        // Returns before the flag is set; the other way round the buttons would stay disabled for
        // good.
        if (!messages) co_return;
        if (withFlag) {
            // Set and shown before the first wait, so that the loading state is on the screen
            // while the count runs.
            m_loadingCount = true;
            sync();
        }
        try {
            auto counting = ChatMemoryIndex::indexCount(*messages, m_model.chatId());
            const qint64 count = co_await std::move(counting);
            if (!self) co_return;
            m_count = count;
        } catch (const std::exception& e) {
            // A failed count is logged and the previous number stays. Nothing here uses the tab:
            // withFlag lives in the coroutine itself, so this is valid even if the tab is gone.
            logLine((withFlag ? QStringLiteral("异步加载永久记忆索引数量失败: ")
                              : QStringLiteral("加载永久记忆索引数量失败: ")) +
                    errorText(e));
        }
        // Tested once more, because the path through the catch block arrives here without having
        // passed the test above.
        if (!self) co_return;
        // Reached after success and failure alike, which makes the buttons usable again in both
        // cases.
        if (withFlag) m_loadingCount = false;
        sync();
    }

    // Shows the progress dialog, rebuilds the index and refreshes the count. The work is not tied
    // to the tab: if the tab disappears, the rebuild is still awaited, and just the steps that
    // need the tab or the dialog are skipped.
    QCoro::Task<void> rebuildIndex() {
        QPointer<MemoryTab> self(this);
        MessageManagerRegistry* messages = m_page.hooks().messages;
        if (!messages) co_return;
        AppNavigator* nav = AppNavigator::of(this);
        // The dialog is a child of the tab and can be destroyed with it, so it is held by a
        // guarded pointer and tested before each later use.
        QPointer<RebuildDialog> dialog = new RebuildDialog(this);
        if (nav)
            fireAndForget(nav->showDialog(dialog));
        else
            dialog->open();
        try {
            // The callback captures the dialog's guarded pointer and not this, so a line of
            // progress that arrives after the dialog is gone is dropped.
            auto rebuilding = ChatMemoryIndex::rebuild(*messages, m_model.chatId(), [dialog](const QString& line) {
                if (dialog) dialog->setLine(line);
            });
            co_await std::move(rebuilding);
            if (self) {
                // The recount runs while the dialog is still open. Its errors are handled inside
                // loadCount, so a failed count does not turn a successful rebuild into an error
                // message.
                auto counting = loadCount(false);
                co_await std::move(counting);
            }
            if (dialog) dialog->finish();
            // Tested again because closing the dialog emits signals, and code connected to them
            // could have deleted it.
            if (dialog) dialog->deleteLater();
            ToastUtils::showInfo(pickText("永久记忆索引重建完成", "The persistent memory index was rebuilt"));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("重建永久记忆索引失败: ") + errorText(e));
            // The failure path must close the dialog as well. It refuses to be dismissed by the
            // user, so leaving it open would block the window.
            if (dialog) dialog->finish();
            if (dialog) dialog->deleteLater();
            ToastUtils::showError(pickText("重建索引失败: ", "Rebuilding the persistent memory index failed: ") +
                                  errorText(e));
        }
    }

    // Asks for confirmation, clears this conversation's index and reads the count again. The
    // number in the question is the last one loaded; it is put into the text before the dialog
    // opens and does not change while it is shown.
    QCoro::Task<void> clearIndex() {
        QPointer<MemoryTab> self(this);
        MessageManagerRegistry* messages = m_page.hooks().messages;
        if (!messages) co_return;
        AppNavigator* nav = AppNavigator::of(this);
        auto asking = ChoiceDialog::ask(
            nav, pickText("确认清空", "Confirm clear"),
            pickText(
                QStringLiteral(
                    "确定要清空当前对话的永久记忆索引吗？这将删除 %1 条索引记录。\n\n清空后可以通过\"重建索引\"重新建立索引。"
                    "\n\n注意：这只会清空索引，不会删除聊天消息。"),
                QStringLiteral("Are you sure you want to clear the permanent memory index of the current "
                               "conversation? This will delete %1 index records.\n\nAfter clearing, you can "
                               "rebuild the index by \"rebuild index\".\n\nNote: This will only clear the index, "
                               "not delete chat messages."))
                .arg(m_count),
            {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm"), true}});
        const int answer = co_await std::move(asking);
        // Goes on just for index 1, the Confirm button, and if the tab still exists, because the
        // chat id is read through it next.
        if (!self || answer != 1) co_return;
        try {
            auto clearing = ChatMemoryIndex::clear(*messages, m_model.chatId());
            co_await std::move(clearing);
            if (self) {
                // The count is read anew and not simply set to 0, so the button shows what the
                // index really holds.
                auto counting = loadCount(false);
                co_await std::move(counting);
            }
            ToastUtils::showInfo(pickText("永久记忆索引已清空", "Permanent memory index cleared"));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("清空永久记忆索引失败: ") + errorText(e));
            ToastUtils::showError(pickText("清空索引失败: ", "Clearing the index failed: ") + errorText(e));
        }
    }

    ChatManagementPage& m_page;
    ChatManagementModel& m_model;
    // The switches that sync has to reach by name: each one controls the visibility of a box
    // besides its own value.
    SwitchRow m_longTerm, m_saveToBook, m_persistent;
    QWidget* m_longTermBox = nullptr;
    QWidget* m_bookBox = nullptr;
    QWidget* m_persistentBox = nullptr;
    QComboBox* m_books = nullptr;
    EnhancedSlider* m_trigger = nullptr;
    EnhancedSlider* m_minMessages = nullptr;
    EnhancedSlider* m_maxMemories = nullptr;
    EnhancedSlider* m_context = nullptr;
    QLabel* m_triggerHint = nullptr;
    QLabel* m_minMessagesHint = nullptr;
    QLabel* m_contextHint = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_rebuild = nullptr;
    std::vector<std::pair<const char*, ToggleSwitch*>> m_switches;
    // Value labels with their model keys, filled by sliderRow. sync prints them as integers, which
    // fits because those sliders store whole numbers.
    std::vector<std::pair<const char*, QLabel*>> m_values;
    // The last count that was read successfully, 0 before the first one. The button's caption and
    // the question in clearIndex both use it.
    qint64 m_count = 0;
    bool m_loadingCount = false;
    // Goes from false to true once in the tab's life, so later changes of the model don't trigger
    // the initial loading again.
    bool m_loadedOnce = false;
};

}  // namespace

QWidget* makeMemoryTab(ChatManagementPage& page) { return new MemoryTab(page); }

}  // namespace vorel::chat_management
