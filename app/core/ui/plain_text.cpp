#include "core/ui/plain_text.h"

#include <QLabel>

namespace vorel {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString plainToolTip(const QString& text) {
    // A tooltip is read as markup only when it looks like markup: only then is it escaped.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString escapedForRichText(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace vorel
