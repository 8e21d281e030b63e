// The Interface tab: how one conversation looks (display ratio, switches of the screen, background
// opacity, font size, bubble and text colours, fonts) and the stored default of new conversations.
#include "chat/ui/chat_management_page.h"
#include "chat/ui/chat_management_tabs.h"
#include "chat/ui/chat_management_widgets.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/color_picker_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "core/ui/painted_icon.h"
#include "core/ui/text_style_color_selector.h"
#include "core/ui/text_style_font_selector.h"
#include "core/ui/toggle_switch.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vorel::chat_management {

namespace {

// Opacities rest on hundredths: a step of 0.1 from 0.8 must store 0.7, not 0.7000000000000001.
double hundredths(double v) { return std::round(v * 100.0) / 100.0; }

// A colour is stored as one integer, 0xAARRGGBB. Narrowing to 32 bits first means a signed and an
// unsigned form of the same value agree: 4280391411 and -14575885 both give 0xFF2196F3. fromRgba
// keeps the alpha byte, which the plain QColor(QRgb) constructor would drop.
QColor colorOf(const ChatManagementModel& model, const char* key) {
    return QColor::fromRgba(QRgb(quint32(model.integer(key))));
}

// The inverse of colorOf. The value passes through an unsigned 32-bit type before it is widened,
// so opaque black is stored as 4278190080 and not as -16777216.
Json colorValue(const QColor& color) { return Json(qint64(quint32(color.rgba()))); }

// A round swatch of a bubble colour.
class Swatch final : public QToolButton {
public:
    explicit Swatch(QWidget* parent) : QToolButton(parent) {
        setFixedSize(36, 36);
        setCursor(Qt::PointingHandCursor);
    }
    // Stores the colour and asks for a repaint. It emits nothing, so syncSide can call it without
    // causing a write back to the model.
    void setColor(const QColor& c) {
        m_color = c;
        update();
    }

protected:
    // The base class is not called, so no button frame, hover or pressed look is drawn. The inset
    // of 2 pixels turns the 36 pixel square into a circle 32 wide and leaves room for the smoothed
    // outline, which would otherwise be cut at the edge.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::scheme().outline, 1));
        p.setBrush(m_color);
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }

private:
    QColor m_color;
};

// The model keys of one side of the conversation, so that the same building and syncing code
// serves both the user and the role. The pointers refer to string literals, which live as long as
// the program; that is why the struct can be copied into callbacks and coroutines.
struct SideKeys {
    const char* bubble;
    const char* bubbleOpacity;
    const char* text;
    const char* italic;
    const char* bold;
    const char* blockquote;
    const char* nickname;
    const char* normalFont;
    const char* italicFont;
    const char* boldFont;
    // The colour the picker offers on reset, as 0xAARRGGBB with the alpha in the top byte.
    qint64 bubbleDefault;
};

// The initialisers are matched by position. Ten of the fields share one type, so two swapped keys
// would still compile and would write, for example, the italic colour into the bold one. Keep the
// order of SideKeys.
const SideKeys kUser{"user_bubble_color",
                     "user_bubble_opacity",
                     "user_text_color",
                     "user_italic_text_color",
                     "user_bold_text_color",
                     "user_blockquote_background_color",
                     "user_nickname_background_color",
                     "user_normal_text_font",
                     "user_italic_text_font",
                     "user_bold_text_font",
                     0xFF000000LL};
const SideKeys kRole{"role_bubble_color",
                     "role_bubble_opacity",
                     "role_text_color",
                     "role_italic_text_color",
                     "role_bold_text_color",
                     "role_blockquote_background_color",
                     "role_nickname_background_color",
                     "role_normal_text_font",
                     "role_italic_text_font",
                     "role_bold_text_font",
                     0xFF2196F3LL};

// Builds the key of the flag that accompanies a colour or font: "user_italic_text_color" gives
// "use_custom_user_italic_text_color". The result is a temporary, so its c_str() is valid only
// within the calling expression. Pass it straight on and don't store the pointer.
std::string flagOf(const char* key) { return std::string("use_custom_") + key; }

