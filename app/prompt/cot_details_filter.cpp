#include "prompt/cot_details_filter.h"

#include <QRegularExpression>

namespace vorel {

QString filterCotDetails(const QString& text) {
    if (text.isEmpty()) return text;
    static const QRegularExpression marker(
        QStringLiteral(R"(<fakecot\s*/?>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QStringView view(text);
    const QLatin1String open("<details"), close("</details>");
    QString out;
    qsizetype pos = 0;   // start of the text not yet copied
    qsizetype scan = 0;  // where to look for the next opening tag
    while (scan < view.size()) {
        const qsizetype start = view.indexOf(open, scan, Qt::CaseInsensitive);
        if (start < 0) break;
        const qsizetype tagEnd = view.indexOf(QLatin1Char('>'), start + open.size());
        if (tagEnd < 0) break;  // no opening tag can complete after this point either
        const qsizetype end = view.indexOf(close, tagEnd + 1, Qt::CaseInsensitive);
        if (end < 0) break;
        const qsizetype blockEnd = end + close.size();
        if (marker.match(view.mid(start, blockEnd - start)).hasMatch()) {
            out += view.mid(pos, start - pos);
            pos = blockEnd;
        }
        scan = blockEnd;
    }
    if (pos == 0) return text;
    out += view.mid(pos);
    return out;
}

}  // namespace vorel
