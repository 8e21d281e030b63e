#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace vorel {

// One tool the model may call: its name, what it does, its arguments as a JSON Schema object and
// the handler that runs it with the model's arguments (an object) and answers a result map. A
// handler reports its own failures in the map; one that throws anyway answers {"error": …}.
struct AgentTool {
    using Handler = std::function<QCoro::Task<Json>(Json arguments)>;

    QString name;
    QString description;
    Json inputSchema = Json::object();
    Handler handler;
};

using AgentToolList = QList<AgentTool>;

}  // namespace vorel
