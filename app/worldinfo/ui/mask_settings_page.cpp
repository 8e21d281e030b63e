/*
 * Shows the stored masks as a list of cards and lets the user add, edit, delete and activate them.
 * The handlers write to RoleStore and leave the widgets alone; the store's maskChanged signal is
 * passed on to m_masks, whose rules from listRules say how to read the rows, order them and redraw
 * through rebuild. Rows can therefore change while a dialog is open, so handlers copy what they
 * need from a row before they suspend and identify masks to the store by id, not by index.
 */
#include "worldinfo/ui/mask_settings_page.h"

#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/avatar_circle.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/owned_dialog.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/swipe_gesture.h"
#include "platform/log.h"
#include "storage/stores/role_store.h"
#include "worldinfo/ui/mask_config_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace vorel {

namespace {

// The flag is stored as the text "true" or "false", and any other text counts as inactive.
bool isActive(const Json& mask) { return jsonText(mask, "isActive") == QLatin1String("true"); }

}  // namespace

// The store is held by reference and must outlive the page. The rules given to m_masks capture
// this while m_list is still null, which works because they are called later.
MaskSettingsPage::MaskSettingsPage(RoleStore& roles, QWidget* parent)
    : QWidget(parent), m_roles(roles), m_masks(this, listRules()), m_list(nullptr) {
    setObjectName(QStringLiteral("appPage"));
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* back = new QToolButton(this);
    setPaintedIcon(back, PaintedIcon::back);
    back->setObjectName(QStringLiteral("maskListBack"));
    auto* add = new QToolButton(this);
    setPaintedIcon(add, PaintedIcon::plus);
    add->setObjectName(QStringLiteral("maskListAdd"));
    bar->addWidget(back);
    bar->addWidget(new QLabel(pickText("面具列表", "Mask List"), this), 1);
    bar->addWidget(add);
    column->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    m_list = new QVBoxLayout(body);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto nav = AppNavigator::of(this)) nav->pop();
    });
    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(handleAddMask()); });
    connect(&m_roles, &RoleStore::maskChanged, this,
            [this](const QString& id, StoreChanges kinds) { m_masks.note(id, kinds); });
    // Both calls come after m_list exists, since rebuild writes into it. Drawing once before load
    // gives the page its content, or the empty hint, without waiting for the rows.
    rebuild();
    m_masks.load();
}

// Both readers fetch the full list and hand it to m_order before returning rows, so that before
// compares positions from the same read the rows came from.
ListFollower<Json>::Rules MaskSettingsPage::listRules() {
    ListFollower<Json>::Rules rules;
    rules.keyOf = [](const Json& mask) { return jsonText(mask, "id"); };
    rules.readAll = [this] {
        const Json masks = m_roles.getMaskConfigs();
        m_order.take(masks);
        return readyTask(rowsOf(masks));
    };
    // Although a few ids are asked for, the whole list is read, because a mask's place depends on
    // the others around it.
    rules.read = [this](std::vector<QString> ids) {
        const Json masks = m_roles.getMaskConfigs();
        m_order.take(masks);
        return readyTask(recordsById(masks, ids));
    };
    rules.before = [this](const Json& a, const Json& b) { return m_order.before(a, b); };
    // The changed ids are ignored and the whole list is redrawn.
    rules.shown = [this](const std::vector<QString>&) { rebuild(); };
    return rules;
}

// Gives null for an index out of range, including the -1 that a card's lookup returns once its
// mask is gone. The pointer leads into the rows of m_masks, so it must not be used after a
// suspension or a change to the rows.
const Json* MaskSettingsPage::maskAt(int index) const {
    const auto& masks = m_masks.rows();
    return index >= 0 && index < int(masks.size()) ? &masks[size_t(index)] : nullptr;
}

// Keeps up to 20 UTF-16 units: a text of 20 is shown whole, one of 21 becomes its first 20 plus
// three dots. The placeholder is for a missing field; a stored empty description shows as empty.
QString MaskSettingsPage::shortDescription(const Json& mask) {
    if (!mask.contains("desp")) return pickText("暂无描述", "No description");
    const QString desp = jsonText(mask, "desp");
    return desp.size() > 20 ? desp.left(20) + QStringLiteral("...") : desp;
}

void MaskSettingsPage::toggleActive(int index) {
    const Json* mask = maskAt(index);
    if (!mask) return;
    const QString id = jsonText(*mask, "id");
    // At most one mask is active: choosing one passes the flag to it, choosing the active one
    // clears it.
    m_roles.editMaskConfigs([&id](Json& masks) {
        // Looks for the mask before changing anything. Without this pass, a mask already removed
        // from the store would still cause the second loop to clear the flag of every other mask.
        bool found = false;
        for (const Json& m : masks) found |= jsonText(m, "id") == id;
        if (!found) return false;
        for (Json& m : masks) {
            // With A active and B not, choosing B gives A "false" and B "true"; choosing B again
            // leaves both "false". The flag is read from the stored mask, not from the row on
            // screen.
            if (jsonText(m, "id") == id)
                m["isActive"] = isActive(m) ? "false" : "true";
            else
                m["isActive"] = "false";
        }
        return true;
    });
}

