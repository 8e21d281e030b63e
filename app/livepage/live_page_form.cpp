/*
 * Turns the form into JSON and into a reply tag, and fills it from a stored page or a model's
 * tagged answer. Both JSON builders pass the two data texts through dataValue, so that text
 * holding JSON is embedded as a value instead of a quoted string. In the other direction,
 * readTaggedAnswer gathers the elements into a map and fromTaggedAnswer copies that map into a
 * form, leaving fields without an element empty.
 */
#include "livepage/live_page_form.h"

#include <QRegularExpression>

namespace vorel {

namespace {

// The pattern in readTaggedAnswer spells this prefix out again, so the two must change together.
constexpr char kTagPrefix[] = "VOrelLivePage";

// A data text as an export carries it: null when blank, the JSON value it holds, else the text.
Json dataValue(const QString& text, const QString& fallback) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return nullptr;
    if (std::optional<Json> parsed = parseJson(trimmed)) return std::move(*parsed);
    // Reached only when the text does not parse. The caller passes the wording to keep:
    // exportObject hands in the trimmed text, currentConfig the text as typed.
    return toStd(fallback);
}

const QStringList& knownKeys() {
    static const QStringList keys{QStringLiteral("Name"),     QStringLiteral("Slug"),       QStringLiteral("Icon"),
                                  QStringLiteral("ShowIcon"), QStringLiteral("HtmlCode"),   QStringLiteral("DataDefine"),
                                  QStringLiteral("DataDemo"), QStringLiteral("Note")};
    return keys;
}

}  // namespace

LivePageForm LivePageForm::fromConfig(const LivePageConfig& config) {
    LivePageForm form;
    form.name = config.name;
    form.slug = config.slug;
    form.icon = config.icon.value_or(QString());
    form.htmlCode = config.htmlCode;
    form.dataDefine = config.dataDefine.value_or(QString());
    form.dataDemo = config.dataDemo.value_or(QString());
    form.note = config.note.value_or(QString());
    form.showIcon = config.showIcon;
    return form;
}

Json LivePageForm::exportObject() const {
    Json out = Json::object();
    out["name"] = toStd(name.trimmed());
    out["slug"] = toStd(slug.trimmed());
    out["icon"] = toStd(icon.trimmed());
    out["showIcon"] = showIcon;
    out["htmlCode"] = toStd(htmlCode.trimmed());
    out["dataDefine"] = dataValue(dataDefine, dataDefine.trimmed());
    out["dataDemo"] = dataValue(dataDemo, dataDemo.trimmed());
    out["note"] = toStd(note.trimmed());
    return out;
}

QByteArray LivePageForm::exportBytes() const { return dumpCompact(exportObject()).toUtf8(); }

Json LivePageForm::currentConfig() const {
    Json out = Json::object();
    out["name"] = toStd(name);
    out["slug"] = toStd(slug);
    out["icon"] = toStd(icon);
    out["showIcon"] = showIcon;
    out["htmlCode"] = toStd(htmlCode);
    out["dataDefine"] = dataValue(dataDefine, dataDefine);
    out["dataDemo"] = dataValue(dataDemo, dataDemo);
    out["note"] = toStd(note);
    return out;
}

QString LivePageForm::copyTagText() const {
    return QStringLiteral("<LivePage slug=\"") + slug.trimmed() + QStringLiteral("\">\n") + dataDemo.trimmed() +
           QStringLiteral("\n</LivePage>");
}

std::optional<QHash<QString, QString>> LivePageForm::readTaggedAnswer(const QString& answer) {
    // The back reference makes the closing tag repeat the opening name, and the lazy body stops at
    // the first such tag. The class of space and non-space characters lets a body run over several
    // lines, which a plain dot would not.
    static const QRegularExpression element(QStringLiteral("<(VOrelLivePage\\w+)>([\\s\\S]*?)</\\1>"));
    QHash<QString, QString> fields;
    for (auto it = element.globalMatch(answer); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Cuts off the 13 characters of the prefix: VOrelLivePageSlug gives the key Slug.
        const QString key = m.captured(1).mid(int(qstrlen(kTagPrefix)));
        if (knownKeys().contains(key)) fields.insert(key, m.captured(2).trimmed());
    }
    // Elements of unknown names alone (another letter case, a made-up field) are no answer: they
    // would otherwise empty the whole form.
    if (fields.isEmpty()) return std::nullopt;
    return fields;
}

std::optional<LivePageForm> LivePageForm::fromTaggedAnswer(const QString& answer) {
    const std::optional<QHash<QString, QString>> fields = readTaggedAnswer(answer);
    if (!fields) return std::nullopt;
    LivePageForm form;
    form.name = fields->value(QStringLiteral("Name"));
    form.slug = fields->value(QStringLiteral("Slug"));
    form.icon = fields->value(QStringLiteral("Icon"));
    form.htmlCode = fields->value(QStringLiteral("HtmlCode"));
    form.dataDefine = fields->value(QStringLiteral("DataDefine"));
    form.dataDemo = fields->value(QStringLiteral("DataDemo"));
    form.note = fields->value(QStringLiteral("Note"));
    // A missing element reads as empty text, which is not "false", so the icon stays shown.
    // "False" switches it off, while "0" or "no" does not.
    form.showIcon = fields->value(QStringLiteral("ShowIcon")).toLower() != QLatin1String("false");
    return form;
}

}  // namespace vorel
