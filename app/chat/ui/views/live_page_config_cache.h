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

// What a LivePage card in a bubble is handed besides its tag.
struct LivePageContext {
    QString chatId;
    Json chatEnvironment;
    Json api;
    std::optional<QColor> textColor;
};

// The process-wide cache of LivePage configurations by slug, shared by every message view: a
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

    static LivePageConfigCache& instance();
    // The LivePage store and card register themselves here; without a loader every slug ends
    // as not found.
    static void setLoader(Loader loader);
    static void setCardFactory(CardFactory factory);
    [[nodiscard]] static const CardFactory& cardFactory();

    [[nodiscard]] State state(const QString& slug) const;
    [[nodiscard]] std::optional<Json> config(const QString& slug) const;
    // Starts the load of a slug that is neither cached nor loading.
    void request(const QString& slug);
    void clear();

Q_SIGNALS:
    // The load of `slug` ended (found or not).
    void settled(const QString& slug);

private:
    LivePageConfigCache() = default;
    QCoro::Task<void> load(QString slug, quint64 generation);

    QHash<QString, std::optional<Json>> m_configs;
    QHash<QString, bool> m_loading;
    quint64 m_generation = 0;
};

}  // namespace vorel