// The controls hold no settings of their own. An edit goes from a control into the model, and the
// model's changed signal runs sync, which writes the values back into all controls. A new control
// therefore needs both halves: a callback that writes and a line in sync that reads.
class InterfaceTab final : public QWidget {
public:
    explicit InterfaceTab(ChatManagementPage& page) : QWidget(&page), m_page(page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatInterfaceTab"));
        const TabColumn tab = makeTabColumn(this, "chatInterfaceScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();

        column->addWidget(heading(pickText("聊天显示比例", "Chat display ratio"), body));
        m_ratio = sliderRow(column, "chatRatioSlider", 30, 100, 90, 1, 0, &m_ratioValue,
                            [this](double v) { m_model.setValue("chat_display_ratio", v); });
        m_ratioNote = note(QString(), body, "chatRatioNote");
        column->addWidget(m_ratioNote);

        struct SwitchSpec {
            const char* key;
            QString title, subtitle;
            // Chooses between the model's two ways to take a value: true goes through applyNow,
            // false through setValue. In the table below allow_new_topic is the one row with
            // false.
            bool immediate;
        };
        // The rows appear on the screen in the order of this table. A further switch needs just a
        // line here, since the loop below connects it and registers it for sync.
        const SwitchSpec switches[] = {
            {"allow_new_topic", pickText("显示新话题按钮", "Show new topic button"),
             pickText("开启后在输入框左侧显示按钮",
                      "After enabling, a button will be displayed on the left side of the input box"),
             false},
            {"concise_input_mode", pickText("输入框简洁模式", "Simple input mode"),
             pickText("将左侧“新话题/重新生成”和右侧“建议”合并为更多菜单",
                      "Put New topic, Regenerate and Suggestions into the More menu"),
             true},
            {"focus_input_after_send", pickText("发送消息后聚焦输入框", "Refocus input after sending"),
             pickText("发送后自动将光标返回到输入框", "Keep the input focused after sending a message"), true},
            {"auto_launch_livepage", pickText("自动弹出 LivePage", "Auto Launch LivePage"),
             pickText("AI回复完成后，如果包含LivePage将自动弹出",
                      "Automatically launch LivePage after AI reply is complete"),
             true},
            {"show_role_avatar", pickText("显示角色头像", "Show role avatar"),
             pickText("在消息气泡中显示发送者的角色头像",
                      "After enabling, the role avatar will be displayed in the message bubble"),
             true},
            {"show_mask_avatar", pickText("显示面具头像", "Show mask avatar"),
             pickText("在对话启用面具时显示面具头像",
                      "After enabling, the mask avatar will be displayed in the message bubble"),
             true},
            {"show_role_name", pickText("显示说话人名称", "Show role name"),
             pickText("在消息气泡上方显示说话人名称",
                      "After enabling, the role name will be displayed in the message bubble"),
             true},
            {"show_status_bar", pickText("显示状态栏", "Show status bar"),
             pickText("显示角色状态、属性等信息的状态栏",
                      "After enabling, the status bar will be displayed in the message bubble"),
             true},
        };
        for (const SwitchSpec& s : switches) {
            // The model key also serves as the name handed to the row, so renaming a key changes
            // that name too.
            const SwitchRow row = addSwitchRow(column, s.title, s.subtitle, s.key);
            // The table is local to the constructor and gone by the time a switch is pressed. The
            // lambda must therefore capture the key pointer, which refers to a literal, and not a
            // reference to the row's spec.
            const char* key = s.key;
            const bool immediate = s.immediate;
            connect(row.toggle, &ToggleSwitch::clicked, this, [this, key, immediate](bool on) {
                if (immediate)
                    m_model.applyNow(key, on);
                else
                    m_model.setValue(key, on);
            });
            m_switches.push_back({key, row.toggle});
        }

        column->addWidget(heading(pickText("背景图片透明度", "Background image opacity"), body));
        // The range of 0 to 1 in 100 divisions gives positions 0.01 apart, the same as the step,
        // and the value is rounded to hundredths before it is stored.
        m_background = sliderRow(column, "chatBackgroundOpacitySlider", 0, 1, 100, 0.01, 2, &m_backgroundValue,
                                 [this](double v) { m_model.setValue("background_opacity", hundredths(v)); });
        column->addWidget(heading(pickText("文字大小", "Font size"), body));
        // 12 divisions between 12 and 24 give whole sizes. Unlike the ratio and opacity sliders,
        // this one goes through applyNow.
        m_fontSize = sliderRow(column, "chatFontSizeSlider", 12, 24, 12, 1, 0, &m_fontSizeValue,
                               [this](double v) { m_model.applyNow("font_size", v); });

        // Fills m_user with the widgets it creates. Both calls of buildSide must run before the
        // first sync, which uses those pointers without a null check.
        buildSide(column, kUser, pickText("用户消息气泡", "User message bubble"),
                  pickText("用户消息文字色", "User message text color"), pickText("用户消息字体", "User message font"),
                  m_user);
        buildSide(column, kRole, pickText("角色消息气泡", "Role message bubble"),
                  pickText("角色消息文字色", "Role message text color"), pickText("角色消息字体", "Role message font"),
                  m_role);

        column->addWidget(divider(body));
        column->addWidget(heading(pickText("显示设置默认值", "Display settings default"), body));
        column->addWidget(note(pickText("可以将当前的显示设置保存为默认值，在创建新对话时会自动应用这些设置。",
                                        "You can save the current display settings as the default value, and these "
                                        "settings will be automatically applied when creating a new conversation."),
                               body));
        // The layout is created without a parent; addLayout below hands it over to the column,
        // which then owns it.
        auto* buttons = new QHBoxLayout();
        auto* save = new QPushButton(paintedIcon(PaintedIcon::check), pickText("设为默认", "Save as default"), body);
        save->setObjectName(QStringLiteral("chatSaveDisplayDefault"));
        auto* reset = new QPushButton(paintedIcon(PaintedIcon::restore, AppTheme::scheme().error),
                                      pickText("重置默认", "Reset to default"), body);
        reset->setObjectName(QStringLiteral("chatResetDisplayDefault"));
        reset->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; }")
                .arg(AppTheme::scheme().errorContainer.name(), AppTheme::scheme().onErrorContainer.name()));
        buttons->addWidget(save, 1);
        buttons->addWidget(reset, 1);
        column->addLayout(buttons);
        column->addStretch();
        // Saving is done within the click. Resetting has to wait for an answer in a dialog, so it
        // is a coroutine that is started here and left to finish on its own.
        connect(save, &QPushButton::clicked, this, [this] { saveAsDefault(); });
        connect(reset, &QPushButton::clicked, this, [this] { fireAndForget(askResetDefault()); });

