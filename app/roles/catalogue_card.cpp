/*
 * Downloads a catalogue's index, turns it into checked cards and keeps them in a list that can be
 * filtered. `fetchIndex` gets the text and runs `readIndexText` on a worker; that calls
 * `readIndex`, which builds the cards with `CharacterCard::fromJson`. A single bad card fails the
 * whole index: its CardError is carried out of the worker as text and thrown again by
 * `fetchIndex`. `CardList` then merges cards by id and answers queries with positions, using the
 * lower-case name and the gender tab worked out when the card was read.
 */
#include "roles/catalogue_card.h"

#include "core/future_await.h"
#include "core/outside_fetcher.h"
#include "roles/catalogue_sources.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QJsonDocument>
#include <QTime>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <iterator>

namespace vorel::catalogue {

namespace {

// A missing or null field fails like one of the wrong type; an empty text passes.
QString requiredText(const QJsonObject& json, QLatin1StringView key) {
    const QJsonValue value = json.value(key);
    if (!value.isString()) throw CardError("card field " + std::string(key.data(), size_t(key.size())) + " is not text");
    return value.toString();
}

// A required text the catalogue only validates: checked without being copied out.
void requireText(const QJsonObject& json, QLatin1StringView key) {
    if (!json.value(key).isString())
        throw CardError("card field " + std::string(key.data(), size_t(key.size())) + " is not text");
}

// An absent list and an empty one stay distinct: `toCardMap` leaves the first out and writes the
// second as an empty list.
std::optional<QJsonArray> optionalList(const QJsonObject& json, QLatin1StringView key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray())
        throw CardError("card field " + std::string(key.data(), size_t(key.size())) + " is not a list");
    return value.toArray();
}

// Any other text, the empty one included, gives All instead of an error.
int tabOf(const QString& gender) {
    const QString g = gender.toLower();
    if (g == QLatin1String("male")) return CharacterCard::Male;
    if (g == QLatin1String("female")) return CharacterCard::Female;
    if (g == QLatin1String("other")) return CharacterCard::Other;
    return CharacterCard::All;
}

// A path that is already a web address is kept; otherwise base `B` and path `img/a.png` give
// `B/img/a.png`.
QString joined(const QString& base, const QString& path) {
    return path.startsWith(QLatin1String("http")) ? path : base + QLatin1Char('/') + path;
}

// A record copy of a resource list with each entry's text `path` resolved against the base.
Json resolvedList(const QJsonArray& list, const QString& base) {
    // The list changes JSON libraries by way of text, and a failed parse gives an empty list.
    // Entries that are no objects or have no text `path` are kept unchanged.
    Json out = parseJson(QJsonDocument(list).toJson(QJsonDocument::Compact)).value_or(Json::array());
    for (Json& entry : out) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) continue;
        *path = toStd(CatalogueSources::resolve(base, toQ(path->get<std::string>())));
    }
    return out;
}

// The number made of `count` ASCII digits at `at`, or -1.
int digitsAt(const QString& text, qsizetype at, int count) {
    // The bounds test lets callers ask past the end and simply get -1, which no run of digits can
    // give. For "2024-05-17", two digits at 5 make 0, then 0 * 10 + 5 = 5.
    if (at < 0 || at + count > text.size()) return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// Anything but an object would come out as an empty object here, so both callers test `is_object`
// first.
QJsonObject asQtObject(const Json& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object();
}

}  // namespace

