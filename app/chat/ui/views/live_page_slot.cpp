/*
 * Shows a progress row, an error row or a factory-built card for one tag. setInputs() stores the
 * tag, follows the cache's settled signal and asks for the slug; refresh() then maps the cache's
 * state to visible widgets, and runs again when the load ends.
 */
#include "chat/ui/views/live_page_slot.h"

#include "core/l10n.h"
#include "core/ui/busy_spinner.h"
#include "core/ui/painted_icon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace vorel {

LivePageSlot::LivePageSlot(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_spinner = new BusySpinner(16, 2, Qt::white, m_row);
    m_icon = paintedIconLabel(PaintedIcon::warning, 18, m_row, QColor(0xF4, 0x43, 0x36));
    m_label = new QLabel(m_row);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);  // the slug comes from the reply: never markup
    row->addWidget(m_spinner);
    row->addWidget(m_icon);
    row->addWidget(m_label, 1);
    outer->addWidget(m_row);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void LivePageSlot::setInputs(const BubblePiece& tag, const LivePageContext& context) {
    // Compared before the members are overwritten. A new slug, new data or another cache drops the
    // card; with all three equal the existing card stays.
    const bool changed = tag.slug != m_tag.slug || tag.data != m_tag.data || context.cache != m_cache;
    m_tag = tag;
    m_context = context;
    if (changed && m_card) {
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (context.cache != m_cache) {
        // Otherwise slugs settling in the former cache would still trigger refresh().
        if (m_cache) disconnect(m_cache, nullptr, this, nullptr);
        m_cache = context.cache;
        if (m_cache)
            connect(m_cache, &LivePageConfigCache::settled, this, [this](const QString& slug) {
                // The cache is shared, so the signal also comes for slugs of other tags.
                if (slug == m_tag.slug) refresh();
            });
    }
    if (m_cache) m_cache->request(tag.slug);
    refresh();
}

// While a card shows, this is still the last row text, as refresh() leaves the label alone then.
QString LivePageSlot::messageText() const { return m_label->text(); }

void LivePageSlot::refresh() {
    // A view without a cache has nothing that could show the page.
    LivePageConfigCache::State s = m_cache ? m_cache->state(m_tag.slug) : LivePageConfigCache::State::Missing;
    // Without a cache the state is Missing, so m_cache is not null in this branch.
    if (s == LivePageConfigCache::State::Unknown) {
        m_cache->request(m_tag.slug);  // cleared meanwhile
        s = m_cache->state(m_tag.slug);
    }
    if (s == LivePageConfigCache::State::Found && !m_card) {
        if (const auto& factory = m_cache->cardFactory()) {
            // Found guarantees a value. config() returns a copy that lives only for this call, so
            // the factory must copy what it keeps.
            m_card = factory(*m_cache->config(m_tag.slug), m_tag, m_context, this);
            if (m_card) layout()->addWidget(m_card);
        }
        if (!m_card) s = LivePageConfigCache::State::Missing;  // nothing can show the page
    }
    m_shown = s;
    // An existing card is hidden, not deleted, while its slug loads again after a clear.
    const bool card = m_card && s == LivePageConfigCache::State::Found;
    m_row->setVisible(!card);
    if (m_card) m_card->setVisible(card);
    const bool loading = s == LivePageConfigCache::State::Loading || s == LivePageConfigCache::State::Unknown;
    m_spinner->setVisible(loading);
    m_icon->setVisible(!loading && !card);
    if (loading) {
        // Takes off the red an earlier not-found message may have left.
        m_label->setStyleSheet(QString());
        m_label->setText(pickText("正在加载 LivePage...", "Loading LivePage..."));
    } else if (!card) {
        m_label->setStyleSheet(QStringLiteral("color: #F44336;"));
        m_label->setText(pickText(QStringLiteral("未找到 LivePage “%1”"), QStringLiteral("LivePage \"%1\" not found"))
                             .arg(m_tag.slug));
    }
    update();
}

void LivePageSlot::paintEvent(QPaintEvent*) {
    if (!m_row->isVisible()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel outline centred on the edge is not cut: a row 200 wide
    // gives 0.5 to 199.5.
    const QRectF box = QRectF(m_row->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_shown == LivePageConfigCache::State::Missing) {
        p.setBrush(QColor(0xF4, 0x43, 0x36, 26));
        p.setPen(QPen(QColor(0xF4, 0x43, 0x36, 77), 1));
    } else {
        p.setBrush(QColor(255, 255, 255, 26));  // the application is dark
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(box, 12, 12);
}

}  // namespace vorel
