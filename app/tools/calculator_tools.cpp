// The calculator and the calendar tools (calendars are not available on the desktop).
#include "core/error_text.h"
#include "tools/tool_arguments.h"
#include "tools/tool_service.h"
#include "tools/tool_service_p.h"

#include <cmath>
#include <stdexcept>

namespace vorel {

namespace {

using tools::failure;
using tools::success;

// A refusal of the calculator; its description reads as the argument errors of other tools do.
class InvalidArgument : public std::runtime_error {
public:
    // Thrown only within calculate, whose catch block turns it into a failure answer. The text is
    // stored as UTF-8, so Chinese reasons survive the trip through what().
    explicit InvalidArgument(const QString& reason)
        : std::runtime_error(("Invalid argument(s): " + reason).toStdString()) {}
};

// The shortest text that reads back as the same number, whole values with ".0" (2.0, 0.1, 1e+21).
QString realText(double value) {
    // Taken first because QString::number would write these values as "nan" and "inf".
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Fixed notation for whole values below 1e21: 1e20 is written out with all its digits and
    // ".0", while 1e21 goes on to the general form and gives "1e+21".
    if (value == std::floor(value) && std::abs(value) < 1e21)
        return QString::number(value, 'f', 0) + QStringLiteral(".0");
    // Enough digits to read back exactly and no more, so 0.1 stays "0.1" while the sum of 0.1 and
    // 0.2 shows as "0.30000000000000004".
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // "1e+07" reads as "1e+7".
    static const QRegularExpression exponentZeros(QStringLiteral("e([+-])0+(\\d)"));
    // The pattern keeps the sign and the last digit, so "1e-07" becomes "1e-7"; "1e+21" has no
    // zero after the sign and stays as it is.
    return text.replace(exponentZeros, QStringLiteral("e\\1\\2"));
}

// JSON has no infinity or NaN, so such a result becomes null. An overflow like 1e308 times 10 is
// therefore still a success with a null result, and only the expression shows what was asked.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Takes the arguments by value, so they live in the coroutine's own frame. Bad arguments and
// refused operations throw, and the one handler at the end makes a failure answer of them, so no
// std::exception leaves this function.
QCoro::Task<Json> calculate(Json arguments) {
    try {
        const ToolArguments args(arguments);
        const QString operation = args.requiredText("operation");
        const double a = args.requiredNumber("a");
        const std::optional<double> b = args.number("b");
        // b is optional when read, because sqrt works without it; the operations with two operands
        // insist on it here, each with its own message.
        auto needsB = [&b](const char* zh, const char* en) {
            if (!b) throw InvalidArgument(pickText(zh, en));
            return *b;
        };
        double result = 0;
        QString expression;
        if (operation == QLatin1String("add")) {
            const double y = needsB("加法运算需要两个数字", "Addition requires two numbers");
            result = a + y;
            expression = realText(a) + QStringLiteral(" + ") + realText(y);
        } else if (operation == QLatin1String("subtract")) {
            const double y = needsB("减法运算需要两个数字", "Subtraction requires two numbers");
            result = a - y;
            expression = realText(a) + QStringLiteral(" - ") + realText(y);
        } else if (operation == QLatin1String("multiply")) {
            const double y = needsB("乘法运算需要两个数字", "Multiplication requires two numbers");
            result = a * y;
            expression = realText(a) + QStringLiteral(" × ") + realText(y);
        } else if (operation == QLatin1String("divide")) {
            const double y = needsB("除法运算需要两个数字", "Division requires two numbers");
            // Checked by hand, since floating-point division by zero does not throw: it would
            // yield infinity or NaN and reach the caller as a null result. The test also catches
            // -0.0.
            if (y == 0) throw InvalidArgument(pickText("除数不能为零", "Divisor cannot be zero"));
            result = a / y;
            expression = realText(a) + QStringLiteral(" ÷ ") + realText(y);
        } else if (operation == QLatin1String("power")) {
            const double y = needsB("幂运算需要两个数字", "Power requires two numbers");
            // Not restricted beforehand: a negative base with a fractional exponent, such as -8 ^
            // 0.5, gives NaN and so a null result.
            result = std::pow(a, y);
            expression = realText(a) + QStringLiteral(" ^ ") + realText(y);
        } else if (operation == QLatin1String("sqrt")) {
            // Refused with a reason, where std::sqrt would return NaN and the answer would just
            // hold null.
            if (a < 0)
                throw InvalidArgument(
                    pickText("不能计算负数的平方根", "Cannot calculate square root of negative number"));
            result = std::sqrt(a);
            expression = QStringLiteral("√") + realText(a);
        } else {
            // The schema lists the permitted names, but the text is checked again here and the
            // unknown name is repeated in the message.
            throw InvalidArgument(pickText("不支持的运算: ", "Unsupported operation: ") + operation);
        }
        Json operands = Json::array({a});
        // A b that was passed is listed even where the operation ignores it: sqrt with a = 9 and b
        // = 2 gives the result 3, the expression "√9.0" and the operands 9 and 2.
        if (b) operands.push_back(*b);
        co_return success(Json{{"result", number(result)},
                               {"expression", toStd(expression)},
                               {"operation", toStd(operation)},
                               {"operands", std::move(operands)}});
    } catch (const std::exception& e) {
        co_return failure(pickText("计算失败: ", "Calculation failed: "), e);
    }
}

// Answers with a failure instead of throwing, so the caller gets an explanation it can read like
// any other tool answer.
QCoro::Task<Json> calendarUnavailable() {
    co_return failure(
        QStringLiteral("Calendar integration is not available on desktop platforms. This feature is "
                       "only supported on Android and iOS."));
}

// The calendar tools differ only in name, description and schema. The handler drops its arguments
// unread, so it gives the same answer whatever was passed.
AgentTool calendarTool(const char* name, const QString& description, Json schema) {
    return tools::makeTool(name, description, std::move(schema), [](Json) { return calendarUnavailable(); });
}

}  // namespace

AgentTool ToolService::createCalculatorTool() const {
    using tools::property;
    // The enum has to match the branches in calculate: a name added only here would be refused
    // there as unsupported. b is not in the required list because of sqrt; calculate demands it
    // for the rest.
    Json properties{{"operation",
                     property("string", pickText("要执行的数学运算", "The operation to perform"),
                              Json{{"enum", Json::array({"add", "subtract", "multiply", "divide", "power", "sqrt"})}})},
                    {"a", property("number", pickText("第一个数字", "The first number"))},
                    {"b", property("number", pickText("第二个数字（sqrt 操作时可选）",
                                                      "The second number (optional for sqrt operation)"))}};
    return tools::makeTool(
        "calculator", pickText("执行基本的数学计算", "Perform basic mathematical calculations"),
        tools::objectSchema(std::move(properties), {QStringLiteral("operation"), QStringLiteral("a")}),
        [](Json arguments) { return calculate(std::move(arguments)); });
}

AgentTool ToolService::createCalendarReadTool() const {
    using tools::property;
    // No field is required, and the bounds and default of limit exist only in this schema, as the
    // handler reads none of it.
    Json properties{
        {"start_date",
         property("string",
                  pickText("开始日期（ISO格式，如：2024-01-01）", "Start date (ISO format, e.g., 2024-01-01)"),
                  Json{{"format", "date"}})},
        {"end_date",
         property("string", pickText("结束日期（ISO格式，如：2024-01-31）", "End date (ISO format, e.g., 2024-01-31)"),
                  Json{{"format", "date"}})},
        {"limit", property("integer", pickText("返回结果的最大数量", "Maximum number of results to return"),
                           Json{{"minimum", 1}, {"maximum", 100}, {"default", 50}})}};
    return calendarTool("read_calendar_events",
                        pickText("读取手机日历中的日程安排", "Read calendar events from the device calendar"),
                        tools::objectSchema(std::move(properties)));
}

AgentTool ToolService::createCalendarWriteTool() const {
    using tools::property;
    // The highest reminder, 10080 minutes, is seven days of 1440 minutes.
    Json properties{
        {"title", property("string", pickText("事件标题", "Event title"))},
        {"description", property("string", pickText("事件详细描述（可选）", "Event detailed description (optional)"))},
        {"start_time", property("string",
                                pickText("事件开始时间（ISO格式，如：2024-01-01T10:00:00）",
                                         "Event start time (ISO format, e.g., 2024-01-01T10:00:00)"),
                                Json{{"format", "date-time"}})},
        {"end_time", property("string",
                              pickText("事件结束时间（ISO格式，如：2024-01-01T11:00:00）",
                                       "Event end time (ISO format, e.g., 2024-01-01T11:00:00)"),
                              Json{{"format", "date-time"}})},
        {"location", property("string", pickText("事件地点（可选）", "Event location (optional)"))},
        {"reminder_minutes",
         property("integer",
                  pickText("提醒时间（提前多少分钟，可选）", "Reminder time (minutes before event, optional)"),
                  Json{{"minimum", 0}, {"maximum", 10080}})}};
    return calendarTool(
        "add_calendar_event",
        pickText("在手机日历中添加新的日程事件", "Add new calendar events to the device calendar"),
        tools::objectSchema(std::move(properties),
                            {QStringLiteral("title"), QStringLiteral("start_time"), QStringLiteral("end_time")}));
}

AgentTool ToolService::createListCalendarsTool() const {
    // Takes no parameters, hence the empty object as its schema.
    return calendarTool(
        "list_calendars",
        pickText("列出设备上所有可用的日历，包括日历ID、名称、颜色等信息。这对于需要指定日历ID的操作很有用。",
                 "List all available calendars on the device, including calendar ID, name, color, etc. This is useful "
                 "for operations that require specifying a calendar ID."),
        tools::objectSchema(Json::object()));
}

}  // namespace vorel
