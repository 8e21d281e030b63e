#pragma once

#include "ai/agent/agent_chat_model.h"
#include "ai/agent/agent_tool.h"

#include <QHash>
#include <QList>
#include <QString>

namespace vorel {

// The tools of one agent under names every protocol accepts (^[a-zA-Z0-9_-]{1,64}$). A name outside
// that set goes on the wire mapped (other characters as "_", cut to 64 characters, made unique with a
// counter) and a call by the mapped name reaches its tool. A second tool with a name already taken is
// dropped with a log line.
class AgentToolNames {
public:
    explicit AgentToolNames(const AgentToolList& tools);

    [[nodiscard]] const QList<AgentToolSpec>& specs() const { return m_specs; }
    // The tool a call names, or null.
    [[nodiscard]] const AgentTool* toolFor(const QString& wireName) const;
    [[nodiscard]] QStringList names() const;

    [[nodiscard]] static bool isValidName(const QString& name);

private:
    AgentToolList m_tools;
    QList<AgentToolSpec> m_specs;
    QHash<QString, int> m_byWire;
};

}  // namespace vorel
