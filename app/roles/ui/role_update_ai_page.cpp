/*
 * Lets the user describe a change to a role in words, has an AI rewrite the role's JSON, and shows
 * old and new side by side for a decision. Two copies carry the work: m_base, fixed at
 * construction, and m_proposed, which a successful request replaces and a discard resets. The
 * flags m_busy and m_comparison decide what is visible, and updateState() must follow a change to
 * either. Nothing is stored here: accepting pops the page with the proposal as its result.
 */
#include "roles/ui/role_update_ai_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/text_diff_view.h"
#include "core/ui/textarea_with_full_screen.h"
#include "roles/role_assists.h"
#include "roles/role_update_ai.h"
#include "roles/ui/busy_button_p.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vorel {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

// Turns the route's argument into a JSON object whatever it was given. An empty QVariant, an array
// or a plain number all end as {}, so m_base is an object in every case.
Json RoleUpdateAIPage::argumentsFrom(const QVariant& arguments) {
    if (arguments.metaType() == QMetaType::fromType<Json>()) {
        const Json value = arguments.value<Json>();
        return value.is_object() ? value : Json::object();
    }
    // A Qt map has no direct way into Json here, so it goes through compact text: a map with name
    // = Ann becomes {"name":"Ann"} and is parsed back.
    if (arguments.canConvert<QVariantMap>()) {
        const QByteArray text = QJsonDocument::fromVariant(arguments.toMap()).toJson(QJsonDocument::Compact);
        if (auto parsed = parseJson(text); parsed && parsed->is_object()) return *parsed;
    }
    return Json::object();
}