        // Passing this as the context ends the connection when the tab is destroyed, so a later
        // change of the model can't reach a dead tab.
        connect(&m_model, &ChatManagementModel::changed, this, [this] { sync(); });
        // Must stay the last step: sync touches the widgets created above, and until it runs the
        // sliders show placeholder values and not the model's.
        sync();
    }

private:
    // The widgets of one side that syncSide has to refresh. Their Qt parents own them; the
    // pointers here are null until buildSide has run.
    struct Side {
        Swatch* swatch = nullptr;
        EnhancedSlider* opacity = nullptr;
        QLabel* opacityValue = nullptr;
        TextStyleColorSelector* colors = nullptr;
        TextStyleFontSelector* fonts = nullptr;
    };

    // Adds a slider with a value label to its right and returns the slider. The label comes back
    // through valueLabel, which must not be null because it is written without a check. The
    // label's object name is the slider's name plus "Value", as in "chatRatioSliderValue".
    EnhancedSlider* sliderRow(QVBoxLayout* column, const char* name, double min, double max, int divisions, double step,
                              int decimals, QLabel** valueLabel, std::function<void(double)> changed) {
        QWidget* parent = column->parentWidget();
        auto* row = new QHBoxLayout();
        // The first argument is the starting position. The minimum stands in for it until sync
        // supplies the stored value.
        auto* slider =
            new EnhancedSlider(min, min, max, divisions, QString(), std::move(changed), step, decimals, parent);
        slider->setObjectName(QLatin1String(name));
        row->addWidget(slider, 1);
        *valueLabel = new QLabel(parent);
        (*valueLabel)->setObjectName(QLatin1String(name) + QStringLiteral("Value"));
        (*valueLabel)->setMinimumWidth(44);
        slider->bindValueLabel(*valueLabel);
        row->addWidget(*valueLabel);
        column->addLayout(row);
        return slider;
    }

    // Builds the controls of one side and stores those that need refreshing in side. The keys
    // arrive by reference, but the callbacks copy them, so they don't depend on the caller's
    // object once this method has returned.
    void buildSide(QVBoxLayout* column, const SideKeys& keys, const QString& bubbleTitle, const QString& colorTitle,
                   const QString& fontTitle, Side& side) {
        QWidget* parent = column->parentWidget();
        column->addWidget(heading(bubbleTitle, parent));
        auto* row = new QHBoxLayout();
        side.swatch = new Swatch(parent);
        side.swatch->setObjectName(QLatin1String(keys.bubble));
        row->addWidget(side.swatch);
        row->addWidget(new QLabel(pickText("透明度", "Opacity"), parent));
        // The lower bound of 0.1 keeps the slider from making a bubble fully transparent. Its 90
        // divisions over a span of 0.9 lie 0.01 apart, while the step is 0.1. The starting 0.8 is
        // replaced at the first sync.
        side.opacity = new EnhancedSlider(
            0.8, 0.1, 1, 90, QString(), [this, keys](double v) { m_model.setValue(keys.bubbleOpacity, hundredths(v)); },
            0.1, 1, parent);
        side.opacity->setObjectName(QLatin1String(keys.bubbleOpacity));
        row->addWidget(side.opacity, 1);
        side.opacityValue = new QLabel(parent);
        side.opacityValue->setMinimumWidth(44);
        side.opacity->bindValueLabel(side.opacityValue);
        row->addWidget(side.opacityValue);
        column->addLayout(row);
        connect(side.swatch, &QToolButton::clicked, this, [this, keys] { fireAndForget(pickBubble(keys)); });

        // Makes a callback for one colour key. The inner lambda captures the key by value, because
        // it is called long after this local lambda is gone. A choice is written as two entries,
        // the colour and its flag: for kUser.bold these are "user_bold_text_color" and
        // "use_custom_user_bold_text_color".
        auto setter = [this](const char* key) {
            return [this, key](const QColor& color, bool custom) {
                m_model.setValue(key, colorValue(color));
                m_model.setValue(flagOf(key).c_str(), custom);
            };
        };
        // Matched by position as well: the five callbacks have the same signature, so the compiler
        // would not notice two of them exchanged.
        TextStyleColorSelector::Callbacks colorCallbacks{setter(keys.text), setter(keys.italic), setter(keys.bold),
                                                         setter(keys.blockquote), setter(keys.nickname)};
        side.colors = new TextStyleColorSelector(colorTitle, colorsOf(keys), colorCallbacks, parent);
        column->addWidget(side.colors);
        // The counterpart of setter for fonts: it stores the font as text in place of a colour
        // number, again together with its flag.
        auto fontSetter = [this](const char* key) {
            return [this, key](const QString& font, bool custom) {
                m_model.setValue(key, toStd(font));
                m_model.setValue(flagOf(key).c_str(), custom);
            };
        };
        TextStyleFontSelector::Callbacks fontCallbacks{fontSetter(keys.normalFont), fontSetter(keys.italicFont),
                                                       fontSetter(keys.boldFont)};
        // The selector starts with the values the model has now; later changes reach it through
        // setFonts in syncSide. The fonts it works with come from the page's hooks.
        side.fonts =
            new TextStyleFontSelector(fontTitle, fontsOf(keys), fontCallbacks, m_page.hooks().fonts, {}, parent);
        column->addWidget(side.fonts);
    }

    // Gathers one side's text colours from the model, both when the selector is built and at each
    // sync. The normal and nickname colours are passed on without a custom flag, while italic,
    // bold and the blockquote background carry theirs.
    [[nodiscard]] TextStyleColorSelector::Colors colorsOf(const SideKeys& keys) const {
        TextStyleColorSelector::Colors c;
        c.normal = colorOf(m_model, keys.text);
        c.italic = colorOf(m_model, keys.italic);
        c.bold = colorOf(m_model, keys.bold);
        c.useCustomItalic = m_model.flag(flagOf(keys.italic).c_str());
        c.useCustomBold = m_model.flag(flagOf(keys.bold).c_str());
        c.blockquoteBg = colorOf(m_model, keys.blockquote);
        c.useCustomBlockquoteBg = m_model.flag(flagOf(keys.blockquote).c_str());
        c.nicknameBg = colorOf(m_model, keys.nickname);
        return c;
    }

    // The same for fonts. Here the normal font is the one without a flag.
    [[nodiscard]] TextStyleFontSelector::Fonts fontsOf(const SideKeys& keys) const {
        TextStyleFontSelector::Fonts f;
        f.normal = m_model.text(keys.normalFont);
        f.italic = m_model.text(keys.italicFont);
        f.bold = m_model.text(keys.boldFont);
        f.useCustomItalic = m_model.flag(flagOf(keys.italicFont).c_str());
        f.useCustomBold = m_model.flag(flagOf(keys.boldFont).c_str());
        return f;
    }

    // Refreshes one side from the model. The opacity is read once and formatted by percentOf for
    // both the slider and its label, so that the two show the same text.
    void syncSide(const SideKeys& keys, Side& side) {
        side.swatch->setColor(colorOf(m_model, keys.bubble));
        const double opacity = m_model.number(keys.bubbleOpacity);
        side.opacity->setValue(opacity, percentOf(opacity));
        side.opacityValue->setText(percentOf(opacity));
        side.colors->setColors(colorsOf(keys));
        side.fonts->setFonts(fontsOf(keys));
    }

    // Copies the model into the widgets and never the other way. It runs on every changed signal,
    // so a write to the model from here could start the next round of the same signal.
    void sync() {
        const double ratio = m_model.number("chat_display_ratio");
        m_ratio->setValue(ratio, wholePercent(ratio));
        m_ratioValue->setText(wholePercent(ratio));
        m_ratioNote->setText(displayRatioNote(ratio));
        for (const auto& [key, toggle] : m_switches) toggle->setChecked(m_model.flag(key));
        const double background = m_model.number("background_opacity");
        m_background->setValue(background, percentOf(background));
        m_backgroundValue->setText(percentOf(background));
        const double font = m_model.number("font_size");
        // The size is a floating-point number in the model but is shown without its fraction: 14.9
        // appears as "14". The slider itself still receives the full value.
        m_fontSize->setValue(font, QString::number(qint64(std::trunc(font))));
        m_fontSizeValue->setText(QString::number(qint64(std::trunc(font))));
        syncSide(kUser, m_user);
        syncSide(kRole, m_role);
    }

    // The keys are taken by value on purpose. The coroutine goes on after its caller has returned,
    // and a reference could by then point to a lambda's capture that no longer exists.
    QCoro::Task<void> pickBubble(SideKeys keys) {
        // The tab can be destroyed while the picker is open. The guarded pointer then becomes
        // null, which is the way the code after the wait can tell.
        QPointer<InterfaceTab> self(this);
        const QColor defaultColor = QColor::fromRgba(QRgb(quint32(keys.bubbleDefault)));
        // Runs while the picker is open, so it captures the guarded pointer and not this. It
        // stores the default colour and turns the custom flag off; for the role side that means
        // 4280391411 and false.
        auto onReset = [self, keys](const QColor& color) {
            if (!self) return;
            self->m_model.setValue(keys.bubble, colorValue(color));
            self->m_model.setValue(flagOf(keys.bubble).c_str(), false);
        };
        auto picking = ColorPickerDialog::show(this, colorOf(m_model, keys.bubble), defaultColor, onReset,
                                               pickText("选择颜色", "Select color"));
        const std::optional<QColor> picked = co_await std::move(picking);
        // The test of self must come first, before any member is used. An empty result means that
        // no colour was chosen, and the model is then left as it is.
        if (!self || !picked) co_return;
        m_model.setValue(keys.bubble, colorValue(*picked));
        // A colour picked here counts as custom even if it equals the default; turning the flag
        // off is left to the reset callback.
        m_model.setValue(flagOf(keys.bubble).c_str(), true);
    }

    // Stores what the model holds at this moment, not what the widgets show. The exception is
    // caught here because this runs inside a Qt slot, and Qt does not support exceptions that
    // leave one.
    void saveAsDefault() {
        try {
            m_page.stores().preferences().saveDefaultDisplaySettings(m_model.displayDefaultsFromValues());
            ToastUtils::showInfo(pickText("显示设置已设为默认值", "These display settings are now the default"));
        } catch (const std::exception& e) {
            ToastUtils::showError(pickText("保存默认设置失败: ", "Saving the default settings failed: ") + errorText(e));
        }
    }

    // Asks first, then removes the stored default, then resets the values of the open
    // conversation. With this order a failed removal leaves the conversation's own settings
    // untouched.
    QCoro::Task<void> askResetDefault() {
        QPointer<InterfaceTab> self(this);
        AppNavigator* nav = AppNavigator::of(this);
        auto asking = ChoiceDialog::ask(nav, pickText("确认重置", "Confirm Reset"),
                                        pickText("确定要重置显示设置为系统默认值吗？这将清除您之前保存的默认设置。",
                                                 "Are you sure you want to reset the display settings to the system "
                                                 "default value? This will clear all your previous default settings."),
                                        {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}});
        const int answer = co_await std::move(asking);
        // The answer is the index in the list of buttons: 0 is Cancel and 1 is Confirm. Any other
        // number, too, is taken as a refusal.
        if (!self || answer != 1) co_return;
        try {
            m_page.stores().preferences().clearDefaultDisplaySettings();
        } catch (const std::exception& e) {
            ToastUtils::showError(pickText("重置默认设置失败: ", "Resetting the display settings failed: ") +
                                  errorText(e));
            // Leaves before the model is reset, so the message about success can't follow the one
            // about the failure.
            co_return;
        }
        m_model.resetDisplayValues();
        ToastUtils::showInfo(pickText("显示设置已重置为默认值", "The display settings are back to their defaults"));
    }

    ChatManagementPage& m_page;
    ChatManagementModel& m_model;
    EnhancedSlider* m_ratio = nullptr;
    QLabel* m_ratioValue = nullptr;
    QLabel* m_ratioNote = nullptr;
    // Pairs each switch of the table with its model key so that sync can refresh them in one loop.
    // The keys are literals and need no owner.
    std::vector<std::pair<const char*, ToggleSwitch*>> m_switches;
    EnhancedSlider* m_background = nullptr;
    QLabel* m_backgroundValue = nullptr;
    EnhancedSlider* m_fontSize = nullptr;
    QLabel* m_fontSizeValue = nullptr;
    Side m_user, m_role;
};

}  // namespace

// The tab is a child of the page from its construction on, so the caller must not delete it as
// well.
QWidget* makeInterfaceTab(ChatManagementPage& page) { return new InterfaceTab(page); }

}  // namespace vorel::chat_management
