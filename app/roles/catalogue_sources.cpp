/*
 * Keeps the ordered list of catalogue bases as JSON text in a preference and joins resource paths
 * to them. Both kinds of store go through the same read and encode, so the stored format has one
 * set of rules. While nothing is stored, a default source is built on the fly from the UI language
 * and the bases in force.
 */
#include "roles/catalogue_sources.h"

#include "core/l10n.h"
#include "core/starter_catalogue.h"
#include "platform/preference_store.h"
#include "storage/stores/preference_value_store.h"

#include "catalogue_addresses.h"

#include <QDateTime>
#include <algorithm>

namespace vorel {

namespace {

// One process-wide value shared by setDefaultBaseUrls and kApiBaseUrl; as a function-local static
// it is constructed on first use, whatever the order of other static initialisation.
std::optional<std::pair<QString, QString>>& baseOverride() {
    static std::optional<std::pair<QString, QString>> bases;
    return bases;
}

}  // namespace

QString CatalogueSources::kApiBaseUrl() {
    const bool chinese = isChineseLocale();
    // An override replaces both built-in bases together. An empty string in it is not skipped in
    // favour of the built-in one; it leads on to the starter catalogue check.
    const QString built = baseOverride() ? (chinese ? baseOverride()->first : baseOverride()->second)
                                         : QString::fromUtf8(chinese ? VOREL_CATALOGUE_URL_ZH : VOREL_CATALOGUE_URL_EN);
    // A build that names no catalogue of its own offers the one it ships, so that the first tab of
    // a fresh start has characters to show.
    if (built.isEmpty() && StarterCatalogue::isAvailable()) return StarterCatalogue::baseUrl(chinese);
    return built;
}

void CatalogueSources::setDefaultBaseUrls(std::optional<std::pair<QString, QString>> bases) {
    baseOverride() = std::move(bases);
}

Json CatalogueSources::defaultSource() {
    Json source = Json::object();
    // Read from the clock on each call, so an unsaved default can have another id at the next
    // load; the id becomes fixed only once the list is saved.
    source["id"] = toStd(QString::number(QDateTime::currentMSecsSinceEpoch()));
    source["url"] = toStd(kApiBaseUrl());
    source["order"] = 0;
    return source;
}

bool CatalogueSources::isStored(const PreferenceStore& prefs) {
    return prefs.contains(QLatin1String(kPreferenceKey));
}

bool CatalogueSources::isStored(const PreferenceValueStore& preferences) {
    return preferences.contains(QLatin1String(kPreferenceKey));
}

Json CatalogueSources::load(const PreferenceStore& prefs) {
    return read(isStored(prefs), prefs.getString(QLatin1String(kPreferenceKey)));
}

Json CatalogueSources::load(const PreferenceValueStore& preferences) {
    return read(isStored(preferences), preferences.getString(QLatin1String(kPreferenceKey)));
}

Json CatalogueSources::read(bool stored, const std::optional<QString>& text) {
    // Presence is passed separately from the text so that a stored "[]" is not mistaken for
    // nothing stored: it goes on through the parser and comes back as an empty list.
    if (!stored) return Json::array({defaultSource()});
    if (!text) throw ReadError("home_api_urls is not text");
    const std::optional<Json> parsed = parseJson(*text);
    if (!parsed || !parsed->is_array()) throw ReadError("home_api_urls is not a JSON array");
    Json sources = Json::array();
    for (const Json& element : *parsed) {
        if (!element.is_object()) throw ReadError("home_api_urls holds an element that is not an object");
        const auto order = element.find("order");
        // 1.0 and "1" are refused as well as a missing key. The sort below relies on this check,
        // since it reads `order` from each element without testing it.
        if (order == element.end() || !order->is_number_integer())
            throw ReadError("home_api_urls holds a source without an integer order");
        sources.push_back(element);
    }
    // Equal orders keep their stored sequence: orders 2, 0, 2 come out as the second, first and
    // third source.
    std::stable_sort(sources.begin(), sources.end(), [](const Json& a, const Json& b) {
        return a["order"].get<qint64>() < b["order"].get<qint64>();
    });
    return sources;
}

QString CatalogueSources::encode(Json& sources) {
    // Position in the array decides, not the old numbers: orders 5 and 9 become 0 and 1. The
    // caller's own array is changed too, so it matches what was written.
    for (size_t i = 0; i < sources.size(); ++i) sources[i]["order"] = qint64(i);
    return dumpCompact(sources);
}

void CatalogueSources::save(PreferenceStore& prefs, Json& sources) {
    prefs.setString(QLatin1String(kPreferenceKey), encode(sources));
}

void CatalogueSources::save(PreferenceValueStore& preferences, Json& sources) {
    preferences.setString(QLatin1String(kPreferenceKey), encode(sources));
}

QString CatalogueSources::resolve(const QString& base, const QString& path) {
    if (path.startsWith(QLatin1String("http")) || StarterCatalogue::isStarterAddress(path)) return path;
    return base.endsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

// The slash is added unconditionally, so the default bases are expected to come without one at the
// end; resolve accepts both forms.
QString CatalogueSources::resolveAgainstDefault(const QString& path) {
    if (path.startsWith(QLatin1String("http")) || StarterCatalogue::isStarterAddress(path)) return path;
    return kApiBaseUrl() + QLatin1Char('/') + path;
}

}  // namespace vorel
