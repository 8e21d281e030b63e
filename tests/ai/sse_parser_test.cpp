#include "ai/sse_parser.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// "event|data" per event, as the parser produced them from `wire` cut into pieces of `size` bytes.
QStringList parse(const QByteArray& wire, int size) {
    SseParser parser;
    QStringList events;
    parser.setEventHandler([&](const SseParser::Event& e) { events << QString::fromUtf8(e.event + '|' + e.data); });
    for (qsizetype i = 0; i < wire.size(); i += size)
        parser.feed(QByteArrayView(wire).sliced(i, std::min<qsizetype>(size, wire.size() - i)));
    parser.finish();
    return events;
}

struct SseCase {
    const char* name;
    QByteArray wire;
    QStringList events;
};

}  // namespace

TEST(SseParserTest, SameEventsWhereverTheBytesAreCut) {
    const SseCase cases[] = {
        {"data with and without a space", "data: a\n\ndata:b\n\n", {"|a", "|b"}},
        {"CRLF line ends", "event: x\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n", {"x|1", "|2"}},
        {"CR line ends", "data: 1\r\rdata: 2\r\r", {"|1", "|2"}},
        {"comments and unknown fields are skipped", ": keep-alive\nretry: 10\ndata: x\n\n:ping\n\n", {"|x"}},
        {"several data lines join with a line feed", "data: a\ndata:\ndata: c\n\n", {"|a\n\nc"}},
        {"event name resets after each event", "event: e1\ndata: 1\n\ndata: 2\n\n", {"e1|1", "|2"}},
        {"an event without data is not dispatched", "event: ping\n\ndata: z\n\n", {"|z"}},
        {"the last event needs no blank line", "data: 1\n\ndata: [DONE]", {"|1", "|[DONE]"}},
        {"multi-byte characters", "data: {\"t\":\"你好😀\"}\n\n", {"|{\"t\":\"你好😀\"}"}},
        {"only the first space is removed", "data:  two\n\n", {"| two"}},
    };
    for (const SseCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int size = 1; size <= c.wire.size(); ++size) {
            SCOPED_TRACE(size);
            EXPECT_EQ(parse(c.wire, size), c.events);
        }
    }
}

TEST(SseParserTest, LinesArriveInOrderAndStopEndsReading) {
    SseParser parser;
    QStringList lines;
    parser.setLineHandler([&](QByteArrayView field, QByteArrayView value) {
        lines << QString::fromUtf8(field.toByteArray() + '=' + value.toByteArray());
        if (value == "stop") parser.stop();
    });
    parser.feed("event:delta\r\ndata: {}\r\n\r\n: comment\ndata:stop\ndata: after\n");
    parser.finish();
    EXPECT_EQ(lines, (QStringList{"event=delta", "data={}", "=", "data=stop"}));
}

// A line, or an event's data, past the limit stops the parser wherever the bytes are cut, before
// it gathers more; events within the limit are untouched.
TEST(SseParserTest, ALineOrAnEventPastTheLimitStopsIt) {
    struct Case {
        const char* name;
        QByteArray wire;
        bool overflows;
        QStringList events;
    } cases[] = {
        {"within the limit", "data: 0123456789\n\n", false, {"|0123456789"}},
        {"one endless line", "data: " + QByteArray(40, 'x'), true, {}},
        {"a long line with its end", "data: " + QByteArray(40, 'x') + "\n\n", true, {}},
        {"data lines without the blank line", "data: 0123456789\ndata: 0123456789\ndata: 0123456789\ndata: 0\n", true, {}},
        {"events before the long one still arrive", "data: a\n\ndata: " + QByteArray(40, 'x') + "\n\n", true, {"|a"}},
    };
    for (const Case& c : cases) {
        for (const int size : {1, 7, 1000}) {
            SseParser parser;
            parser.setMaxEventBytes(32);
            QStringList events;
            parser.setEventHandler([&](const SseParser::Event& e) { events << QString::fromUtf8(e.event + '|' + e.data); });
            for (qsizetype i = 0; i < c.wire.size() && !parser.stopped(); i += size)
                parser.feed(QByteArrayView(c.wire).sliced(i, std::min<qsizetype>(size, c.wire.size() - i)));
            parser.finish();
            EXPECT_EQ(parser.overflowed(), c.overflows) << c.name << " in pieces of " << size;
            EXPECT_EQ(events, c.events) << c.name << " in pieces of " << size;
        }
    }
}

TEST(SseParserTest, LinesOutsideTheFramingReachTheForeignHandlerWhole) {
    // A JSON body written after the events, wherever the bytes are cut.
    const QByteArray wire =
        "data: a\n\n: comment\nretry: 5\n{\n  \"error\": {\n    \"message\": \"see https://x.example/\"\n  }\n}";
    for (int size : {1, 3, 7, int(wire.size())}) {
        SCOPED_TRACE(size);
        SseParser parser;
        QStringList foreign;
        QStringList events;
        parser.setForeignLineHandler([&](QByteArrayView line) { foreign << QString::fromUtf8(line.toByteArray()); });
        parser.setEventHandler([&](const SseParser::Event& e) { events << QString::fromUtf8(e.data); });
        for (qsizetype i = 0; i < wire.size(); i += size)
            parser.feed(QByteArrayView(wire).sliced(i, std::min<qsizetype>(size, wire.size() - i)));
        parser.finish();
        EXPECT_EQ(events, QStringList{"a"});
        EXPECT_EQ(foreign, (QStringList{"{", "  \"error\": {", "    \"message\": \"see https://x.example/\"", "  }", "}"}));
    }
}
