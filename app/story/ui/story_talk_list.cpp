#include "story/ui/story_talk_list.h"

#include "story/story_data.h"
#include "story/story_session.h"
#include "story/ui/story_talk_row.h"

#include <algorithm>

namespace vorel {

namespace {

// The empty room above the first line, under the reader's floating bar: the list measures a row by
// its size hint, which a bare widget of fixed height does not give (it measured 0, and the first
// line lay under the bar).
class InsetRow final : public QWidget {
public:
    InsetRow(int height, QWidget* parent) : QWidget(parent), m_height(height) { setFixedHeight(height); }
    [[nodiscard]] QSize sizeHint() const override { return {0, m_height}; }

private:
    int m_height;
};

}  // namespace

namespace {
constexpr int kEstimatedLine = 90;
constexpr int kKeepBeyond = 600;
}  // namespace

StoryTalkList::StoryTalkList(const StorySession& session, QWidget* parent)
    : WindowedRowList(kKeepBeyond, kEstimatedLine, parent), m_session(session) {
    setObjectName(QStringLiteral("story_talks_list"));
    m_shown = int(std::min<qsizetype>(m_session.readIndex(), m_session.talks().size()));
    setRows(rowKeys());
    m_prepareTimer.setSingleShot(true);
    m_prepareTimer.setInterval(0);
    connect(&m_prepareTimer, &QTimer::timeout, this, &StoryTalkList::prepareNext);
    m_prepareTimer.start();
}

void StoryTalkList::setTopInset(int pixels) {
    if (pixels == m_topInset) return;
    m_topInset = pixels;
    dropRow(0);
}

void StoryTalkList::reloadAll() {
    dropPrepared();
    m_shown = int(std::min<qsizetype>(m_session.readIndex(), m_session.talks().size()));
    m_openMenu.clear();
    resetRows(0);
    setRows(rowKeys());
    m_prepareTimer.start();
}

void StoryTalkList::syncProgress() {
    m_prepareTimer.start();
    const int wanted = int(std::min<qsizetype>(m_session.readIndex(), m_session.talks().size()));
    if (wanted == m_shown) return;
    m_shown = wanted;
    // Rows keep their widgets and heights by line key: a reveal builds only the new row.
    setRows(rowKeys());
}

QStringList StoryTalkList::rowKeys() const {
    QStringList keys;
    keys.reserve(1 + m_shown);
    keys << QStringLiteral("\x01top");  // no line key starts with a control character
    const Json& lines = m_session.talks();
    for (int i = 0; i < m_shown; ++i) keys << StoryData::lineKey(lines[size_t(i)]);
    return keys;
}

void StoryTalkList::linesReplaced(qsizetype first, qsizetype removed, qsizetype inserted) {
    // The lines moved or changed: the row made ahead of time may show the wrong one.
    dropPrepared();
    if (first < m_shown) {
        const int gone = int(std::min<qsizetype>(removed, m_shown - first));
        m_shown -= gone;
        // The lines after the replaced ones keep their rows; of the new lines, those the session
        // counts as revealed take the place of the old ones.
        const int wanted = int(std::min<qsizetype>(m_session.readIndex(), m_session.talks().size()));
        const int shownNew = std::clamp(wanted - m_shown, 0, int(inserted));
        m_shown += shownNew;
        setRows(rowKeys());
        // An edited line keeps its key: its row is built again with the new text.
        for (int i = 0; i < shownNew; ++i) dropRow(1 + int(first) + i);
    }
    // Lines revealed beyond those (or hidden again) follow the read position.
    syncProgress();
}

StoryTalkRow* StoryTalkList::rowOfLine(int index) const { return qobject_cast<StoryTalkRow*>(rowWidget(index + 1)); }

StoryTalkRow* StoryTalkList::rowOfKey(const QString& key) const {
    for (int row : builtRows())
        if (auto* r = qobject_cast<StoryTalkRow*>(rowWidget(row)); r && r->key() == key) return r;
    return nullptr;
}

void StoryTalkList::setOpenMenu(const QString& key) {
    m_openMenu = key;
    for (int row : builtRows())
        if (auto* r = qobject_cast<StoryTalkRow*>(rowWidget(row)))
            r->setMenuOpen(!key.isEmpty() && r->key() == key, true);
}

void StoryTalkList::setLockedKeys(const QSet<QString>& keys) {
    m_locked = keys;
    for (int row : builtRows())
        if (auto* r = qobject_cast<StoryTalkRow*>(rowWidget(row))) r->setLocked(keys.contains(r->key()));
}

void StoryTalkList::dropPrepared() {
    if (m_prepared) {
        m_prepared->hide();
        m_prepared->deleteLater();
    }
    m_prepared = nullptr;
    m_preparedLine = -1;
}

void StoryTalkList::prepareNext() {
    const int next = m_shown;
    if (next >= int(m_session.talks().size())) return;
    if (m_prepared && m_preparedLine == next) return;
    dropPrepared();
    m_prepared = buildLine(next);
    m_preparedLine = next;
    m_prepared->hide();
    m_prepared->setListWidth(viewport()->width());
}

QWidget* StoryTalkList::buildRow(int row) {
    const Json& lines = m_session.talks();
    const int index = row - 1;
    if (row == 0 || index >= int(lines.size())) return new InsetRow(row == 0 ? m_topInset : 0, viewport());
    if (m_prepared && m_preparedLine == index && m_prepared->key() == StoryData::lineKey(lines[size_t(index)])) {
        StoryTalkRow* ready = m_prepared;
        m_prepared = nullptr;
        m_preparedLine = -1;
        ready->setLocked(m_locked.contains(ready->key()));
        ready->setMenuOpen(!m_openMenu.isEmpty() && ready->key() == m_openMenu, false);
        return ready;
    }
    return buildLine(index);
}

StoryTalkRow* StoryTalkList::buildLine(int index) {
    const Json& talk = m_session.talks()[size_t(index)];
    const QString key = StoryData::lineKey(talk);
    auto* r = new StoryTalkRow(talk, StoryData::speakerOf(m_session.storyData(), talk), key, viewport());
    r->setLocked(m_locked.contains(key));
    if (!m_openMenu.isEmpty() && key == m_openMenu) r->setMenuOpen(true, false);
    connect(r, &StoryTalkRow::tapped, this, &StoryTalkList::tapped);
    connect(r, &StoryTalkRow::copyRequested, this, &StoryTalkList::copyRequested);
    connect(r, &StoryTalkRow::rewriteSingleRequested, this, &StoryTalkList::rewriteSingleRequested);
    connect(r, &StoryTalkRow::rewriteFollowingRequested, this, &StoryTalkList::rewriteFollowingRequested);
    connect(r, &StoryTalkRow::deleteRequested, this, &StoryTalkList::deleteRequested);
    connect(r, &StoryTalkRow::editRequested, this, &StoryTalkList::editRequested);
    return r;
}

void StoryTalkList::prepareRow(QWidget* widget, int width) {
    if (auto* r = qobject_cast<StoryTalkRow*>(widget)) r->setListWidth(width);
}

}  // namespace vorel