bool isIsoDateTime(const QString& text) {
    // yyyy-MM-dd, then optionally [T t space]HH:mm[:ss[(.|,)fraction]][Z|z|±hh[[:]mm]].
    const qsizetype size = text.size();
    // The length is tested first so that reading positions 4 and 7 stays inside the text.
    if (size < 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-')) return false;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    // The calendar decides, not just the digits: 2024-02-29 passes and 2023-02-29 does not.
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day)) return false;
    if (size == 10) return true;
    const QChar separator = text[10];
    if (separator != QLatin1Char('T') && separator != QLatin1Char('t') && separator != QLatin1Char(' ')) return false;
    // Sixteen characters are the shortest form with a time, yyyy-MM-ddTHH:mm. From here on `at` is
    // the position of the next unread character.
    if (size < 16 || text[13] != QLatin1Char(':')) return false;
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
    if (hour < 0 || minute < 0) return false;
    int second = 0;
    qsizetype at = 16;
    if (at < size && text[at] == QLatin1Char(':')) {
        second = digitsAt(text, at + 1, 2);
        if (second < 0) return false;
        at += 3;
        if (at < size && (text[at] == QLatin1Char('.') || text[at] == QLatin1Char(','))) {
            // The count ends at the first character that is no digit or at the end of the text;
            // one to nine digits are accepted.
            qsizetype digits = 0;
            while (digitsAt(text, at + 1 + digits, 1) >= 0) ++digits;
            if (digits < 1 || digits > 9) return false;
            // In "2024-05-17T08:30:15.250Z" the point is at 19 and three digits follow, so `at`
            // becomes 23, the place of the Z, and 23 + 1 equals the length.
            at += 1 + digits;
        }
    }
    // Hour 24 and second 60 are refused here, so a leap second does not pass.
    if (!QTime::isValid(hour, minute, second)) return false;
    if (at == size) return true;
    const QChar zone = text[at];
    if (zone == QLatin1Char('Z') || zone == QLatin1Char('z')) return at + 1 == size;
    if (zone != QLatin1Char('+') && zone != QLatin1Char('-')) return false;
    // An offset is checked for its digits only, not for its range.
    if (digitsAt(text, at + 1, 2) < 0) return false;
    at += 3;
    if (at == size) return true;
    if (text[at] == QLatin1Char(':')) ++at;
    // Nothing may follow the offset minutes. For "2024-05-17T08:30+0530" the sign is at 16, the
    // minutes start at 19, and 19 + 2 is the length, 21; with a colon both are one more.
    return digitsAt(text, at, 2) >= 0 && at + 2 == size;
}

CharacterCard CharacterCard::fromJson(const QJsonObject& json, const QString& url) {
    CharacterCard card;
    card.id = requiredText(json, QLatin1StringView("id"));
    card.name = requiredText(json, QLatin1StringView("name"));
    requireText(json, QLatin1StringView("fileName"));
    card.filePath = requiredText(json, QLatin1StringView("filePath"));
    card.coverPath = requiredText(json, QLatin1StringView("coverPath"));
    requireText(json, QLatin1StringView("fileType"));
    // The upload time is validated and then dropped; the card has no separate copy of it.
    if (!isIsoDateTime(requiredText(json, QLatin1StringView("uploadTime"))))
        throw CardError("card field uploadTime is no date-time");
    card.gender = requiredText(json, QLatin1StringView("gender"));
    card.intro = requiredText(json, QLatin1StringView("intro"));
    requireText(json, QLatin1StringView("description"));
    requireText(json, QLatin1StringView("personality"));
    card.stories = optionalList(json, QLatin1StringView("stories"));
    card.eventBooks = optionalList(json, QLatin1StringView("eventBooks"));
    card.knowledgeBases = optionalList(json, QLatin1StringView("knowledgeBases"));
    card.promptInjections = optionalList(json, QLatin1StringView("promptInjections"));
    card.url = url;
    // QJsonObject shares its data implicitly, so keeping the whole object does not duplicate its
    // texts.
    card.source = json;
    // Worked out once per card, so that `filtered` need not fold the case of each name at every
    // query.
    card.nameLower = card.name.toLower();
    card.genderTab = tabOf(card.gender);
    return card;
}

CharacterCard CharacterCard::fromJson(const Json& json, const QString& url) {
    if (!json.is_object()) throw CardError("card is not an object");
    return fromJson(asQtObject(json), url);
}

QString CharacterCard::imageUrl() const { return joined(url, filePath); }

QString CharacterCard::coverUrl() const { return joined(url, coverPath); }

Json CharacterCard::toCardMap() const {
    Json map = Json::object();
    map["name"] = toStd(name);
    map["gender"] = toStd(gender);
    map["intro"] = toStd(intro);
    map["description"] = toStd(description());
    map["personality"] = toStd(personality());
    // An empty cover path must not reach `joined`, which would return the base with a bare slash,
    // an address that looks usable.
    map["coverUrl"] = coverPath.isEmpty() ? std::string() : toStd(coverUrl());
    map["imageUrl"] = toStd(imageUrl());
    map["filePath"] = toStd(filePath);
    if (stories) map["stories"] = resolvedList(*stories, url);
    if (eventBooks) map["eventBooks"] = resolvedList(*eventBooks, url);
    if (knowledgeBases) map["knowledgeBases"] = resolvedList(*knowledgeBases, url);
    if (promptInjections) map["promptInjections"] = resolvedList(*promptInjections, url);
    return map;
}

