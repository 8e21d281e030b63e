#pragma once

#include "platform/vorel_export.h"

#include <QObject>
#include <QPointer>

class QScrollArea;
class QVariantAnimation;

namespace vorel {

// Brings a scroll area to its end after a short wait (for the list to be laid out) with an
// eased glide; nothing when the area is not on screen by then.
class VOREL_EXPORT ScrollEndGlide final : public QObject {
    Q_OBJECT
public:
    ScrollEndGlide(QScrollArea* area, int delayMs, int durationMs);
    void start();

private:
    QPointer<QScrollArea> m_area;
    int m_delayMs;
    QVariantAnimation* m_animation;
};

}  // namespace vorel
