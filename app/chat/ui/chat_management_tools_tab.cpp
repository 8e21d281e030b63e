// The Tools tab: which built-in tools and MCP servers the model may use in this chat (each switch
// applies at once), and the way to the chat's notebook.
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
#include "core/ui/layout_helpers.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <QVBoxLayout>
#include <QVariantMap>

namespace vorel::chat_management {

namespace {

// The icon is drawn for the screen's pixel ratio, so its 20 pixels stay sharp on a scaled display.
// Its colour is the scheme's primary at the moment the heading is made.
QWidget* cardHeading(PaintedIcon icon, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 4);
    auto* mark = new QLabel(row);
    mark->setPixmap(paintedIconPixmap(icon, 20, AppTheme::scheme().primary, row->devicePixelRatioF()));
    line->addWidget(mark);
    line->addWidget(heading(title, row), 1);
    return row;
}

// Callers cast the frame's layout() to QVBoxLayout without a check, so the layout made here must
// stay of that type. The "role" property is there for style sheet rules to match on, while the
// object name tells one card from another.
QFrame* card(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setProperty("role", QStringLiteral("card"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 12, 12, 12);
    return frame;
}

// What the row shows of a server's address: never the user name or password some addresses carry.
QString shownAddress(const QString& url) {
    // Name and password are removed together. An address without them is returned exactly as
    // stored, not in the form QUrl would write it.
    const QUrl parsed(url);
    return parsed.isValid() && !parsed.userInfo().isEmpty() ? parsed.toString(QUrl::RemoveUserInfo) : url;
}

// The model holds the offered tools, the servers and two JSON objects with the switch states.
// sync() draws rows from these, and a click hands the new value back to the model. The rows are
// rebuilt only when their content differs from the last build; otherwise the existing switches are
// just set again.
class ToolsTab final : public QWidget {
public:
    explicit ToolsTab(ChatManagementPage& page) : QWidget(&page), m_page(page), m_model(page.model()) {
        setObjectName(QStringLiteral("chatToolsTab"));
        const TabColumn tab = makeTabColumn(this, "chatToolsScroll");
        QVBoxLayout* column = tab.column;
        QWidget* body = column->parentWidget();
        column->addWidget(heading(pickText("工具设置", "Tools Settings"), body, true, 16));
        column->addWidget(note(pickText("选择在对话中启用的工具，Agent 模式下可用。",
                                        "Select the tools to enable in the conversation. Available in Agent mode."),
                               body));
        QFrame* tools = card(body, "chatBuiltinToolsCard");
        static_cast<QVBoxLayout*>(tools->layout())
            ->addWidget(cardHeading(PaintedIcon::wrench, pickText("内置工具", "Built-in tools"), tools));
        // The rows get a layout of their own below the card's heading, so clearing it for a
        // rebuild leaves the heading in place.
        m_toolRows = new QVBoxLayout();
        // The row layout has to be inside the card before sync() runs, because sync() asks it for
        // parentWidget(), which a nested layout finds through the layout around it.
        static_cast<QVBoxLayout*>(tools->layout())->addLayout(m_toolRows);
        column->addWidget(tools);
        QFrame* servers = card(body, "chatMcpServersCard");
        static_cast<QVBoxLayout*>(servers->layout())
            ->addWidget(cardHeading(PaintedIcon::plug, pickText("MCP 服务器", "MCP server"), servers));
        m_serverRows = new QVBoxLayout();
        static_cast<QVBoxLayout*>(servers->layout())->addLayout(m_serverRows);
        column->addWidget(servers);
        // The notebook page comes with its own area; without its route there is nothing to open.
        if (m_page.offersRoute(QLatin1String(routes::kChatNotebook))) column->addWidget(notebookCard(body));
        column->addStretch();
        connect(&m_model, &ChatManagementModel::changed, this, [this] { sync(); });
        // The first call always builds the rows, as m_built is still false. It must follow the
        // creation of both row layouts.
        sync();
    }

private:
    // Opens the notebook by route name and passes the chat's id as the argument. The constructor
    // calls this only when the page offers that route.
    QWidget* notebookCard(QWidget* parent) {
        QFrame* frame = card(parent, "chatNotebookCard");
        auto* column = static_cast<QVBoxLayout*>(frame->layout());
        column->addWidget(cardHeading(PaintedIcon::notes, pickText("记事本管理", "Notebook Management"), frame));
        column->addWidget(
            note(pickText("管理记事本数据，包括角色信息、场景状态和重要物品",
                          "Manage notebook data including character info, scene states, and important items"),
                 frame));
        auto* open = new QPushButton(paintedIcon(PaintedIcon::search),
                                     pickText("管理记事本数据", "Manage Notebook Data"), frame);
        open->setObjectName(QStringLiteral("chatManageNotebook"));
        column->addWidget(open);
        connect(open, &QPushButton::clicked, this, [this] {
            // The navigator is looked up at the click instead of being kept, and without one the
            // button does nothing.
            AppNavigator* nav = AppNavigator::of(this);
            if (!nav) return;
            QVariantMap args;
            args.insert(QLatin1String(routes::args::kChatId), m_model.chatId());
            nav->pushNamed(QLatin1String(routes::kChatNotebook), args);
        });
        return frame;
    }

    // Builds one row with the title, the widgets in "under" below it and the switch on the right.
    // The switch comes back through "created", which must not be null; callers use it to attach
    // the tool name or server id and the click handler.
    static QWidget* switchLine(const QString& title, const QList<QWidget*>& under, bool on, bool enabled,
                               const char* name, QWidget* parent, ToggleSwitch** created) {
        auto* row = new QWidget(parent);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* label = plainLabel(title, row);
        label->setWordWrap(true);
        texts->addWidget(label);
        for (QWidget* w : under) {
            // Callers make these widgets without a parent because the row does not exist yet. From
            // here the row owns them and they are deleted with it.
            w->setParent(row);
            texts->addWidget(w);
        }
        line->addLayout(texts, 1);
        auto* toggle = new ToggleSwitch(row);
        toggle->setObjectName(QLatin1String(name));
        // The state is set before the caller connects its handler, so drawing a row cannot write
        // to the model.
        toggle->setChecked(on);
        toggle->setEnabled(enabled);
        // The title is a separate label, so the switch is given the same text for screen readers.
        toggle->setAccessibleName(title);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        *created = toggle;
        return row;
    }

    // Hands a switch's change to the chat; a failure says so and the switch keeps its new value.
    static bool handedOver(const std::function<void()>& change, const QString& failurePrefix) {
        // Qt does not support exceptions passing out of a slot, so a std::exception stops here and
        // becomes a toast. The false result makes the caller skip its success message.
        try {
            change();
            return true;
        } catch (const std::exception& e) {
            ToastUtils::showError(failurePrefix + errorText(e));
            return false;
        }
    }

    // What the rows are made from, less the switches' states: while it stays the same, a change of
    // the model only moves switches. Rebuilding the rows under a switch just clicked would hide the
    // focused switch, and the scroll area would then scroll to the next one, moving the list under
    // the pointer.
    [[nodiscard]] QStringList rowsShape() const {
        // The list holds a name and a description per tool, then an empty string, then one entry
        // per server. The empty string marks the border between the two groups.
        QStringList shape;
        for (const ChatManagementModel::ToolRow& tool : m_model.offeredTools) shape << tool.name << tool.description;
        shape << QString();
        // The whole server record is compared, so a new name, address or active state each leads
        // to a rebuild.
        for (const Json& server : m_model.mcpServers) shape << dumpCompact(server);
        return shape;
    }

    // A missing entry counts as off, and so does one that is not a boolean: a stored number 1
    // reads as off here. The temporary string behind c_str() lives until the call returns, which
    // is long enough because only the lookup needs it.
    static bool switchedOn(const Json& switches, const QString& key) {
        const Json* entry = jsonMember(switches, toStd(key).c_str());
        return entry && entry->is_boolean() && entry->get<bool>();
    }

    void sync() {
        const QStringList shape = rowsShape();
        // With the same shape, each switch is found by its object name and set from the key stored
        // in its property. No widget is deleted on this path, so a switch whose click caused the
        // change survives it.
        if (m_built && shape == m_shape) {
            for (ToggleSwitch* toggle : findChildren<ToggleSwitch*>(QStringLiteral("chatToolSwitch")))
                toggle->setChecked(switchedOn(m_model.enabledTools, toggle->property("toolName").toString()));
            for (ToggleSwitch* toggle : findChildren<ToggleSwitch*>(QStringLiteral("chatMcpSwitch")))
                toggle->setChecked(switchedOn(m_model.enabledMcpServers, toggle->property("serverId").toString()));
            return;
        }
        m_built = true;
        m_shape = shape;
        // The old rows go, along with the note for an empty list if that was showing, before
        // anything new is added.
        clearLayout(m_toolRows);
        QWidget* toolsParent = m_toolRows->parentWidget();
        if (m_model.offeredTools.isEmpty())
            m_toolRows->addWidget(note(pickText("没有可用的内置工具", "No built-in tools available"), toolsParent));
        for (const ChatManagementModel::ToolRow& tool : m_model.offeredTools) {
            ToggleSwitch* toggle = nullptr;
            const bool on = switchedOn(m_model.enabledTools, tool.name);
            m_toolRows->addWidget(switchLine(tool.name, {note(tool.description, nullptr)}, on, true, "chatToolSwitch",
                                             toolsParent, &toggle));
            // The path that only moves switches reads this property to know which tool a switch
            // belongs to, so it must be set on every new one.
            toggle->setProperty("toolName", tool.name);
            // The handler runs long after the loop, when the reference to the list entry may no
            // longer be valid, so it captures its own copy of the name.
            const QString name = tool.name;
            connect(toggle, &ToggleSwitch::clicked, this, [this, name](bool value) {
                // Capturing by reference is enough for the inner function, since handedOver()
                // calls it before returning.
                if (!handedOver([&] { m_model.switchTool(name, value); },
                                pickText("保存工具设置失败：", "Failed to save tool settings: ")))
                    return;
                ToastUtils::showInfo(
                    value ? pickText(QStringLiteral("工具 %1 已启用"), QStringLiteral("Tool %1 enabled")).arg(name)
                          : pickText(QStringLiteral("工具 %1 已禁用"), QStringLiteral("Tool %1 disabled")).arg(name));
            });
        }
        clearLayout(m_serverRows);
        QWidget* serversParent = m_serverRows->parentWidget();
        if (m_model.mcpServers.empty())
            m_serverRows->addWidget(note(pickText("还没有可用的 MCP 服务器，请先在“设置 → 进阶设置 → MCP 服务器”中添加",
                                                  "No MCP servers yet: add them under Settings → Advanced Settings → MCP Servers"),
                                         serversParent));
        for (const Json& server : m_model.mcpServers) {
            const QString id = jsonText(server, "id");
            const QString name = jsonText(server, "name");
            // Reading the value as Json keeps whichever type was stored. The number 1 and the
            // boolean true both count as active; a missing member becomes 0 and thus inactive, and
            // so is a text "1".
            const Json active = server.value("is_active", Json(0));
            const bool isActive = active == Json(1) || active == Json(true);
            auto* status = new QWidget();
            auto* statusLine = new QHBoxLayout(status);
            statusLine->setContentsMargins(0, 0, 0, 0);
            auto* mark = new QLabel(status);
            const QColor tone = isActive ? QColor(0x43, 0xA0, 0x47) : AppTheme::scheme().error;
            // The tab's pixel ratio is used because the status widget has no parent yet and so is
            // not part of the window.
            mark->setPixmap(paintedIconPixmap(isActive ? PaintedIcon::checkCircle : PaintedIcon::close, 14, tone,
                                              devicePixelRatioF()));
            statusLine->addWidget(mark);
            statusLine->addWidget(note(isActive ? pickText("服务器已激活", "MCP server active")
                                                : pickText("服务器未激活", "MCP server inactive"),
                                       status),
                                  1);
            // The state is looked up by the server's id; the name serves only for display and
            // messages.
            const bool on = switchedOn(m_model.enabledMcpServers, id);
            ToggleSwitch* toggle = nullptr;
            // An inactive server's switch is disabled but still shows its stored state, so the
            // choice is visible and returns to use once the server is active.
            m_serverRows->addWidget(switchLine(name, {note(shownAddress(jsonText(server, "url")), nullptr), status}, on,
                                               isActive, "chatMcpSwitch", serversParent, &toggle));
            toggle->setProperty("serverId", id);
            connect(toggle, &ToggleSwitch::clicked, this, [this, id, name](bool value) {
                if (!handedOver([&] { m_model.switchMcpServer(id, value); },
                                pickText("保存MCP服务器设置失败：", "Failed to save MCP server settings: ")))
                    return;
                ToastUtils::showInfo(
                    value ? pickText(QStringLiteral("MCP服务器 %1 已启用"), QStringLiteral("MCP server %1 enabled"))
                                .arg(name)
                          : pickText(QStringLiteral("MCP服务器 %1 已禁用"), QStringLiteral("MCP server %1 disabled"))
                                .arg(name));
            });
        }
    }

    ChatManagementPage& m_page;
    ChatManagementModel& m_model;
    QVBoxLayout* m_toolRows = nullptr;
    QVBoxLayout* m_serverRows = nullptr;
    // The content the present rows were built from, compared with a fresh rowsShape() on each
    // change of the model.
    QStringList m_shape;
    bool m_built = false;
};

}  // namespace

QWidget* makeToolsTab(ChatManagementPage& page) { return new ToolsTab(page); }

}  // namespace vorel::chat_management
