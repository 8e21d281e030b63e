/*
 * Gives every tool it keeps a name the model may use on the wire, and finds the tool again when a
 * call comes back under that name. The constructor does this in one pass over the list, so earlier
 * tools get first pick of a name. Lookups afterwards only read what it stored.
 */
#include "ai/agent/agent_tool_names.h"

#include "platform/log.h"

#include <QRegularExpression>
#include <QSet>

namespace vorel {

namespace {
constexpr int kMaxToolNameLength = 64;

QString mappedToolName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        const bool ok =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        // Replaces one UTF-16 unit at a time, so "a.b" gives "a_b" and an emoji made of two units
        // gives "__".
        out += ok ? c : QChar(u'_');
    }
    if (out.isEmpty()) out = QStringLiteral("tool");
    return out.left(kMaxToolNameLength);
}
}  // namespace

bool AgentToolNames::isValidName(const QString& name) {
    static const QRegularExpression valid(QStringLiteral("^[a-zA-Z0-9_-]{1,64}$"));
    return valid.match(name).hasMatch();
}

AgentToolNames::AgentToolNames(const AgentToolList& tools) {
    QSet<QString> seen;
    for (const AgentTool& tool : tools) {
        if (seen.contains(tool.name)) {
            logLine(QStringLiteral("Agent - a second tool named \"%1\" is left out").arg(tool.name));
            continue;
        }
        seen.insert(tool.name);
        QString wire = isValidName(tool.name) ? tool.name : mappedToolName(tool.name);
        // A mapped name may meet another tool's: a counter at the end tells them apart.
        for (int n = 2; m_byWire.contains(wire); ++n) {
            const QString suffix = QStringLiteral("_%1").arg(n);
            // Cuts the base before adding the counter to keep the 64 limit: "_2" leaves room for
            // 62 characters. "a.b" followed by "a b" gives "a_b" and "a_b_2".
            wire = mappedToolName(tool.name).left(kMaxToolNameLength - int(suffix.size())) + suffix;
        }
        // Stores the index before the append, when the list size is still the position this tool
        // is about to take.
        m_byWire.insert(wire, int(m_tools.size()));
        m_tools.append(tool);
        const Json schema = tool.inputSchema.is_object() ? tool.inputSchema : Json{{"type", "object"}};
        m_specs.append(AgentToolSpec{wire, tool.description, schema});
    }
}

// The pointer leads into m_tools, so it must not outlive this object.
const AgentTool* AgentToolNames::toolFor(const QString& wireName) const {
    const auto it = m_byWire.find(wireName);
    return it == m_byWire.end() ? nullptr : &m_tools[*it];
}

QStringList AgentToolNames::names() const {
    QStringList out;
    for (const AgentTool& t : m_tools) out << t.name;
    return out;
}

}  // namespace vorel
