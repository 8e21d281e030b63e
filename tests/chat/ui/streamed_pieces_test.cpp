// The pieces of a streamed reply reach the list joined, at most once every
// `StreamedPieces::kFrameMs` and a batch at a time, each message's text whole and in order.
#include "chat/ui/detail/streamed_pieces.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QList>
#include <QPair>

using namespace vorel;

namespace {

using HandOver = QPair<QString, QString>;

}  // namespace

TEST(StreamedPiecesTest, PiecesOfAFrameGoTogetherAndEachMessageKeepsItsOrder) {
    QList<HandOver> handed;
    StreamedPieces pieces([&](const QString& id, const QString& text) { handed.append({id, text}); });

    // The pieces of one batch (one turn of the event loop) after a quiet spell go at once, together:
    // the first alone would leave the rest of its batch a frame behind.
    pieces.add(QStringLiteral("m1"), QStringLiteral("first "));
    pieces.add(QStringLiteral("m1"), QStringLiteral("batch "));
    EXPECT_TRUE(handed.isEmpty());
    QCoreApplication::sendPostedEvents(&pieces);
    ASSERT_EQ(handed, (QList<HandOver>{{"m1", "first batch "}}));

    QString expected = QStringLiteral("first batch ");
    for (int i = 0; i < 100; ++i) {
        pieces.add(QStringLiteral("m1"), QString::number(i) + u' ');
        expected += QString::number(i) + u' ';
    }
    pieces.add(QStringLiteral("m1"), QString());  // an empty piece is nothing to hand over
    // Another message's piece: what m1 gathered goes first.
    pieces.add(QStringLiteral("m2"), QStringLiteral("other"));
    ASSERT_TRUE(test::waitUntil([&] { return !handed.isEmpty() && handed.back().first == "m2"; }));

    QString m1;
    qsizetype firstOfM2 = -1;
    for (qsizetype i = 0; i < handed.size(); ++i) {
        if (handed[i].first == "m1") {
            EXPECT_EQ(firstOfM2, -1) << "no piece of m1 comes after m2's";
            m1 += handed[i].second;
        } else if (firstOfM2 < 0) {
            firstOfM2 = i;
        }
    }
    EXPECT_EQ(m1, expected);
    EXPECT_EQ(handed.back(), HandOver("m2", "other"));
    EXPECT_LE(handed.size(), 10) << "a hundred pieces within a hand-over's spell are handed over together";
    EXPECT_TRUE(pieces.isEmpty());

    // A flush hands over what is gathered now, without waiting for the frame.
    pieces.add(QStringLiteral("m2"), QStringLiteral(" more"));
    pieces.flush();
    EXPECT_EQ(handed.back(), HandOver("m2", " more"));
    EXPECT_TRUE(pieces.isEmpty());
}
