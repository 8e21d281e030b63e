#include "settings/api_config_deck.h"

#include <algorithm>

namespace vorel {

namespace {}  // namespace

bool ApiConfigDeck::isActive(const Json& config) {
    return config.is_object() && jsonString(config, "isActive") == QLatin1String("true");
}

QString ApiConfigDeck::maskedKey(const QString& key) {
    if (key.isEmpty()) return {};
    if (key.size() <= 12) return QStringLiteral("...");
    return key.left(8) + QStringLiteral("...") + key.right(4);
}

void ApiConfigDeck::setConfigs(Json configs) {
    m_configs = configs.is_array() ? std::move(configs) : Json::array();
    sortConfigs();
}

bool ApiConfigDeck::applyStored(const QString& id, const Json& config) {
    const int index = indexOfId(id);
    if (!config.is_object()) {
        if (index < 0) return false;
        m_configs.erase(m_configs.begin() + index);
        return true;
    }
    if (index >= 0) {
        if (m_configs[size_t(index)] == config) return false;
        const bool flagChanged = isActive(m_configs[size_t(index)]) != isActive(config);
        m_configs[size_t(index)] = config;
        if (flagChanged) sortConfigs();
        return true;
    }
    m_configs.push_back(config);
    sortConfigs();
    return true;
}

void ApiConfigDeck::sortConfigs() {
    std::stable_sort(m_configs.begin(), m_configs.end(),
                     [](const Json& a, const Json& b) { return !isActive(a) && isActive(b); });
}

std::vector<int> ApiConfigDeck::filteredIndices(const QString& searchText) const {
    std::vector<int> out;
    const QString query = searchText.trimmed().toLower();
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

int ApiConfigDeck::indexOfId(const QString& id) const {
    for (int i = 0; i < size(); ++i)
        if (jsonString(m_configs[size_t(i)], "id") == id) return i;
    return -1;
}

void ApiConfigDeck::activate(int index) {
    if (index < 0 || index >= size()) return;
    for (int i = 0; i < size(); ++i) m_configs[size_t(i)]["isActive"] = i == index ? "true" : "false";
}

void ApiConfigDeck::addConfig(Json config) {
    if (!config.is_object()) return;
    const int existing = indexOfId(jsonString(config, "id"));
    if (existing >= 0 && !jsonString(config, "id").isEmpty()) m_configs.erase(m_configs.begin() + existing);
    for (auto& c : m_configs) c["isActive"] = "false";
    config["isActive"] = "true";
    m_configs.push_back(std::move(config));
    sortConfigs();
}

void ApiConfigDeck::saveEditedConfig(Json config) {
    if (!config.is_object()) return;
    const int index = indexOfId(jsonString(config, "id"));
    if (index >= 0) {
        config["isActive"] = isActive(m_configs[size_t(index)]) ? "true" : "false";
        m_configs[size_t(index)] = std::move(config);
    } else {
        config["isActive"] = "false";
        m_configs.push_back(std::move(config));
    }
    sortConfigs();
}

ApiConfigDeck::RemoveResult ApiConfigDeck::removeAt(int index) {
    if (size() <= 1) return RemoveResult::KeepOne;
    if (index < 0 || index >= size()) return RemoveResult::NotFound;
    const bool wasActive = isActive(m_configs[size_t(index)]);
    m_configs.erase(m_configs.begin() + index);
    if (wasActive && !m_configs.empty()) m_configs[0]["isActive"] = "true";
    return RemoveResult::Removed;
}

}  // namespace vorel
