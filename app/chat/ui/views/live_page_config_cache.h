#pragma once

#include "chat/ui/views/bubble_text_splitter.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace vorel {

class LivePageConfigCache;

// What a LivePage card in a bubble is handed besides its tag.
struct LivePageContext {
    QString chatId;
    Json chatEnvironment;
    Json api;
    std::optional<QColor> textColor;
    // Where the card's configuration is read (none: no card can show, the tag says so).
    LivePageConfigCache* cache = nullptr;
};

// A world's cache of LivePage configurations by slug, shared by every message view of the world: a
// slug is loaded at most once between clears, concurrent views share the one load, and a slug
// that was not found is remembered until the next clear (opening a chat clears it).
class VOREL_EXPORT LivePageConfigCache final : public QObject {
    Q_OBJECT
public:
    enum class State { Unknown, Loading, Found, Missing };
    // Reads one stored LivePage configuration; none when no LivePage has that slug.
    using Loader = std::function<QCoro::Task<std::optional<Json>>(QString slug)>;
    // Builds the inline card for a found configuration.
    using CardFactory =
        std::function<QWidget*(const Json& config, const BubblePiece& tag, const LivePageContext&, QWidget* parent)>;

    explicit LivePageConfigCache(QObject* parent = nullptr) : QObject(parent) {}

    // The composition root hands the LivePage store's reader and the card here; without a loader
    // every slug ends as not found.
    void setLoader(Loader loader) { m_loader = std::move(loader); }
    void setCardFactory(CardFactory factory) { m_cardFactory = std::move(factory); }
    [[nodiscard]] const CardFactory& cardFactory() const { return m_cardFactory; }

    [[nodiscard]] State state(const QString& slug) const;
    [[nodiscard]] std::optional<Json> config(const QString& slug) const;
    // Starts the load of a slug that is neither cached nor loading.
    void request(const QString& slug);
    void clear();

Q_SIGNALS:
    // The load of `slug` ended (found or not).
    void settled(const QString& slug);

private:
    QCoro::Task<void> load(QString slug, quint64 generation);

    Loader m_loader;
    CardFactory m_cardFactory;
    QHash<QString, std::optional<Json>> m_configs;
    QHash<QString, bool> m_loading;
    quint64 m_generation = 0;
};

}  // namespace vorel
