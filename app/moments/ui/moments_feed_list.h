#pragma once

#include "core/json.h"
#include "core/ui/web_picture_loader.h"
#include "core/ui/windowed_row_list.h"
#include "platform/vorel_export.h"

#include <QHash>

class QPushButton;

namespace vorel {

class MomentRowWidget;
class MomentsFeedActions;
class MomentsFeedHeader;
class MomentsPageController;

// The scrolling body of a role's feed, drawn from its controller: the header, the empty-feed block
// (while the feed has no moments, also while loading), the spinner while loading, one row per
// moment, the load-more button while the store holds more, and the footer with the logo. Only the
// rows within one viewport of the visible part exist; a changed moment updates its own row, and a
// moment that comes or goes adds or removes only its row.
class VOREL_EXPORT MomentsFeedList final : public WindowedRowList {
    Q_OBJECT
public:
    struct Options {
        QString placeholderBase;  // the placeholder picture service's address, ending in "/"
        WebPictureLoader::Options pictures;
    };
    static constexpr int kFooterLogoHeight = 120;

    MomentsFeedList(MomentsPageController& controller, MomentsFeedActions& actions, Options options,
                    QWidget* parent = nullptr);

    // Follows the controller's state now (it otherwise follows its signals).
    void refresh();
    // The header picture: the role's "headerImage", else the placeholder for its id.
    [[nodiscard]] QString headerPicture() const;
    [[nodiscard]] MomentRowWidget* rowFor(const QString& momentId) const;
    [[nodiscard]] MomentsFeedHeader* header() const;
    [[nodiscard]] QWidget* builtRow(const QString& key) const { return rowWidget(rowOf(key)); }
    [[nodiscard]] QStringList keys() const;

protected:
    QWidget* buildRow(int row) override;
    void prepareRow(QWidget* row, int width) override;

private:
    void updateHeader(MomentsFeedHeader* header) const;
    void updateEmptyBlock(QWidget* block) const;
    void updateRowState(MomentRowWidget* row) const;
    // Follows the moments delivered since the last call; answers whether the moments held before
    // stayed as they were (a page came after them).
    bool followMoments();

    MomentsPageController& m_controller;
    MomentsFeedActions& m_actions;
    Options m_options;
    QHash<QString, int> m_indexOfMoment;
    // One key per distinct moment, in order, for the moments delivered up to m_followedDeliveries.
    QStringList m_momentKeys;
    size_t m_followedMoments = 0;
    quint64 m_followedDeliveries = 0;
};

}  // namespace vorel
