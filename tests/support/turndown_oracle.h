#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace vorel::test {

// Debian's node-turndown, the converter our HTML-to-Markdown conversion follows: the Markdown it
// makes of `html`, with the web-page tool's style options or with its own defaults. nullopt when
// Node.js or the package is missing (scripts/bootstrap.sh installs both).
inline std::optional<QString> turndownOracle(const QString& html, bool webPageStyle) {
    static const char* kModuleDir = "/usr/share/nodejs";
    if (!QFileInfo::exists(QString::fromLatin1(kModuleDir) + QStringLiteral("/turndown"))) return std::nullopt;
    static const char* kScript = R"JS(
const TurndownService = require('turndown');
let html = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => { html += d; });
process.stdin.on('end', () => {
  const options = process.argv[1] === 'web' ? {headingStyle: 'atx', bulletListMarker: '-',
      codeBlockStyle: 'fenced', emDelimiter: '*', strongDelimiter: '**'} : undefined;
  process.stdout.write(new TurndownService(options).turndown(html));
});
)JS";
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), QString::fromLatin1(kModuleDir));
    node.setProcessEnvironment(env);
    node.start(QStringLiteral("node"), {QStringLiteral("-e"), QString::fromLatin1(kScript),
                                        webPageStyle ? QStringLiteral("web") : QStringLiteral("default")});
    if (!node.waitForStarted(10000)) return std::nullopt;
    node.write(html.toUtf8());
    node.closeWriteChannel();
    if (!node.waitForFinished(60000) || node.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(node.readAllStandardOutput());
}

// Markdown with every run of white space as one space, for comparing two converters' output.
inline QString normalizedWhitespace(const QString& markdown) {
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return QString(markdown).replace(runs, QStringLiteral(" ")).trimmed();
}

}  // namespace vorel::test
