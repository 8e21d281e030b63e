// The Prompt tab: the chat's own system prompt, the time prompt switch, the legend of the time
// variables and which manual injected prompts this chat sends, by group.
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/flow_layout.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/tap_area.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel::chat_management {

namespace {

// Pairs the literal placeholder, in bold monospace, with its translated meaning.
QWidget* variableChip(const QString& variable, const QString& label, QWidget* parent) {
    auto* chip = new QFrame(parent);
    chip->setProperty("role", QStringLiteral("tinted"));
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 2, 8, 2);
    line->setSpacing(4);
    auto* name = plainLabel(variable, chip);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt pick another fixed-width font where no family has the requested name.
    mono.setStyleHint(QFont::Monospace);
    mono.setBold(true);
    name->setFont(mono);
    line->addWidget(name);
    line->addWidget(note(label, chip));
    return chip;
}

// Appearance comes from the two dynamic properties, so a badge sets no colours of its own.
QLabel* badge(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setProperty("role", QStringLiteral("badge"));
    label->setProperty("tone", QStringLiteral("info"));
    return label;
}

// Controls write into the page's model, and sync() brings the widgets back in line with it, either
// on the model's changed signal or by a direct call where a handler only assigns a model field.
// The prompt field and time switch live as long as the tab and are updated in place, while the
// injected prompts section is cleared and built anew whenever its content differs from what was
// last shown.
class PromptTab final : public QWidget {
public:
    explicit PromptTab(ChatManagementPage& page) : QWidget(&page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatPromptTab"));
        const TabColumn tab = makeTabColumn(this, "chatPromptScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();
        // Typing assigns the model field directly and does not call sync(), so the text reaches
        // the record when Save builds it.
        m_systemPrompt = new TextareaWithFullScreen(
            {pickText("对话提示词（可选）", "System prompt (optional)"),
             pickText("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation"), 3,
             [this](const QString& text) { m_model.systemPrompt = text; }, false, false},
            body);
        m_systemPrompt->setObjectName(QStringLiteral("chatSystemPrompt"));
        column->addWidget(m_systemPrompt);

        m_timePrompt = addSwitchRow(column, pickText("启用时间提示词", "Enable time prompt"),
                                    pickText("启用后会额外添加一个独立的时间上下文",
                                             "After enabling, an additional independent time context will be added"),
                                    "chatTimePromptSwitch");
        // Writes the same key that sync() reads back through flag().
        connect(m_timePrompt.toggle, &ToggleSwitch::clicked, this,
                [this](bool on) { m_model.setValue("enable_time_prompt", on); });

        auto* legend = new QFrame(body);
        legend->setProperty("role", QStringLiteral("card"));
        auto* legendColumn = new QVBoxLayout(legend);
        legendColumn->addWidget(heading(pickText("时间变量说明", "Time variable description"), legend));
        legendColumn->addWidget(note(pickText("以下时间变量在所有提示词中都可以使用（不管是否开启时间提示词）：",
                                              "The following time variables can be used in all prompts (regardless of "
                                              "whether time prompt is enabled):"),
                                     legend));
        auto* chips = new QWidget(legend);
        auto* flow = new FlowLayout(chips, 6, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        // The placeholders are the same in both languages and only the labels are translated. They
        // are fixed at construction, which is enough because the page creates a new tab after a
        // language change.
        const std::pair<const char*, QString> variables[] = {
            {"{{year}}", pickText("年份", "Year")},     {"{{month}}", pickText("月份", "Month")},
            {"{{day}}", pickText("日期", "Day")},       {"{{hour}}", pickText("小时", "Hour")},
            {"{{minute}}", pickText("分钟", "Minute")}, {"{{second}}", pickText("秒", "Second")},
        };
        for (const auto& [variable, label] : variables)
            flow->addWidget(variableChip(QLatin1String(variable), label, chips));
        legendColumn->addWidget(chips);
        column->addWidget(legend);

        // This container stays for the life of the tab and only its contents are replaced, so the
        // section keeps its place below the legend. It must exist before the first sync().
        m_injection = new QWidget(body);
        m_injectionColumn = new QVBoxLayout(m_injection);
        m_injectionColumn->setContentsMargins(0, 8, 0, 0);
        column->addWidget(m_injection);
        column->addStretch();
        connect(&m_model, &ChatManagementModel::changed, this, [this] { sync(); });
        // Fills the widgets from what the model already holds, which matters after a language
        // change, when a new tab meets a model that is already loaded.
        sync();
    }

private:
    // Safe to call repeatedly: the first two controls are matched to the model each time, and the
    // rest is skipped when the section would look the same.
    void sync() {
        // A change that came from typing finds equal text here, so the field being edited is not
        // overwritten.
        if (m_systemPrompt->text() != m_model.systemPrompt) m_systemPrompt->setText(m_model.systemPrompt);
        m_timePrompt.toggle->setChecked(m_model.flag("enable_time_prompt"));
        // Rebuilt only when something it shows changed, so typing elsewhere keeps its rows.
        const QString shown = dumpCompact(m_model.manualPrompts) + m_model.currentGroup +
                              m_model.enabledPromptIds.join(u'\n') + m_model.groups.join(u'\n') +
                              QStringList(m_model.expandedPrompts.begin(), m_model.expandedPrompts.end()).join(u'\n');
        // The compared string covers the prompts, the current group, the enabled ids, the group
        // names and the expanded cards. Anything new that the section displays has to be added to
        // it, or a change to it will not appear on screen.
        if (shown == m_shown) return;
        // Stored before the early return below, so an empty prompt list also counts as shown and
        // is not processed again.
        m_shown = shown;
        clearLayout(m_injectionColumn);
        // With no manual prompts at all the whole section is hidden, heading included; a group
        // that merely has none gets the message further down.
        m_injection->setVisible(!m_model.manualPrompts.empty());
        if (m_model.manualPrompts.empty()) return;
        m_injectionColumn->addWidget(heading(pickText("提示词注入", "Prompt injection"), m_injection, true, 18));
        // With a single group there is nothing to choose between, so the bar and its menu are left
        // out.
        if (m_model.groups.size() > 1) m_injectionColumn->addWidget(groupBar());
        const Json prompts = m_model.filteredPrompts();
        if (prompts.empty()) {
            auto* empty = new QLabel(pickText("当前分组没有提示词", "No prompts in group"), m_injection);
            empty->setAlignment(Qt::AlignCenter);
            m_injectionColumn->addWidget(empty);
        }
        for (const Json& prompt : prompts) m_injectionColumn->addWidget(promptCard(prompt));
    }

    // The group chips scroll sideways, while the menu button sits outside the scroll area and
    // stays visible however many groups there are.
    QWidget* groupBar() {
        auto* bar = new QWidget(m_injection);
        auto* line = new QHBoxLayout(bar);
        line->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(bar);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* chips = new QWidget(scroll);
        auto* row = new QHBoxLayout(chips);
        row->setContentsMargins(0, 0, 0, 0);
        for (const QString& group : m_model.groups) {
            auto* chip = new QPushButton(group, chips);
            chip->setObjectName(QStringLiteral("chatPromptGroup"));
            chip->setProperty("role", QStringLiteral("chip"));
            chip->setCheckable(true);
            chip->setChecked(group == m_model.currentGroup);
            connect(chip, &QPushButton::clicked, this, [this, group] {
                if (group == m_model.currentGroup) {
                    // A click has already unchecked this checkable chip, yet the group is
                    // unchanged and sync() would stop at its comparison. Clearing the stored
                    // string forces a rebuild, which draws the chip checked again.
                    m_shown.clear();
                    sync();
                    return;
                }
                m_model.currentGroup = group;
                // Assigning currentGroup is a plain write, so the refresh is requested here; the
                // group is part of the compared string, so the rows are rebuilt.
                sync();
            });
            row->addWidget(chip);
        }
        row->addStretch();
        scroll->setWidget(chips);
        // Measured after the chips are added, since the hint comes from them: a row hinting 30
        // pixels gives a scroll area 34 high.
        scroll->setFixedHeight(chips->sizeHint().height() + 4);
        line->addWidget(scroll, 1);
        QToolButton* more =
            PageTitleBar::iconButton(bar, "chatPromptGroupMore", PaintedIcon::more, pickText("更多", "More"));
        line->addWidget(more);
        connect(more, &QToolButton::clicked, this, [this, more] { fireAndForget(groupMenu(more)); });
        return bar;
    }

    // Shows the menu below the button and applies the choice to the model. The tab can be replaced
    // while the menu is open, so nothing of it is used after the wait until the guard has passed.
    QCoro::Task<void> groupMenu(QToolButton* anchor) {
        QPointer<PromptTab> self(this);
        auto* menu = new QMenu(this);
        QAction* enable = menu->addAction(pickText("全部启用", "Enable all"));
        QAction* disable = menu->addAction(pickText("全部停用", "Disable all"));
        AppNavigator* nav = AppNavigator::of(this);
        QAction* chosen = nullptr;
        // Taken before the wait, because the button belongs to a group bar that sync() may replace
        // while the menu is open.
        const QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
        if (nav) {
            auto showing = nav->showMenu(menu, at);
            chosen = co_await std::move(showing);
        } else {
            // Without a navigator, exec() blocks in its own event loop and returns null when the
            // menu is dismissed, which matches neither action below.
            chosen = menu->exec(at);
        }
        // The menu is a child of the tab and is destroyed with it, so this path must not delete
        // it.
        if (!self) co_return;
        if (chosen == enable) m_model.toggleGroupPrompts(true);
        if (chosen == disable) m_model.toggleGroupPrompts(false);
        // Deleted only after the comparisons, as the menu owns both actions.
        menu->deleteLater();
    }

    // The prompt is an element of a list local to sync(), so the handlers capture a copy of its id
    // and not the reference.
    QWidget* promptCard(const Json& prompt) {
        const QString id = jsonText(prompt, "id");
        const bool expanded = m_model.expandedPrompts.contains(id);
        auto* card = new TapArea(
            [this, id] {
                // The expanded ids are kept in the model, not in the card, because the following
                // sync() replaces the card; a tab rebuilt for a new language reads the same set.
                if (m_model.expandedPrompts.contains(id))
                    m_model.expandedPrompts.remove(id);
                else
                    m_model.expandedPrompts.insert(id);
                sync();
            },
            m_injection);
        card->setObjectName(QStringLiteral("chatPromptCard"));
        card->setProperty("promptId", id);
        auto* frame = new QFrame(card);
        frame->setProperty("role", QStringLiteral("card"));
        auto* outer = new QVBoxLayout(card);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(frame);
        auto* column = new QVBoxLayout(frame);
        auto* top = new QHBoxLayout();
        auto* texts = new QVBoxLayout();
        QString title = jsonText(prompt, "name");
        // The first non-empty text wins: an empty name with the title "Greeting" shows "Greeting",
        // and the placeholder appears only when both are empty.
        if (title.isEmpty()) title = jsonText(prompt, "title");
        if (title.isEmpty()) title = pickText("未命名提示词", "Unnamed Prompt");
        texts->addWidget(heading(title, frame, true, 16));
        auto* badges = new QHBoxLayout();
        badges->setSpacing(4);
        badges->addWidget(badge(jsonText(prompt, "role", QStringLiteral("system")), frame));
        // Used both as the badge text and to decide whether a depth is shown; a prompt without a
        // position counts as "relative".
        const QString position = jsonText(prompt, "position", QStringLiteral("relative"));
        badges->addWidget(badge(position, frame));
        if (position == QLatin1String("chat_history")) {
            // A missing or null depth is displayed as 0, while a stored 4 gives "Depth: 4".
            const Json* depth = jsonMember(prompt, "depth");
            badges->addWidget(badge(pickText("深度", "Depth") + QStringLiteral(": ") +
                                        (depth && !depth->is_null() ? jsonAsText(*depth) : QStringLiteral("0")),
                                    frame));
        }
        if (const QString group = jsonText(prompt, "group"); !group.isEmpty()) badges->addWidget(badge(group, frame));
        badges->addStretch();
        texts->addLayout(badges);
        top->addLayout(texts, 1);
        auto* toggle = new ToggleSwitch(frame);
        toggle->setObjectName(QStringLiteral("chatPromptSwitch"));
        // The state comes from the model's list of enabled ids and not from the prompt itself, so
        // it is this chat's own choice.
        toggle->setChecked(m_model.enabledPromptIds.contains(id));
        connect(toggle, &ToggleSwitch::clicked, this, [this, id](bool on) { m_model.setPromptEnabled(id, on); });
        top->addWidget(toggle, 0, Qt::AlignVCenter);
        auto* arrow = new QLabel(frame);
        // Drawn at the widget's pixel ratio so the icon stays sharp on high-density screens.
        arrow->setPixmap(paintedIconPixmap(expanded ? PaintedIcon::expandLess : PaintedIcon::expandMore, 20, {},
                                           devicePixelRatioF()));
        top->addWidget(arrow, 0, Qt::AlignVCenter);
        column->addLayout(top);
        // The content label exists only on expanded cards; collapsing one rebuilds the section
        // without it.
        if (expanded) {
            column->addWidget(divider(frame));
            auto* content = plainLabel(jsonText(prompt, "content"), frame);
            content->setWordWrap(true);
            content->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The colour is read from the theme when the card is built and stays in this label's
            // style sheet until the next rebuild.
            content->setStyleSheet(QStringLiteral("background: %1; padding: 8px; border-radius: 6px;")
                                       .arg(AppTheme::scheme().surfaceContainerHighest.name()));
            column->addWidget(content);
        }
        return card;
    }

    ChatManagementModel& m_model;
    TextareaWithFullScreen* m_systemPrompt = nullptr;
    SwitchRow m_timePrompt;
    QWidget* m_injection = nullptr;
    QVBoxLayout* m_injectionColumn = nullptr;
    // What the injection section last displayed, as compared in sync(); clearing it makes the next
    // call rebuild.
    QString m_shown;
};

}  // namespace

// The new tab starts as a child of the page and is reparented when buildTabs() adds it to the
// stack, which later also removes and deletes it.
QWidget* makePromptTab(ChatManagementPage& page) { return new PromptTab(page); }

}  // namespace vorel::chat_management
