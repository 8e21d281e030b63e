#pragma once

#include "platform/vorel_export.h"
#include "prompt/prompt_values.h"

#include <QWidget>

class QLabel;

namespace vorel {

// The one-line strip of status fields a reply carries: "icon value" or "name: value" items
// separated by "·" on a translucent pill, scrolling sideways when too long. No fields: no space.
class VOREL_EXPORT ChatStatusBar final : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusBar(QWidget* parent = nullptr);
    void setFields(const TextMap& fields, double opacity = 0.8);
    // The strip as plain text, as a reader sees it.
    [[nodiscard]] QString displayText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_scroll;
    QLabel* m_label;
    QString m_plain;
    double m_opacity = 0.8;
};

}  // namespace vorel