std::vector<CharacterCard> readIndex(const QJsonObject& body, const QString& base) {
    const QJsonValue cards = body.value(QLatin1StringView("cards"));
    if (!cards.isArray()) throw CardError("index has no cards list");
    const QJsonArray list = cards.toArray();
    // A large index is read in slices side by side; the cards keep their order and the first
    // unreadable card (in index order) fails the whole index.
    struct Slice {
        // The slice covers `from` up to but not including `to`.
        qsizetype from = 0;
        qsizetype to = 0;
        std::vector<CharacterCard> cards;
        std::string error;
    };
    // With 3200 cards the slices are 0 to 1500, 1500 to 3000 and 3000 to 3200. An empty list makes
    // no slice and gives an empty result.
    constexpr qsizetype kSliceSize = 1500;
    std::vector<Slice> slices;
    for (qsizetype from = 0; from < list.size(); from += kSliceSize)
        slices.push_back(Slice{from, std::min(list.size(), from + kSliceSize), {}, {}});
    // Slices can be read without a lock: each call writes only to its own slice, and the list is
    // only read. The captured references hold because `blockingMap` returns after the last slice
    // is done.
    const auto readSlice = [&list, &base](Slice& slice) {
        slice.cards.reserve(size_t(slice.to - slice.from));
        try {
            for (qsizetype i = slice.from; i < slice.to; ++i) {
                const QJsonValue card = list.at(i);
                if (!card.isObject()) throw CardError("card is not an object");
                slice.cards.push_back(CharacterCard::fromJson(card.toObject(), base));
            }
        } catch (const CardError& e) {
            // The error is kept as text instead of leaving the worker as an exception, so the loop
            // below can choose by index order, not by which slice failed first in time.
            slice.error = e.what();
        }
    };
    if (slices.size() > 1)
        QtConcurrent::blockingMap(slices, readSlice);
    else
        for (Slice& slice : slices) readSlice(slice);
    std::vector<CharacterCard> out;
    out.reserve(size_t(list.size()));
    // Slices are walked in index order, which keeps the cards in sequence and makes the earliest
    // bad card the one reported.
    for (Slice& slice : slices) {
        if (!slice.error.empty()) throw CardError(slice.error);
        std::move(slice.cards.begin(), slice.cards.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<CharacterCard> readIndex(const Json& body, const QString& base) {
    if (!body.is_object()) throw CardError("index is not an object");
    return readIndex(asQtObject(body), base);
}

IndexRead readIndexText(const QByteArray& text, const QString& base) {
    IndexRead read;
    // Qt's reader caps the nesting itself (a deeper document is a DeepNesting error), so the
    // application's own pre-pass over the text is not needed here.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        read.error = QStringLiteral("catalogue answer is no JSON object");
        return read;
    }
    try {
        read.cards = readIndex(document.object(), base);
    } catch (const CardError& e) {
        // `cards` is still empty here, since the assignment above did not take place; the caller
        // only has to look at `error`.
        read.error = QString::fromUtf8(e.what());
    }
    return read;
}

// The parameters are taken by value because the coroutine frame must own them across each
// suspension; references could outlive what they refer to.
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
    // Reading a large index takes longer than a frame.
    QFuture<IndexRead> reading = QtConcurrent::run([body = response.body, base] { return readIndexText(body, base); });
    IndexRead read = co_await awaitFuture(std::move(reading));
    // Back on the awaiting side, the text becomes a CardError again, the same type as the status
    // and content type failures above.
    if (!read.error.isEmpty()) throw CardError(toStd(read.error));
    // A member of a local is not moved by itself on return; without `std::move` the whole list
    // would be copied.
    co_return std::move(read.cards);
}

// Both go together, because the index holds positions in `m_cards`.
void CardList::clear() {
    m_cards.clear();
    m_index.clear();
}

// `m_index` maps each id to its position in `m_cards`. A known id is replaced in place and a new
// one goes to the end: merging B, C into A, B gives A, the new B, C. For a repeated id within
// `cards`, the last one wins.
void CardList::merge(std::vector<CharacterCard> cards) {
    m_cards.reserve(m_cards.size() + cards.size());
    for (CharacterCard& card : cards) {
        const auto found = m_index.constFind(card.id);
        if (found != m_index.constEnd()) {
            m_cards[size_t(*found)] = std::move(card);
        } else {
            // The index entry comes first: the size is still the position the card will get, and
            // `card.id` must be read before the card is moved away.
            m_index.insert(card.id, int(m_cards.size()));
            m_cards.push_back(std::move(card));
        }
    }
}

// Answers positions in `m_cards`, in list order. They stay in range across a `merge`, which
// removes nothing, but not after `clear`. A blank query keeps every card of the tab.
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
