#pragma once

#include "platform/vorel_export.h"

#include <QSize>
#include <QString>
#include <memory>

class QImage;

namespace vorel {

// Writes one PNG file row by row, so a picture taller than memory allows (a long conversation
// rendered at three times its size) never exists whole: the size goes first, then the rows in
// strips from the top. The file is created readable only by the user, replacing one of the same
// name; a writer that fails or is dropped before finish() removes what it wrote.
class VOREL_EXPORT PngStreamWriter final {
public:
    explicit PngStreamWriter(QString path);
    ~PngStreamWriter();
    PngStreamWriter(const PngStreamWriter&) = delete;
    PngStreamWriter& operator=(const PngStreamWriter&) = delete;

    // Opens the file and writes the header of a `size` picture (8-bit RGBA).
    [[nodiscard]] bool begin(QSize size);
    // The next rows: `strip` is as wide as the picture; its rows follow the ones written before.
    [[nodiscard]] bool writeRows(const QImage& strip);
    // Ends the picture once every row is written; false when rows are missing or writing failed.
    [[nodiscard]] bool finish();

    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] int rowsWritten() const { return m_rows; }

private:
    struct Codec;
    bool fail(const QString& error);

    QString m_path;
    std::unique_ptr<Codec> m_codec;
    QSize m_size;
    int m_rows = 0;
    bool m_finished = false;
    QString m_error;
};

}  // namespace vorel