QCoro::Task<void> MaskSettingsPage::handleAddMask() {
    QPointer<MaskSettingsPage> self(this);
    // The dialog's callback writes here by reference. Being declared before the dialog, it is
    // destroyed after it, so the reference stays valid for as long as the dialog exists.
    std::optional<Json> submitted;
    OwnedDialog<MaskConfigDialog> dialog(new MaskConfigDialog(
        std::nullopt, [&submitted](const Json& m) { submitted = m; }, DialogRunner::host(this)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    // Nothing was submitted if the dialog was closed without saving.
    if (!self || !submitted) co_return;
    (*submitted)["isActive"] = "false";
    // The new mask goes in as inactive, so adding one does not disturb the current choice.
    m_roles.putMaskConfig(*submitted, RoleStore::Place::Front);
}

QCoro::Task<void> MaskSettingsPage::handleEditMask(int index) {
    const Json* listed = maskAt(index);
    if (!listed) co_return;
    QPointer<MaskSettingsPage> self(this);
    // A copy, because the rows may be replaced while the dialog is open and the listed pointer
    // would then dangle.
    const Json original = *listed;
    std::optional<Json> submitted;
    OwnedDialog<MaskConfigDialog> dialog(new MaskConfigDialog(
        original, [&submitted](const Json& m) { submitted = m; }, DialogRunner::host(this)));
    auto shown = DialogRunner::run(dialog.get());
    co_await std::move(shown);
    if (!self || !submitted) co_return;
    // The stored mask takes the edit and keeps its flag as it is stored now (another page may have
    // chosen another mask meanwhile).
    m_roles.editMaskConfig(jsonText(original, "id"), [&submitted](Json& stored) {
        (*submitted)["isActive"] = toStd(jsonText(stored, "isActive", QStringLiteral("false")));
        // The whole record is replaced: what remains stored is the dialog's four fields plus the
        // flag set just above.
        stored = *submitted;
        return true;
    });
}

// Gives false for an unknown index, a declined confirmation or a page destroyed meanwhile;
// otherwise the result is the store's own answer.
QCoro::Task<bool> MaskSettingsPage::handleDeleteMask(int index) {
    const Json* listed = maskAt(index);
    if (!listed) co_return false;
    QPointer<MaskSettingsPage> self(this);
    // The id and the name are copied out before the confirmation suspends, so the row is not
    // needed afterwards.
    const QString id = jsonText(*listed, "id");
    ConfirmWordDialog::Texts texts;
    texts.title = pickText("确认删除", "Confirm Delete");
    texts.subject = pickText("面具：", "Mask: ") + jsonText(*listed, "name");
    texts.message = pickText("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:");
    texts.hint = pickText("请输入delete", "Please enter delete");
    texts.confirmLabel = pickText("删除", "Delete");
    texts.wrongWordWarning = pickText("输入不匹配", "The word does not match");
    // The word to type is the same in both languages, and the message and hint above quote it, so
    // the three have to change together.
    auto asking = ConfirmWordDialog::ask(AppNavigator::of(this), QStringLiteral("delete"), texts);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return false;
    co_return m_roles.removeMaskConfig(id);
}

// Discards the old cards and builds new ones from the current rows. The cards keep no state of
// their own, so nothing has to be carried over.
void MaskSettingsPage::rebuild() {
    clearLayout(m_list);
    const std::vector<Json>& masks = m_masks.rows();
    if (masks.empty()) {
        auto* empty =
            new QLabel(pickText("面具是聊天时用户对自己的设定，可点击右上角添加",
                                "Mask is the user's setting in chat, you can click the top right corner to add"));
        empty->setObjectName(QStringLiteral("maskListEmpty"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: grey;"));
        m_list->addWidget(empty);
        m_list->addStretch();
        return;
    }
    for (const Json& mask : masks) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("maskCard"));
        auto* row = new QHBoxLayout(card);
        auto* avatar = new AvatarCircle(40, card);
        avatar->setSource(jsonText(mask, "avatar"));
        row->addWidget(avatar);
        auto* texts = new QVBoxLayout();
        // The placeholder covers a missing name field, not an empty one.
        auto* name =
            plainLabel(mask.contains("name") ? jsonText(mask, "name") : pickText("未命名面具", "Unnamed Mask"), card);
        QFont bold = name->font();
        bold.setBold(true);
        bold.setPixelSize(18);
        name->setFont(bold);
        texts->addWidget(name);
        auto* desp = plainLabel(shortDescription(mask), card);
        desp->setObjectName(QStringLiteral("maskDescription"));
        texts->addWidget(desp);
        row->addLayout(texts, 1);
        auto* toggle = new QToolButton(card);
        toggle->setObjectName(QStringLiteral("maskActiveToggle"));
        const bool active = isActive(mask);
        setPaintedIcon(toggle, active ? PaintedIcon::radioOn : PaintedIcon::radioOff, 24,
                       active ? AppTheme::scheme().primary : QColor());
        toggle->setProperty("active", active);
        row->addWidget(toggle);
        // Copied because the handlers below outlive this loop, and the row that mask refers to may
        // be replaced before a click.
        const QString id = jsonText(mask, "id");
        // Finds the row at the moment of the click rather than fixing the index now. A card built
        // for row 2 still reaches its own mask if another one has since been put in front and
        // moved it to row 3.
        auto indexOf = [this, id] {
            const auto& listed = m_masks.rows();
            for (int k = 0; k < int(listed.size()); ++k)
                if (jsonText(listed[size_t(k)], "id") == id) return k;
            return -1;
        };
        connect(toggle, &QToolButton::clicked, this, [this, indexOf] { toggleActive(indexOf()); });
        // Swiping right asks to delete and swiping left opens the editor. The bool from
        // handleDeleteMask is not used here.
        new SwipeGesture(card, {{SwipeGesture::Direction::Right, pickText("删除", "Delete"),
                                 [this, indexOf](QPoint) { fireAndForget(handleDeleteMask(indexOf())); }},
                                {SwipeGesture::Direction::Left, pickText("编辑", "Edit"),
                                 [this, indexOf](QPoint) { fireAndForget(handleEditMask(indexOf())); }}});
        m_list->addWidget(card);
    }
    // The stretch takes up the spare height, so a few cards stay together at the top.
    m_list->addStretch();
}

}  // namespace vorel
