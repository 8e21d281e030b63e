#pragma once

#include "core/ui/web_picture_loader.h"
#include "platform/vorel_export.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

namespace vorel {

class BackgroundImage;

// The pictures of a moment inside its row. One picture: a wide box (0.6 of the available width,
// 120 high). More: square cells in 2 columns (2 to 4 pictures) or 3 (5 and more), 4 apart, for the
// first 9 pictures only. A cell shows a grey box with a spinner while its picture loads and with an
// error mark when it cannot be had; pictures come only from the web. A click on a cell calls back
// with its index.
class VOREL_EXPORT MomentImageGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCells = 9;
    static constexpr int kGap = 4;
    static constexpr int kSingleHeight = 120;
    // Cells are small: their pictures are decoded to at most this size each way.
    static constexpr int kDecodedSide = 512;

    MomentImageGrid(QStringList images, WebPictureLoader::Options pictures, std::function<void(int)> onTap,
                    QWidget* parent = nullptr);

    // The available width the layout is computed from.
    void setAvailableWidth(int width);
    [[nodiscard]] const QStringList& images() const { return m_images; }
    [[nodiscard]] int columns() const;
    [[nodiscard]] int cellCount() const { return int(m_cells.size()); }
    [[nodiscard]] BackgroundImage* cell(int index) const { return m_cells.value(index); }
    [[nodiscard]] QRect cellRect(int index) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeCells();

    QStringList m_images;
    std::function<void(int)> m_onTap;
    QList<BackgroundImage*> m_cells;
    int m_width = 300;
    std::optional<QPoint> m_pressAt;
};

}  // namespace vorel
