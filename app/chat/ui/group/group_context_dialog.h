#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDialog>

class QLabel;

namespace vorel {

// The context last sent to a role of a group chat, entry by entry with token counts (cl100k_base),
// their total, and a button that copies it all.
class VOREL_EXPORT GroupContextDialog final : public QDialog {
    Q_OBJECT
public:
    explicit GroupContextDialog(Json context, QWidget* parent = nullptr);

    [[nodiscard]] int totalTokens() const { return m_total; }
    [[nodiscard]] QLabel* totalLabel() const { return m_totalLabel; }
    // The clipboard text of Copy all; empty when there is nothing to copy.
    [[nodiscard]] QString copyText() const;
    void copyAll();

private:
    Json m_context;
    int m_total = 0;
    QLabel* m_totalLabel = nullptr;
};

}  // namespace vorel
