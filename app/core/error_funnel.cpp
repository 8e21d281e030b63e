#include "core/error_funnel.h"

#include "core/log.h"

#include <stdexcept>

namespace vorel {

namespace {
ErrorFunnel::Handler& handlerSlot() {
    static ErrorFunnel::Handler handler;
    return handler;
}
}  // namespace

bool ErrorFunnel::isFilteredError(const QString& text) {
    return text.contains(QLatin1String("_server")) && text.contains(QLatin1String("LateInitializationError"));
}

void ErrorFunnel::report(const QString& error, const QString& stackTrace) {
    if (isFilteredError(error)) {
        logLine(QStringLiteral("已过滤未捕获的 MCP _server 初始化错误: ") + error);
        return;
    }
    logLine(QStringLiteral("未捕获的异常: ") + error + QLatin1Char('\n') + stackTrace);
    if (auto& h = handlerSlot()) h(error, stackTrace);
}

void ErrorFunnel::report(std::exception_ptr error) { report(describe(error)); }

void ErrorFunnel::setHandler(Handler handler) { handlerSlot() = std::move(handler); }

QString ErrorFunnel::describe(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace vorel