// m_proposed is copied from m_base, so the class must declare m_base first; members are
// initialised in declaration order, not in the order written here.
RoleUpdateAIPage::RoleUpdateAIPage(const ApiConfigStore& configs, const PromptStore& prompts, const QVariant& arguments,
                                   QWidget* parent)
    : QWidget(parent), m_configs(configs), m_overrides(RoleAssists::loadOverrides(prompts)),
      m_base(argumentsFrom(arguments)), m_proposed(m_base) {
    setObjectName(QStringLiteral("appPage"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PageTitleBar(pickText("智能修改角色", "AI update role"), "roleUpdateClose", PaintedIcon::close,
                                 pickText("关闭", "Close"), this);
    column->addWidget(bar);

    auto* body = new QWidget(this);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(16, 8, 16, 16);
    content->setSpacing(8);
    column->addWidget(body, 1);

    // The request panel.
    content->addWidget(heading(pickText("描述你想要的修改：", "Describe the change you want:"), body));
    m_request = new TextareaWithFullScreen(
        {pickText("修改描述", "Describe the change"),
         pickText("例如：将角色的性格改为更加开朗活泼，增加一些幽默感...", "For example: make the role more cheerful and add some humour…"),
         3,
         {},
         false,
         false},
        body);
    m_request->setObjectName(QStringLiteral("roleUpdateRequest"));
    content->addWidget(m_request);
    // The button gets no caption here; updateState() sets it at the end of the constructor.
    auto* submit = new BusyButton(body);
    submit->setObjectName(QStringLiteral("roleUpdateSubmit"));
    submit->setProperty("role", QStringLiteral("filled"));
    m_submit = submit;
    content->addWidget(submit);
    connect(submit, &QPushButton::clicked, this, [this] { fireAndForget(submitModification()); });

    // The decision bar, while a proposal is shown.
    m_decisionBar = new QWidget(body);
    auto* decisions = new QHBoxLayout(m_decisionBar);
    decisions->setContentsMargins(0, 0, 0, 0);
    auto* discard = new QPushButton(pickText("放弃修改", "Discard modification"), m_decisionBar);
    discard->setObjectName(QStringLiteral("roleUpdateDiscard"));
    auto* accept = new QPushButton(pickText("接受修改", "Accept modification"), m_decisionBar);
    accept->setObjectName(QStringLiteral("roleUpdateAccept"));
    accept->setProperty("role", QStringLiteral("filled"));
    decisions->addWidget(discard, 1);
    decisions->addWidget(accept, 1);
    content->addWidget(m_decisionBar);
    connect(discard, &QPushButton::clicked, this, &RoleUpdateAIPage::discardChanges);
    connect(accept, &QPushButton::clicked, this, &RoleUpdateAIPage::acceptChanges);

    // The lower area: the placeholder, or the comparison.
    m_lower = new QStackedWidget(body);
    m_placeholder = new QWidget(m_lower);
    m_placeholder->setObjectName(QStringLiteral("roleUpdatePlaceholder"));
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->addStretch();
    auto* wand = new QLabel(m_placeholder);
    wand->setAlignment(Qt::AlignCenter);
    wand->setPixmap(paintedIconPixmap(PaintedIcon::magicWand, 64,
                                      AppTheme::withAlpha(AppTheme::scheme().onSurfaceVariant, 0.6),
                                      devicePixelRatioF()));
    placeholder->addWidget(wand);
    auto* hint = new QLabel(
        pickText("输入修改描述并提交，\nAI将帮你智能修改角色设定", "Describe the change and submit it; the AI rewrites the role for you."),
        m_placeholder);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    placeholder->addWidget(hint);
    placeholder->addStretch();
    m_lower->addWidget(m_placeholder);

    m_comparisonPanel = new QWidget(m_lower);
    auto* comparison = new QVBoxLayout(m_comparisonPanel);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->addWidget(heading(pickText("修改对比：", "Changes:"), m_comparisonPanel));
    auto* frame = new QFrame(m_comparisonPanel);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(1, 1, 1, 1);
    m_diff = new TextDiffView(frame);
    frameColumn->addWidget(m_diff);
    comparison->addWidget(frame, 1);
    m_lower->addWidget(m_comparisonPanel);
    content->addWidget(m_lower, 1);

    // Must come last, since it uses the button, the decision bar and the stacked widget built
    // above. With both flags unset it hides the bar and shows the placeholder.
    updateState();
}

// The body runs before members and child widgets are destroyed, so m_chat is still usable here.
RoleUpdateAIPage::~RoleUpdateAIPage() {
    // A reply that would arrive after the page is gone is not waited for.
    m_chat.cancel();
}

QCoro::Task<void> RoleUpdateAIPage::submitModification() {
    if (m_busy) co_return;
    // Trimming makes a request of only spaces or line breaks count as empty.
    const QString request = m_request->text().trimmed();
    if (request.isEmpty()) {
        ToastUtils::showWarning(pickText("请输入修改描述", "Please describe the change"));
        co_return;
    }
    // The page can be closed while the reply is awaited; this pointer lives in the coroutine and
    // turns null then.
    QPointer<RoleUpdateAIPage> self(this);
    // Set before the first suspension, so a second submit during the wait returns at the top.
    m_busy = true;
    updateState();
    std::optional<Json> proposal;
    QString failure;
    try {
        // The request is built on m_base, not on m_proposed. A second request therefore starts
        // from the original role again and does not add to a proposal still on show.
        auto requesting = RoleUpdateAI::request(m_configs, m_chat, m_overrides, m_base, request);
        proposal = co_await std::move(requesting);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Has to precede any use of a member, in the failure branch too.
    if (!self) co_return;
    if (proposal) {
        // Only success touches the proposal. After a failed second request the earlier proposal
        // and its comparison stay on screen and can still be accepted.
        m_proposed = std::move(*proposal);
        m_comparison = true;
        generateDiff();
    } else {
        ToastUtils::showError(pickText("修改失败: ", "AI modification failed: ") + QStringLiteral("Exception: ") +
                              failure);
    }
    m_busy = false;
    updateState();
}

void RoleUpdateAIPage::generateDiff() {
    // Both sides go through the same indented dump, so differences come from the roles' content
    // and not from formatting.
    fireAndForget(m_diff->showDifference(dumpIndented(m_base), dumpIndented(m_proposed)));
}

void RoleUpdateAIPage::acceptChanges() {
    // Without a proposal m_proposed merely equals m_base, so there is nothing to hand back.
    if (!m_comparison) return;
    // The result travels as a QVariant holding Json, the type the opener has to read it as.
    // Without a navigator the page simply stays open.
    if (AppNavigator* nav = AppNavigator::of(this)) nav->pop(QVariant::fromValue(m_proposed));
}

// The page stays open and the typed request is kept, so the user can reword it and submit again.
void RoleUpdateAIPage::discardChanges() {
    m_proposed = m_base;
    m_comparison = false;
    updateState();
}

// The two flags are independent: during a second request the button is disabled while the previous
// comparison and its decision bar remain visible.
void RoleUpdateAIPage::updateState() {
    m_submit->setEnabled(!m_busy);
    m_submit->setState(m_busy ? pickText("处理中...", "Processing...") : pickText("提交修改", "Submit modification"),
                       m_busy);
    m_decisionBar->setVisible(m_comparison);
    m_lower->setCurrentWidget(m_comparison ? m_comparisonPanel : m_placeholder);
}

}  // namespace vorel
