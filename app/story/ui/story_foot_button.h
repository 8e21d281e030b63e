#pragma once

#include "platform/vorel_export.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace vorel {

class HoldAction;

// The story reader's large button at the foot of the page: its label (pulsing gently while the
// page is idle), an optional line of settings and the reading counter. A tap and the custom
// continuation are reported separately: the continuation by holding the button, or by its context
// menu entry, which its tooltip names. While busy it shows a spinner with its label and takes no
// input.
class VOREL_EXPORT StoryFootButton final : public QWidget {
    Q_OBJECT
public:
    explicit StoryFootButton(QWidget* parent = nullptr);

    void setTexts(const QString& label, const QString& settingsLine, const QString& counter);
    void setBusy(bool busy, const QString& label);
    // Whether the custom continuation is offered (every line shown); never while busy.
    void setCustomContinueOffered(bool offered);
    [[nodiscard]] HoldAction* customContinue() const { return m_customContinue; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] const QString& settingsLine() const { return m_settings; }
    [[nodiscard]] const QString& counter() const { return m_counter; }
    // The pulse's phase, 0 at rest to 1 at its largest (for the look only).
    [[nodiscard]] double pulse() const { return m_pulse; }
    [[nodiscard]] bool isPulsing() const;

    [[nodiscard]] QSize sizeHint() const override { return {320, 128}; }

Q_SIGNALS:
    void tapped();
    void customContinueRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_label;
    QString m_settings;
    QString m_counter;
    bool m_busy = false;
    bool m_pressed = false;
    bool m_customOffered = false;
    double m_pulse = 0;
    int m_spin = 0;
    QElapsedTimer m_pressClock;
    HoldAction* m_customContinue;
    QTimer m_spinner;
    QVariantAnimation* m_animation;
};

}  // namespace vorel
