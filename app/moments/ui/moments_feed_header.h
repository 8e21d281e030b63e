#pragma once

#include "core/ui/web_picture_loader.h"
#include "platform/vorel_export.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vorel {

class ElidedLabel;

class AvatarWidget;
class BackgroundImage;
class BusySpinner;

// The top of a role's feed, 280 high: the header picture at 30 % over a dark diagonal gradient (a
// picture that fails leaves the gradient alone), the refresh chip at the lower left while the feed
// has moments, and the role's avatar in a white ring with its name at the lower right.
class VOREL_EXPORT MomentsFeedHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 280;

    MomentsFeedHeader(WebPictureLoader::Options pictures, QWidget* parent = nullptr);

    void setPicture(const QString& address);
    void setRole(const QString& avatar, const QString& name);
    // The chip shows while the feed has moments; while generating it spins and does nothing.
    void setRefresh(bool shown, bool generating);

    [[nodiscard]] BackgroundImage* picture() const { return m_picture; }
    [[nodiscard]] QPushButton* refreshChip() const { return m_refresh; }
    [[nodiscard]] ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] AvatarWidget* avatar() const { return m_avatar; }
    [[nodiscard]] QSize sizeHint() const override { return {width(), kHeight}; }

Q_SIGNALS:
    void refreshRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    BackgroundImage* m_picture;
    QPushButton* m_refresh;
    BusySpinner* m_spinner;
    QWidget* m_ring;
    AvatarWidget* m_avatar;
    ElidedLabel* m_name;
    bool m_generating = false;
};

}  // namespace vorel
