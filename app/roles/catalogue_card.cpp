#include "roles/catalogue_card.h"

#include "core/outside_fetcher.h"
#include "roles/catalogue_sources.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace vorel::catalogue {

namespace {

QString requiredText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) throw CardError(std::string("card field ") + key + " is not text");
    return toQ(it->get<std::string>());
}

std::optional<Json> optionalList(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw CardError(std::string("card field ") + key + " is not a list");
    return *it;
}

int tabOf(const QString& gender) {
    const QString g = gender.toLower();
    if (g == QLatin1String("male")) return CharacterCard::Male;
    if (g == QLatin1String("female")) return CharacterCard::Female;
    if (g == QLatin1String("other")) return CharacterCard::Other;
    return CharacterCard::All;
}

QString joined(const QString& base, const QString& path) {
    return path.startsWith(QLatin1String("http")) ? path : base + QLatin1Char('/') + path;
}

// A copy of a resource list with each entry's text `path` resolved against the base.
Json resolvedList(const Json& list, const QString& base) {
    Json out = list;
    for (Json& entry : out) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) continue;
        *path = toStd(CatalogueSources::resolve(base, toQ(path->get<std::string>())));
    }
    return out;
}

}  // namespace

bool isIsoDateTime(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d{1,9})?)?"
        "(?:[Zz]|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return false;
    if (!QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid()) return false;
    if (m.capturedLength(4) == 0) return true;
    const int seconds = m.capturedLength(6) ? m.captured(6).toInt() : 0;
    return QTime(m.captured(4).toInt(), m.captured(5).toInt(), seconds).isValid();
}

CharacterCard CharacterCard::fromJson(const Json& json, const QString& url) {
    if (!json.is_object()) throw CardError("card is not an object");
    CharacterCard card;
    card.id = requiredText(json, "id");
    card.name = requiredText(json, "name");
    (void)requiredText(json, "fileName");
    card.filePath = requiredText(json, "filePath");
    card.coverPath = requiredText(json, "coverPath");
    (void)requiredText(json, "fileType");
    if (!isIsoDateTime(requiredText(json, "uploadTime"))) throw CardError("card field uploadTime is no date-time");
    card.gender = requiredText(json, "gender");
    card.intro = requiredText(json, "intro");
    card.description = requiredText(json, "description");
    card.personality = requiredText(json, "personality");
    card.stories = optionalList(json, "stories");
    card.eventBooks = optionalList(json, "eventBooks");
    card.knowledgeBases = optionalList(json, "knowledgeBases");
    card.promptInjections = optionalList(json, "promptInjections");
    card.url = url;
    card.nameLower = card.name.toLower();
    card.genderTab = tabOf(card.gender);
    return card;
}

QString CharacterCard::imageUrl() const { return joined(url, filePath); }

QString CharacterCard::coverUrl() const { return joined(url, coverPath); }

Json CharacterCard::toCardMap() const {
    Json map = Json::object();
    map["name"] = toStd(name);
    map["gender"] = toStd(gender);
    map["intro"] = toStd(intro);
    map["description"] = toStd(description);
    map["personality"] = toStd(personality);
    map["coverUrl"] = coverPath.isEmpty() ? std::string() : toStd(coverUrl());
    map["imageUrl"] = toStd(imageUrl());
    map["filePath"] = toStd(filePath);
    if (stories) map["stories"] = resolvedList(*stories, url);
    if (eventBooks) map["eventBooks"] = resolvedList(*eventBooks, url);
    if (knowledgeBases) map["knowledgeBases"] = resolvedList(*knowledgeBases, url);
    if (promptInjections) map["promptInjections"] = resolvedList(*promptInjections, url);
    return map;
}

std::vector<CharacterCard> readIndex(const Json& body, const QString& base) {
    if (!body.is_object()) throw CardError("index is not an object");
    const auto cards = body.find("cards");
    if (cards == body.end() || !cards->is_array()) throw CardError("index has no cards list");
    std::vector<CharacterCard> out;
    out.reserve(cards->size());
    for (const Json& card : *cards) out.push_back(CharacterCard::fromJson(card, base));
    return out;
}

QCoro::Task<std::vector<CharacterCard>> fetchIndex(QString base, QList<QUrl> sources) {
    OutsideFetcher::Request request;
    request.url = QUrl(base + QStringLiteral("/cards.json"));
    request.maxBytes = kIndexMaxBytes;
    // The sources are addresses the user configured: a catalogue on this machine is allowed.
    request.trustedOrigins = std::move(sources);
    OutsideFetcher fetcher;
    auto fetching = fetcher.fetch(std::move(request));
    const OutsideFetcher::Response response = co_await std::move(fetching);
    if (!response.ok()) throw CardError("catalogue answered with status " + std::to_string(response.status));
    // Only an answer declared as JSON is decoded; any other body is text, which is no index.
    if (!response.contentType.toLower().contains("json")) throw CardError("catalogue answer is not JSON");
    const std::optional<Json> body = parseJson(response.body);
    if (!body) throw CardError("catalogue answer does not parse");
    co_return readIndex(*body, base);
}

void CardList::clear() {
    m_cards.clear();
    m_index.clear();
}

void CardList::merge(std::vector<CharacterCard> cards) {
    m_cards.reserve(m_cards.size() + cards.size());
    for (CharacterCard& card : cards) {
        const auto found = m_index.constFind(card.id);
        if (found != m_index.constEnd()) {
            m_cards[size_t(*found)] = std::move(card);
        } else {
            m_index.insert(card.id, int(m_cards.size()));
            m_cards.push_back(std::move(card));
        }
    }
}

QList<int> CardList::filtered(int tab, const QString& query) const {
    const QString needle = query.trimmed().toLower();
    QList<int> out;
    out.reserve(qsizetype(m_cards.size()));
    for (int i = 0; i < int(m_cards.size()); ++i) {
        const CharacterCard& card = m_cards[size_t(i)];
        if (!card.inTab(tab)) continue;
        if (!needle.isEmpty() && !card.nameLower.contains(needle)) continue;
        out.push_back(i);
    }
    return out;
}

}  // namespace vorel::catalogue
