#pragma once

#include "chat/ui/views/bubble_text_splitter.h"
#include "chat/ui/views/live_page_config_cache.h"
#include "platform/vorel_export.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace vorel {

// The place of one LivePage tag in a bubble: "Loading LivePage..." while its configuration is
// read, the card once found, a red box naming the slug when there is none.
class VOREL_EXPORT LivePageSlot final : public QWidget {
    Q_OBJECT
public:
    explicit LivePageSlot(QWidget* parent = nullptr);
    void setInputs(const BubblePiece& tag, const LivePageContext& context);
    [[nodiscard]] LivePageConfigCache::State state() const { return m_shown; }
    [[nodiscard]] QString messageText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    BubblePiece m_tag;
    LivePageContext m_context;
    QPointer<LivePageConfigCache> m_cache;
    LivePageConfigCache::State m_shown = LivePageConfigCache::State::Unknown;
    QWidget* m_row;
    QWidget* m_spinner;
    QLabel* m_icon;
    QLabel* m_label;
    QWidget* m_card = nullptr;
};

}  // namespace vorel
