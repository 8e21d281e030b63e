#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

namespace vorel {

// What the feed's rows ask of the page that shows them.
class MomentsFeedActions {
public:
    virtual ~MomentsFeedActions() = default;
    virtual void generateNewMoments() = 0;
    virtual void loadMoreMoments() = 0;
    virtual void toggleLike(const QString& momentId) = 0;
    virtual void toggleCommentInput(const QString& momentId) = 0;
    virtual void cancelComment(const QString& momentId) = 0;
    virtual void submitComment(const QString& momentId) = 0;
    virtual void commentTextEdited(const QString& momentId, const QString& text) = 0;
    virtual void openGallery(const QStringList& images, int index, const QString& momentId) = 0;
    virtual void openCommentActions(const QString& momentId, int index, const Json& comment) = 0;
    // The row was swiped from the start toward the end (delete) or back (edit).
    virtual void swipedToEnd(const QString& momentId) = 0;
    virtual void swipedToStart(const QString& momentId) = 0;
};

}  // namespace vorel
