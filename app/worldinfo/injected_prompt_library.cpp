#include "worldinfo/injected_prompt_library.h"

#include "storage/stores/prompt_store.h"
#include "worldinfo/injected_prompt.h"

#include <QSet>
#include <QStringMatcher>
#include <optional>

namespace vorel {

namespace {

// Lower case for matching: ASCII by table, other characters of the basic plane by their simple
// lower-case mapping. The search text goes through the same function, so both sides agree; it is
// several times faster than QString::toLower on texts with many CJK characters.
QString foldForSearch(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    const QChar* in = text.constData();
    QChar* to = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i].unicode();
        if (c < 0x80)
            to[i] = QChar(c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c);
        else if (QChar::isSurrogate(c) || (c >= 0x3000 && c < 0xA000))  // CJK has no case
            to[i] = in[i];
        else
            to[i] = QChar(char16_t(QChar::toLower(char32_t(c))));
    }
    return out;
}

bool migrateLibrary(Json& stored) {
    bool changed = false;
    for (Json& prompt : stored)
        changed = InjectedPrompt::migrateInPlace(prompt, InjectedPrompt::Table::Library) || changed;
    return changed;
}

}  // namespace

InjectedPromptLibrary::InjectedPromptLibrary(PromptStore& store)
    : m_store(store), m_groups{InjectedPrompt::allGroupsLabel()}, m_currentGroup(InjectedPrompt::allGroupsLabel()) {}

bool InjectedPromptLibrary::load() {
    Json prompts = m_store.getInjectedPrompts();
    bool changed = false;
    for (Json& prompt : prompts)
        changed = InjectedPrompt::migrateInPlace(prompt, InjectedPrompt::Table::Library) || changed;
    // The stored prompts take the migration themselves (an edit of the list as stored).
    const bool written = !changed || m_store.editInjectedPrompts(migrateLibrary);
    adopt(std::move(prompts));
    return written;
}

void InjectedPromptLibrary::adopt(Json list) {
    m_prompts = std::move(list);
    const QString all = InjectedPrompt::allGroupsLabel();
    m_groups = QStringList{all};
    QSet<QString> seen{all};
    const size_t n = m_prompts.size();
    m_lowerNames.assign(n, QString());
    m_lowerContents.assign(n, QString());
    m_groupOf.assign(n, QString());
    for (size_t i = 0; i < n; ++i) {
        const Json& p = m_prompts[i];
        if (!p.is_object()) continue;
        m_lowerNames[i] = foldForSearch(InjectedPrompt::nameOf(p));
        m_lowerContents[i] = foldForSearch(InjectedPrompt::contentOf(p));
        m_groupOf[i] = InjectedPrompt::groupOf(p);
        if (!m_groupOf[i].isEmpty() && !seen.contains(m_groupOf[i])) {
            seen.insert(m_groupOf[i]);
            m_groups << m_groupOf[i];
        }
    }
    if (!seen.contains(m_currentGroup)) m_currentGroup = all;
    refilter();
}

void InjectedPromptLibrary::setCurrentGroup(const QString& group) {
    m_currentGroup = group;
    refilter();
}

void InjectedPromptLibrary::setSearchQuery(const QString& query) {
    m_searchQuery = query;
    refilter();
}

void InjectedPromptLibrary::refilter() {
    m_filtered.clear();
    const bool allGroups = m_currentGroup == InjectedPrompt::allGroupsLabel();
    const QString needle = foldForSearch(m_searchQuery.trimmed());
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    for (int i = 0; i < int(m_prompts.size()); ++i) {
        if (!m_prompts[size_t(i)].is_object()) continue;
        if (!allGroups && m_groupOf[size_t(i)] != m_currentGroup) continue;
        if (!needle.isEmpty() && matcher.indexIn(m_lowerNames[size_t(i)]) < 0 &&
            matcher.indexIn(m_lowerContents[size_t(i)]) < 0)
            continue;
        m_filtered.push_back(i);
    }
}

int InjectedPromptLibrary::locate(const Json& stored, int index) const {
    if (index < 0 || index >= int(m_prompts.size()) || !stored.is_array()) return -1;
    const QString id = InjectedPrompt::idOf(m_prompts[size_t(index)]);
    int occurrence = 0;
    for (int i = 0; i < index; ++i)
        if (InjectedPrompt::idOf(m_prompts[size_t(i)]) == id) ++occurrence;
    for (int i = 0; i < int(stored.size()); ++i) {
        const Json& p = stored[size_t(i)];
        if (!p.is_object() || InjectedPrompt::idOf(p) != id) continue;
        if (occurrence-- == 0) return i;
    }
    return -1;
}

