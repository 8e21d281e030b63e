#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorel::catalogue {

// A card object or index that cannot be used; what() says which key failed (for the log).
class VOREL_EXPORT CardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One card of a remote catalogue's index, read strictly: every required key present with its
// type, `uploadTime` an ISO-8601 date-time. `url` is the base of the source that listed it.
struct VOREL_EXPORT CharacterCard {
    // The gender tabs: every card under All, the others by `gender` in lower case.
    enum Tab { All = 0, Male = 1, Female = 2, Other = 3, TabCount = 4 };

    QString id;
    QString name;
    QString filePath;
    QString coverPath;
    QString gender;
    QString intro;
    // Kept as read; made records only when the card is opened.
    std::optional<QJsonArray> stories;
    std::optional<QJsonArray> eventBooks;
    std::optional<QJsonArray> knowledgeBases;
    std::optional<QJsonArray> promptInjections;
    QString url;
    // The card object as listed (shared, not copied).
    QJsonObject source;
    // Derived once while reading, for filtering without work per keystroke.
    QString nameLower;
    int genderTab = All;

    // Read and kept (checked as text while reading), not shown.
    [[nodiscard]] QString description() const { return source.value(QLatin1StringView("description")).toString(); }
    [[nodiscard]] QString personality() const { return source.value(QLatin1StringView("personality")).toString(); }

    // Throws CardError for a card the catalogue may not list.
    [[nodiscard]] static CharacterCard fromJson(const QJsonObject& json, const QString& url);
    [[nodiscard]] static CharacterCard fromJson(const Json& json, const QString& url);

    // `filePath` / `coverPath` when they start with "http", else base + "/" + path.
    [[nodiscard]] QString imageUrl() const;
    [[nodiscard]] QString coverUrl() const;
    // What a tile shows: the cover when there is one, else the card picture.
    [[nodiscard]] QString tilePicture() const { return coverPath.isEmpty() ? imageUrl() : coverUrl(); }
    [[nodiscard]] bool hasStories() const { return stories && !stories->isEmpty(); }
    // Whether the card is listed under a gender tab.
    [[nodiscard]] bool inTab(int tab) const { return tab == All || tab == genderTab; }

    // The map the card detail page is opened with: the card's texts, `coverUrl` (empty without a
    // cover), `imageUrl`, `filePath` as listed, and the resource lists with their paths resolved
    // against the card's base (absent lists stay absent).
    [[nodiscard]] Json toCardMap() const;
};

// Whether the text is an ISO-8601 date or date-time: "2024-01-02", with a time after "T" or a
// space, optional seconds and fraction, optional "Z" or ±hh[:mm]; the date and time must exist.
[[nodiscard]] VOREL_EXPORT bool isIsoDateTime(const QString& text);

// The cards of one index body ({"cards": [...]}), all or nothing. Throws CardError.
[[nodiscard]] VOREL_EXPORT std::vector<CharacterCard> readIndex(const QJsonObject& body, const QString& base);
[[nodiscard]] VOREL_EXPORT std::vector<CharacterCard> readIndex(const Json& body, const QString& base);
// An index as fetched: JSON text (nesting capped) read into cards; the cards, or why not.
struct VOREL_EXPORT IndexRead {
    std::vector<CharacterCard> cards;
    QString error;  // empty when the index was read
};
[[nodiscard]] VOREL_EXPORT IndexRead readIndexText(const QByteArray& text, const QString& base);

// How large a catalogue index may be.
inline constexpr qint64 kIndexMaxBytes = 8LL * 1024 * 1024;

// GETs base + "/cards.json" through the guarded fetch (the configured sources may be local) and
// reads it: the answer must have a 2xx status and a JSON content type. Throws on any failure.
[[nodiscard]] VOREL_EXPORT QCoro::Task<std::vector<CharacterCard>> fetchIndex(QString base, QList<QUrl> sources);

// The merged cards of every source in first-seen order: a card whose id is already listed
// replaces that entry in place (the later listing's data and base win).
class VOREL_EXPORT CardList {
public:
    void clear();
    void merge(std::vector<CharacterCard> cards);
    [[nodiscard]] const std::vector<CharacterCard>& cards() const { return m_cards; }
    [[nodiscard]] qsizetype size() const { return qsizetype(m_cards.size()); }
    // Positions of the cards under the tab whose name contains the query (trimmed, any case).
    [[nodiscard]] QList<int> filtered(int tab, const QString& query) const;

private:
    std::vector<CharacterCard> m_cards;
    QHash<QString, int> m_index;
};

}  // namespace vorel::catalogue
