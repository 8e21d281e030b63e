/*
 * Start-up here consists of writing one line to the log.
 */
#include "core/startup.h"

#include "core/log.h"

namespace vorel {

void Startup::main() { logLine(QStringLiteral("Vorel 启动")); }

}  // namespace vorel
