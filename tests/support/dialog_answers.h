#pragma once

#include "core/ui/choice_dialog.h"

#include <QApplication>
#include <QList>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace vorel::test {

// Answers the next dialog of type D that becomes visible with `act`, from the event loop.
template <typename D>
void whenDialog(std::function<void(D*)> act) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(d);
                return;
            }
    });
    timer->start();
}

// Answers the next question dialogs in turn: a button index, or -1 to close the dialog.
inline void answerChoices(QList<int> answers) {
    if (answers.isEmpty()) return;
    const int index = answers.takeFirst();
    whenDialog<ChoiceDialog>([index, answers](ChoiceDialog* d) {
        if (index < 0)
            d->reject();
        else
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("choice%1").arg(index)), Qt::LeftButton);
        answerChoices(answers);
    });
}

}  // namespace vorel::test
