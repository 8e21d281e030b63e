#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace vorel {

class PreferenceStore;
class PreferenceValueStore;

// The ordered list of card-catalogue sources the Discovery tab loads, kept as JSON text under
// `home_api_urls`: objects {id, url, order}, used in ascending integer `order`. Absent means "the
// default source, not stored"; a stored empty array means "no sources".
class VOREL_EXPORT CatalogueSources {
public:
    static constexpr const char* kPreferenceKey = "home_api_urls";

    // A stored value that is not an array of objects ordered by an integer `order`.
    class ReadError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    CatalogueSources() = delete;

    // The default catalogue base of the active UI language: the build's, else the starter catalogue
    // shipped with the application (empty when there is neither).
    [[nodiscard]] static QString kApiBaseUrl();
    // Replaces the build's two default bases (Chinese, other languages); nullopt restores them.
    static void setDefaultBaseUrls(std::optional<std::pair<QString, QString>> bases);

    // The one unsaved source used while nothing is stored: {id: now in ms, url: kApiBaseUrl(), 0}.
    [[nodiscard]] static Json defaultSource();
    // Whether a source list is stored at all.
    [[nodiscard]] static bool isStored(const PreferenceStore& prefs);
    [[nodiscard]] static bool isStored(const PreferenceValueStore& preferences);
    // The sources sorted by `order` (stable); the default source alone when nothing is stored.
    // Throws ReadError for a value that cannot be read so.
    [[nodiscard]] static Json load(const PreferenceStore& prefs);
    [[nodiscard]] static Json load(const PreferenceValueStore& preferences);
    // Renumbers `order` by position and writes the whole list. Written through the preference
    // values, the change is announced, so the Discovery tab loads the new list at once.
    static void save(PreferenceStore& prefs, Json& sources);
    static void save(PreferenceValueStore& preferences, Json& sources);

    // A resource path against a base: an "http…" path (or a starter catalogue address) stays, else
    // base + path when the base ends with "/", else base + "/" + path.
    [[nodiscard]] static QString resolve(const QString& base, const QString& path);
    // A path that does not start with "http" (and is no starter catalogue address) against the
    // default base of the active language.
    [[nodiscard]] static QString resolveAgainstDefault(const QString& path);

private:
    // The list from the stored text (nullopt: nothing stored; a stored value that is no text reads
    // as an empty text, which fails).
    [[nodiscard]] static Json read(bool stored, const std::optional<QString>& text);
    [[nodiscard]] static QString encode(Json& sources);
};

}  // namespace vorel
