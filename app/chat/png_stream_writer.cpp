#include "chat/png_stream_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vorel {

namespace {

// libpng reports errors by jumping back to the setjmp of the call that failed. Every call into it
// is made from the small functions below, which hold no C++ objects a jump could skip.
struct ErrorSink {
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink) std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

bool writeHeader(png_structp png, png_infop info, FILE* file, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // Fast settings: the picture is large and shared once, so the wait matters more than the last
    // part of the file size. One filter per row (Sub suits rendered text and flat colour) instead of
    // trying all five on every row, and a quick deflate level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

bool writeRow(png_structp png, const unsigned char* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool writeEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

}  // namespace

struct PngStreamWriter::Codec {
    ErrorSink errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;

    ~Codec() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file) std::fclose(file);
    }
};

PngStreamWriter::PngStreamWriter(QString path) : m_path(std::move(path)) {}

PngStreamWriter::~PngStreamWriter() {
    if (m_codec && !m_finished) {
        m_codec.reset();
        QFile::remove(m_path);
    }
}

bool PngStreamWriter::fail(const QString& error) {
    m_error = error;
    if (m_codec) {
        m_codec.reset();
        QFile::remove(m_path);
    }
    return false;
}

bool PngStreamWriter::begin(QSize size) {
    if (m_codec || m_finished) return fail(QStringLiteral("the picture was begun already"));
    if (size.isEmpty()) return fail(QStringLiteral("empty picture"));
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A file that was there before keeps its mode through O_TRUNC: this one is the user's alone.
    ::fchmod(fd, 0600);
    m_codec = std::make_unique<Codec>();
    m_codec->file = ::fdopen(fd, "wb");
    if (!m_codec->file) {
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    m_codec->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_codec->errors, onPngError, onPngWarning);
    if (m_codec->png) m_codec->info = png_create_info_struct(m_codec->png);
    if (!m_codec->png || !m_codec->info) return fail(QStringLiteral("cannot start the PNG encoder"));
    if (!writeHeader(m_codec->png, m_codec->info, m_codec->file, png_uint_32(size.width()), png_uint_32(size.height())))
        return fail(QString::fromUtf8(m_codec->errors.message));
    m_size = size;
    return true;
}

bool PngStreamWriter::writeRows(const QImage& strip) {
    if (!m_codec) return fail(m_error.isEmpty() ? QStringLiteral("the picture was not begun") : m_error);
    if (strip.width() != m_size.width()) return fail(QStringLiteral("a strip of another width"));
    if (m_rows + strip.height() > m_size.height()) return fail(QStringLiteral("more rows than the picture has"));
    // Straight (not premultiplied) RGBA bytes, as PNG stores them.
    const QImage rgba =
        strip.format() == QImage::Format_RGBA8888 ? strip : strip.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        if (!writeRow(m_codec->png, rgba.constScanLine(y))) return fail(QString::fromUtf8(m_codec->errors.message));
        ++m_rows;
    }
    return true;
}

bool PngStreamWriter::finish() {
    if (!m_codec) return fail(m_error.isEmpty() ? QStringLiteral("the picture was not begun") : m_error);
    if (m_rows != m_size.height()) return fail(QStringLiteral("the picture is missing rows"));
    if (!writeEnd(m_codec->png, m_codec->info)) return fail(QString::fromUtf8(m_codec->errors.message));
    FILE* file = std::exchange(m_codec->file, nullptr);
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_codec.reset();
    m_finished = true;
    return true;
}

}  // namespace vorel
