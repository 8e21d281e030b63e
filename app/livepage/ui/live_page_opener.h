#pragma once

#include "core/json.h"
#include "livepage/ui/live_page_card_widget.h"
#include "livepage/ui/live_page_overlay.h"
#include "platform/vorel_export.h"

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace vorel {

class AppStores;

// The ways into a LivePage from a chat: a card of a reply, a reply that launches its page, the
// pinned icons and the picker. Each opens the overlay over the stores of one world.
class VOREL_EXPORT LivePageOpener final {
public:
    explicit LivePageOpener(std::weak_ptr<AppStores> stores);

    // A stored page's configuration (slug, name, htmlCode, dataDemo, …) with `data`; without data,
    // the data the chat last opened it with, else its sample data, else {"preview": true}.
    void open(QWidget* context, const Json& config, std::optional<Json> data, const QString& chatId,
              const Json& chatEnvironment, const Json& api) const;
    // A card's page (the card has written its data for the chat already).
    void openCard(QWidget* context, const LivePageCardInputs& card) const;

    // The card of a stored page's configuration and a tag's data.
    [[nodiscard]] static LivePageCardInputs cardInputs(const Json& config, const Json& data);
    // What a page opened without data of its own shows.
    [[nodiscard]] static Json savedData(const QString& chatId, const Json& config);

private:
    void show(QWidget* context, LivePageOverlayInputs inputs) const;

    std::weak_ptr<AppStores> m_stores;
};

}  // namespace vorel