InjectedPromptLibrary::Result InjectedPromptLibrary::edit(const std::function<Result(Json& stored)>& change) {
    // Each action changes the library as it is stored now, in the store, so a prompt written
    // elsewhere since the page loaded stays.
    Result result = Result::done;
    const bool written = m_store.editInjectedPrompts([&](Json& stored) {
        result = change(stored);
        return result == Result::done;
    });
    if (result != Result::done) return result;
    return written ? Result::done : Result::notSaved;
}

InjectedPromptLibrary::Result InjectedPromptLibrary::toggleStatus(int index) {
    return edit([&](Json& stored) {
        const int at = locate(stored, index);
        if (at < 0) return Result::notFound;
        Json prompt = InjectedPrompt::migrate(stored[size_t(at)], InjectedPrompt::Table::Library);
        prompt["enableStatus"] = toStd(InjectedPrompt::nextStatus(jsonText(prompt, "enableStatus")));
        stored[size_t(at)] = std::move(prompt);
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::toggleRole(int index) {
    return edit([&](Json& stored) {
        const int at = locate(stored, index);
        if (at < 0) return Result::notFound;
        Json& prompt = stored[size_t(at)];
        prompt["role"] = toStd(InjectedPrompt::nextRole(jsonText(prompt, "role")));
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::setStatus(const QStringList& ids, const QString& status) {
    const QSet<QString> chosen(ids.cbegin(), ids.cend());
    return edit([&](Json& stored) {
        for (Json& p : stored)
            if (p.is_object() && chosen.contains(InjectedPrompt::idOf(p))) p["enableStatus"] = toStd(status);
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::removeAt(int index) {
    return edit([&](Json& stored) {
        const int at = locate(stored, index);
        if (at < 0) return Result::notFound;
        stored.erase(stored.begin() + at);
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::removeIds(const QStringList& ids) {
    const QSet<QString> chosen(ids.cbegin(), ids.cend());
    return edit([&](Json& stored) {
        Json kept = Json::array();
        for (const Json& p : stored)
            if (!(p.is_object() && chosen.contains(InjectedPrompt::idOf(p)))) kept.push_back(p);
        stored = std::move(kept);
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::clear() {
    return edit([](Json& stored) {
        stored = Json::array();
        return Result::done;
    });
}

InjectedPromptLibrary::Result InjectedPromptLibrary::add(Json prompt) {
    return m_store.addInjectedPrompt(std::move(prompt)) ? Result::done : Result::notSaved;
}

InjectedPromptLibrary::Result InjectedPromptLibrary::updateAt(int index, Json prompt) {
    return edit([&](Json& stored) {
        const int at = locate(stored, index);
        if (at < 0) return Result::notFound;
        stored[size_t(at)] = std::move(prompt);
        return Result::done;
    });
}

std::optional<std::pair<int, int>> InjectedPromptLibrary::reorderPlaces(const std::vector<int>& filtered,
                                                                        int libraryLength, int oldIndex, int newIndex) {
    const int count = int(filtered.size());
    if (oldIndex < 0 || oldIndex >= count || newIndex < 0 || newIndex > count) return std::nullopt;
    if (oldIndex < newIndex) --newIndex;
    const int from = filtered[size_t(oldIndex)];
    const int to = newIndex < count ? filtered[size_t(newIndex)] : libraryLength;
    if (from == to) return std::nullopt;
    return std::make_pair(from, to);
}

InjectedPromptLibrary::Result InjectedPromptLibrary::reorder(int oldIndex, int newIndex) {
    const auto places = reorderPlaces(m_filtered, size(), oldIndex, newIndex);
    if (!places) return Result::done;
    Json moved;
    const Result result = edit([&](Json& stored) {
        const int from = locate(stored, places->first);
        const int to = places->second >= size() ? int(stored.size()) : locate(stored, places->second);
        if (from < 0 || to < 0) return Result::notFound;
        Json prompt = stored[size_t(from)];
        stored.erase(stored.begin() + from);
        stored.insert(stored.begin() + std::min<int>(to, int(stored.size())), std::move(prompt));
        moved = stored;
        return Result::done;
    });
    if (result == Result::notFound) return result;
    if (moved.is_null()) moved = m_store.getInjectedPrompts();
    for (Json& p : moved) InjectedPrompt::migrateInPlace(p, InjectedPrompt::Table::Library);
    adopt(std::move(moved));
    return result;
}

}  // namespace vorel
