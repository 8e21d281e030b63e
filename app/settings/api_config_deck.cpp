/*
 * Edits a JSON array of configurations in place and keeps its order and "isActive" flags
 * consistent. The flag is the text "true" or "false", and a lookup by id takes the first entry
 * that matches. Adding, saving and sorting pass the deck's own list to the static forms, while
 * activate and removeAt carry their own copy of the rules in activateIn and removeFrom, so a
 * change to either rule belongs in both places.
 */
#include "settings/api_config_deck.h"

#include <algorithm>

namespace vorel {

namespace {

int indexIn(const Json& configs, const QString& id) {
    for (int i = 0; i < int(configs.size()); ++i)
        if (jsonString(configs[size_t(i)], "id") == id) return i;
    return -1;
}

}  // namespace

bool ApiConfigDeck::isActive(const Json& config) {
    return config.is_object() && jsonString(config, "isActive") == QLatin1String("true");
}

QString ApiConfigDeck::maskedKey(const QString& key) {
    if (key.isEmpty()) return {};
    // Showing 8 + 4 characters of a 12-character key would show it whole, hence the bare dots up
    // to that length; a 16-character key hides its middle 4.
    if (key.size() <= 12) return QStringLiteral("...");
    return key.left(8) + QStringLiteral("...") + key.right(4);
}

void ApiConfigDeck::setConfigs(Json configs) {
    m_configs = configs.is_array() ? std::move(configs) : Json::array();
    sortConfigs();
}

void ApiConfigDeck::showConfigs(Json configs) { m_configs = configs.is_array() ? std::move(configs) : Json::array(); }

void ApiConfigDeck::sortConfigs() { sortConfigs(m_configs); }

void ApiConfigDeck::sortConfigs(Json& configs) {
    // Entries with the same flag compare as equal, so the stable sort leaves their order alone: A
    // (active), B, C becomes B, C, A.
    std::stable_sort(configs.begin(), configs.end(),
                     [](const Json& a, const Json& b) { return !isActive(a) && isActive(b); });
}

std::vector<int> ApiConfigDeck::filteredIndices(const QString& searchText) const {
    std::vector<int> out;
    const QString query = searchText.trimmed().toLower();
    // The indices count in the full list, not in the filtered view, so they fit activate() and
    // removeAt() until the list changes.
    for (int i = 0; i < size(); ++i) {
        const Json& c = m_configs[size_t(i)];
        static constexpr const char* kSearched[] = {"name", "apiBaseUrl", "chatModel", "embeddingModel"};
        const bool match = query.isEmpty() ||
                           std::any_of(std::begin(kSearched), std::end(kSearched),
                                       [&](const char* key) { return jsonString(c, key).toLower().contains(query); });
        if (match) out.push_back(i);
    }
    return out;
}

int ApiConfigDeck::indexOfId(const QString& id) const { return indexIn(m_configs, id); }

void ApiConfigDeck::activate(int index) {
    if (index < 0 || index >= size()) return;
    for (int i = 0; i < size(); ++i) m_configs[size_t(i)]["isActive"] = i == index ? "true" : "false";
}

void ApiConfigDeck::activateIn(Json& configs, const QString& id) {
    const int index = indexIn(configs, id);
    // Without this return an unknown id would match nothing in the loop and leave every
    // configuration inactive.
    if (index < 0) return;
    for (int i = 0; i < int(configs.size()); ++i) configs[size_t(i)]["isActive"] = i == index ? "true" : "false";
}

void ApiConfigDeck::addConfig(Json config) { addTo(m_configs, std::move(config)); }

void ApiConfigDeck::addTo(Json& configs, Json config) {
    if (!config.is_object()) return;
    const int existing = indexIn(configs, jsonString(config, "id"));
    // Adding A again to the list A, B (active) gives B, A with only A active. An empty id replaces
    // nothing.
    if (existing >= 0 && !jsonString(config, "id").isEmpty()) configs.erase(configs.begin() + existing);
    for (auto& c : configs) c["isActive"] = "false";
    config["isActive"] = "true";
    configs.push_back(std::move(config));
    sortConfigs(configs);
}

void ApiConfigDeck::saveEditedConfig(Json config) { saveEditedIn(m_configs, std::move(config)); }

void ApiConfigDeck::saveEditedIn(Json& configs, Json config) {
    if (!config.is_object()) return;
    const int index = indexIn(configs, jsonString(config, "id"));
    if (index >= 0) {
        // The stored flag overrides the one that came with the edit, and it has to be read before
        // the entry is overwritten.
        config["isActive"] = isActive(configs[size_t(index)]) ? "true" : "false";
        configs[size_t(index)] = std::move(config);
    } else {
        config["isActive"] = "false";
        configs.push_back(std::move(config));
    }
    sortConfigs(configs);
}

ApiConfigDeck::RemoveResult ApiConfigDeck::removeAt(int index) {
    // The size is tested before the index, so a list of one answers KeepOne even for an index out
    // of range.
    if (size() <= 1) return RemoveResult::KeepOne;
    if (index < 0 || index >= size()) return RemoveResult::NotFound;
    const bool wasActive = isActive(m_configs[size_t(index)]);
    m_configs.erase(m_configs.begin() + index);
    if (wasActive && !m_configs.empty()) m_configs[0]["isActive"] = "true";
    return RemoveResult::Removed;
}

ApiConfigDeck::RemoveResult ApiConfigDeck::removeFrom(Json& configs, const QString& id) {
    if (configs.size() <= 1) return RemoveResult::KeepOne;
    const int index = indexIn(configs, id);
    if (index < 0) return RemoveResult::NotFound;
    const bool wasActive = isActive(configs[size_t(index)]);
    configs.erase(configs.begin() + index);
    if (wasActive && !configs.empty()) configs[0]["isActive"] = "true";
    return RemoveResult::Removed;
}

}  // namespace vorel
