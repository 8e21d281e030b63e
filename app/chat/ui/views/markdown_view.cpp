#include "chat/ui/views/markdown_view.h"

#include "chat/ui/views/markdown_renderer.h"
#include "core/async.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <cmath>

#include "chat/ui/views/view_network.h"

namespace vorel {

namespace {

constexpr int kRenderFrameMs = 16;
constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;

// Web pictures fetched so far, shared by every view: a picture is fetched once per run.
QHash<QString, QImage>& webPictures() {
    static QHash<QString, QImage> cache;
    return cache;
}
QSet<QString>& failedPictures() {
    static QSet<QString> failed;
    return failed;
}

QImage placeholder(int width, bool broken) {
    const int w = std::max(40, std::min(width, 240));
    QImage img(w, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEE, 0xEE, 0xEE));
    p.drawRoundedRect(QRectF(0, 0, w, 100), 8, 8);
    if (broken) {
        // A picture frame with a crack: the broken-picture mark, 40 units.
        const QRectF icon(w / 2.0 - 20, 30, 40, 40);
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(icon.adjusted(4, 6, -4, -6), 3, 3);
        p.drawLine(QPointF(icon.center().x() - 2, icon.top() + 6), QPointF(icon.center().x() + 4, icon.center().y()));
        p.drawLine(QPointF(icon.center().x() + 4, icon.center().y()),
                   QPointF(icon.center().x() - 3, icon.bottom() - 6));
    }
    return img;
}

// "rel://image_cache/<name>" resolved inside the image cache folder; empty when the name leaves
// the folder, the documents folder is unknown or the file is missing.
QString imageCacheFile(const QString& address) {
    static const QString prefix = QStringLiteral("rel://image_cache/");
    const QString rest = QUrl::fromPercentEncoding(address.mid(prefix.size()).toUtf8());
    if (rest.isEmpty() || QDir::isAbsolutePath(rest)) return {};
    try {
        const QString folder = QDir::cleanPath(PathUtils::documentsPath() + QStringLiteral("/image_cache"));
        const QString path = QDir::cleanPath(folder + u'/' + rest);
        if (!SafePath::isInside(folder, path) || path == folder) return {};
        return QFileInfo(path).isFile() ? path : QString();
    } catch (const std::exception&) {
        return {};
    }
}

QImage decodeDataPicture(const QString& address) {
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0 || !address.left(comma).contains(QStringLiteral(";base64"))) return {};
    const auto decoded = QByteArray::fromBase64Encoding(address.mid(comma + 1).toLatin1());
    if (!decoded) return {};
    return QImage::fromData(*decoded);
}

}  // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("markdownView"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContextMenuPolicy(Qt::NoContextMenu);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    document()->setDocumentMargin(2);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kRenderFrameMs);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownView::render);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { launchUrl(url); });
}

void MarkdownView::setMarkdown(const QString& text) {
    if (text == m_text && m_renders > 0) return;
    m_text = text;
    m_dirty = true;
    scheduleRender();
}

void MarkdownView::setStyleInputs(const MarkdownStyle& style) {
    if (style == m_style && !m_styleDirty) return;
    m_style = style;
    m_styleDirty = true;
    m_dirty = true;
    scheduleRender();
}

void MarkdownView::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextBrowserInteraction : Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void MarkdownView::setMaxTextWidth(int width) {
    width = std::max(40, width);
    if (width == m_maxWidth) return;
    m_maxWidth = width;
    if (m_renders > 0) {
        m_dirty = true;  // pictures are fitted to the width
        scheduleRender();
    }
}

void MarkdownView::scheduleRender() {
    // The first render and any render a frame after the last one happen at once; changes that
    // come faster are gathered into one render at the next frame.
    if (m_renders == 0 || !m_sinceRender.isValid() || m_sinceRender.elapsed() >= kRenderFrameMs) {
        m_frame.stop();
        render();
    } else if (!m_frame.isActive()) {
        m_frame.start(int(kRenderFrameMs - m_sinceRender.elapsed()));
    }
}

void MarkdownView::flush() {
    if (m_dirty) {
        m_frame.stop();
        render();
    }
}

