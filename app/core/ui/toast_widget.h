#pragma once

#include "platform/vorel_export.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace vorel {

// One toast bar: its text, and the controls of its kind. It only reports what the user did; the
// messenger and ToastUtils decide what follows.
class VOREL_EXPORT ToastWidget final : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Info, Warning, Error, Persistent };

    struct Options {
        QString copyLabel, closeLabel;           // error
        QString actionLabel;                     // persistent
        std::optional<QColor> background, text;  // persistent
    };

    ToastWidget(Kind kind, const QString& text, const Options& options, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString text() const { return m_text; }

Q_SIGNALS:
    void closeRequested();
    void copyRequested();
    void actionTriggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void addActionRow(QVBoxLayout* column, const QString& label);
    Kind m_kind;
    QString m_text;
    QLabel* m_label = nullptr;
    QTimer m_longPress;
    bool m_longPressFired = false;
    std::optional<int> m_swipeStartX;
};

}  // namespace vorel
