#pragma once

#include "ai/chat_service.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

class QStackedWidget;

namespace vorel {

class ApiConfigStore;
class BusyButton;
class PromptStore;
class TextareaWithFullScreen;
class TextDiffView;

// The AI role update: the person describes how the role should change, the active configuration's
// chat model rewrites the role's card fields, and the page shows the change as one text difference
// from the role as it came to the proposal. Accepting pops the page with the proposed map (a
// QVariant holding a Json object); closing pops it with nothing. Every request starts again from
// the map the page was opened with.
class VOREL_EXPORT RoleUpdateAIPage final : public QWidget {
    Q_OBJECT
public:
    // `arguments`: the role's card fields as a QVariant holding a Json object (the order of its
    // keys is kept) or as a QVariantMap; anything else gives an empty map.
    RoleUpdateAIPage(const ApiConfigStore& configs, const PromptStore& prompts, const QVariant& arguments,
                     QWidget* parent = nullptr);
    ~RoleUpdateAIPage() override;

    [[nodiscard]] static Json argumentsFrom(const QVariant& arguments);

    QCoro::Task<void> submitModification();
    void acceptChanges();
    void discardChanges();

    [[nodiscard]] const Json& baseData() const { return m_base; }
    [[nodiscard]] const Json& proposedData() const { return m_proposed; }
    [[nodiscard]] bool isComparisonShown() const { return m_comparison; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] TextDiffView* diffView() const { return m_diff; }

private:
    void generateDiff();
    void updateState();

    const ApiConfigStore& m_configs;
    CustomPromptMap m_overrides;
    ChatService m_chat;
    Json m_base;
    Json m_proposed;
    bool m_busy = false;
    bool m_comparison = false;

    TextareaWithFullScreen* m_request = nullptr;
    BusyButton* m_submit = nullptr;
    QWidget* m_decisionBar = nullptr;
    QStackedWidget* m_lower = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_comparisonPanel = nullptr;
    TextDiffView* m_diff = nullptr;
};

}  // namespace vorel