void MarkdownView::render() {
    if (!m_dirty && m_renders > 0) return;
    m_dirty = false;
    if (m_styleDirty) {
        document()->setDefaultStyleSheet(MarkdownRenderer::styleSheet(m_style));
        QFont f = font();
        f.setPixelSize(int(std::lround(MarkdownRenderer::effectiveFontSize(m_style))));
        const QString family = MarkdownRenderer::fontFamily(m_style.normalTextFont);
        if (!family.isEmpty()) f.setFamily(family);
        document()->setDefaultFont(f);
        m_styleDirty = false;
    }
    m_html = MarkdownRenderer::toHtml(MarkdownRenderer::prepareBody(m_text));
    setHtml(m_html);
    ++m_renders;
    relayout();
    m_sinceRender.restart();
}

void MarkdownView::relayout() {
    QTextDocument* doc = document();
    doc->setTextWidth(m_maxWidth);
    const int ideal = int(std::ceil(doc->idealWidth())) + 1;
    const int width = std::min(ideal, m_maxWidth);
    doc->setTextWidth(width);
    const QSize size(width, int(std::ceil(doc->size().height())));
    if (size != m_size) {
        m_size = size;
        setFixedSize(size);
        updateGeometry();
    }
}

QSize MarkdownView::sizeHint() const { return m_size; }

void MarkdownView::resizeEvent(QResizeEvent* e) {
    QTextBrowser::resizeEvent(e);
    // QTextEdit re-wraps to the viewport; keep our shrink-wrapped width.
    if (document()->textWidth() != m_size.width()) document()->setTextWidth(m_size.width());
}

QImage MarkdownView::fitted(const QImage& img) const {
    const int max = std::max(40, m_maxWidth - 8);
    return img.width() > max ? img.scaledToWidth(max, Qt::SmoothTransformation) : img;
}

QVariant MarkdownView::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
    const QString address = name.toString();
    if (address.startsWith(QStringLiteral("rel://image_cache/"))) {
        const QString path = imageCacheFile(address);
        const QImage img = path.isEmpty() ? QImage() : QImage(path);
        return img.isNull() ? placeholder(m_maxWidth, true) : fitted(img);
    }
    if (address.startsWith(QStringLiteral("data:image/"), Qt::CaseInsensitive)) {
        const QImage img = decodeDataPicture(address);
        return img.isNull() ? placeholder(m_maxWidth, true) : fitted(img);
    }
    if (MarkdownRenderer::isAllowedPicture(address)) {  // http(s)
        if (auto it = webPictures().constFind(address); it != webPictures().constEnd()) return fitted(*it);
        if (failedPictures().contains(address)) return placeholder(m_maxWidth, true);
        fetch(name);
        return placeholder(m_maxWidth, false);
    }
    return placeholder(m_maxWidth, true);
}

void MarkdownView::fetch(const QUrl& url) {
    QNetworkRequest req(url);
    QNetworkReply* reply = viewNetwork().get(req);
    QPointer<MarkdownView> self(this);
    const QString key = url.toString();
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64) {
        if (got > kMaxPictureBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, reply, [reply, self, key] {
        reply->deleteLater();
        QImage img;
        if (reply->error() == QNetworkReply::NoError) img = QImage::fromData(reply->readAll());
        if (img.isNull()) {
            failedPictures().insert(key);
            logLine(QStringLiteral("消息图片加载失败: %1").arg(reply->url().host()));
        } else {
            webPictures().insert(key, img);
        }
        if (self) {
            self->document()->addResource(QTextDocument::ImageResource, QUrl(key), QVariant());
            self->m_dirty = true;
            self->render();
        }
    });
}

bool MarkdownView::launchUrl(const QUrl& url) {
    if (!MarkdownRenderer::isAllowedLink(url)) return false;
    UrlLauncher* launcher = plugin<UrlLauncher>();
    if (!launcher || !launcher->canLaunch(url)) return false;
    auto task = launcher->launch(url);
    fireAndForget(std::move(task));
    return true;
}

void MarkdownView::mousePressEvent(QMouseEvent* e) {
    m_pressPos = e->pos();
    QTextBrowser::mousePressEvent(e);
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* e) {
    const bool onLink = !anchorAt(e->pos()).isEmpty();
    const bool hasSelection = textCursor().hasSelection();
    QTextBrowser::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && !onLink && !hasSelection &&
        (e->pos() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        Q_EMIT tapped();
}

}  // namespace vorel
