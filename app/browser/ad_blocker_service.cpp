/*
 * Decides which requests the in-app browser drops and builds the script that hides page elements.
 * Request rules go through RuleList, which sorts each one into literal needles or regular
 * expressions, and NeedleSet then finds the needles of a list in one pass over the URL.
 * shouldBlockUrl asks the whitelist before the block list. Element-hiding rules take a separate
 * path: addTestRule splits and escapes them once, applyingRules picks those that fit the URL, and
 * the public methods turn the picked rules into selectors or a script. The enabled flag gates both
 * paths.
 */
#include "browser/ad_blocker_service.h"

#include "platform/preference_store.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <unordered_map>

namespace vorel {

namespace {

// Literal parts shorter than this make a poor filter for a wildcard rule: it is tried always.
constexpr int kMinFilterLength = 3;

// Many needles searched in one pass (Aho-Corasick over UTF-16 code units). Each needle carries an
// id; a search reports the ids of the needles that occur. Needles are added at any time; the
// failure links are rebuilt on the next search after an addition.
class NeedleSet {
public:
    // Walks the trie from the root, node 0, and adds a node for each unit that has no edge yet, so
    // needles with a common start share nodes. An empty needle would end at the root, so its id
    // goes to a separate list that search reports for whatever text it gets.
    void add(QStringView needle, int id) {
        if (needle.isEmpty()) {
            m_emptyIds.push_back(id);
            return;
        }
        int node = 0;
        for (const QChar c : needle) {
            const quint64 key = edgeKey(node, c.unicode());
            auto found = m_edges.find(key);
            if (found == m_edges.end()) {
                // The child is kept as an index because push_back may move the nodes and leave a
                // reference dangling.
                const int child = int(m_nodes.size());
                m_nodes.push_back(Node{});
                m_nodes[size_t(child)].unit = c.unicode();
                m_nodes[size_t(child)].parent = node;
                m_edges.emplace(key, child);
                node = child;
            } else {
                node = found->second;
            }
        }
        // Equal needles end at the same node, so a node holds a list of ids and not a single one.
        m_nodes[size_t(node)].ids.push_back(id);
        m_dirty = true;
    }

    [[nodiscard]] bool empty() const { return m_nodes.size() == 1 && m_emptyIds.empty(); }

    // Calls `hit(id)` for each needle found (an id may come more than once); stops as soon as
    // `hit` answers true, and then answers true itself.
    template <typename Hit>
    bool search(QStringView text, Hit&& hit) const {
        for (int id : m_emptyIds)
            if (hit(id)) return true;
        if (m_nodes.size() == 1) return false;
        // The links are brought up to date here, so a run of additions costs one rebuild at the
        // next search and not one each.
        const_cast<NeedleSet*>(this)->build();
        int node = 0;
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            // Follows the edge for this unit, falling back to ever shorter suffixes of what has
            // matched until one has such an edge or the root is reached. The text position never
            // moves back, which keeps the search to one pass.
            for (;;) {
                auto found = m_edges.find(edgeKey(node, unit));
                if (found != m_edges.end()) {
                    node = found->second;
                    break;
                }
                if (node == 0) break;
                node = m_nodes[size_t(node)].fail;
            }
            // Reports each needle that ends at this position, longest first. With needles "ads"
            // and "ds" and the text "ads", the walk stops at the node of "ads", reports it, then
            // follows output to "ds" and reports that too. Node 0 ends the chain.
            for (int out = m_nodes[size_t(node)].ids.empty() ? m_nodes[size_t(node)].output : node; out > 0;
                 out = m_nodes[size_t(out)].output) {
                for (int id : m_nodes[size_t(out)].ids)
                    if (hit(id)) return true;
            }
        }
        return false;
    }

private:
    struct Node {
        std::vector<int> ids;
        int parent = 0;
        // The node for the longest proper suffix of this node's text that also starts a needle; 0
        // when there is none.
        int fail = 0;
        int output = 0;  // the nearest node on the failure chain that ends a needle (0: none)
        char16_t unit = 0;
    };

    // Packs the node into the bits above the 16-bit unit, so no two edges share a key: node 1 with
    // 'a' (0x61) gives 0x10061.
    static quint64 edgeKey(int node, char16_t unit) { return (quint64(quint32(node)) << 16) | unit; }

    // Recomputes the fail and output links of all nodes from the trie, since one new needle can
    // change the links of nodes that were there before.
    void build() {
        if (!m_dirty) return;
        m_dirty = false;
        // Children in one flat table (first child of each node by offset), made once per build
        // instead of one list per node while adding.
        const size_t count = m_nodes.size();
        // Counts the children of each node one slot ahead, then sums, so the children of n lie
        // from offsets[n] up to offsets[n + 1]. Needles "ab" and "b" make nodes 1 (a), 2 (ab) and
        // 3 (b): offsets become 0, 2, 3, 3, 3 and children 1, 3, 2.
        std::vector<int> offsets(count + 1, 0);
        for (size_t n = 1; n < count; ++n) ++offsets[size_t(m_nodes[n].parent) + 1];
        for (size_t n = 0; n < count; ++n) offsets[n + 1] += offsets[n];
        std::vector<int> children(count > 0 ? count - 1 : 0);
        // A copy of the start offsets that moves forward as children are placed; offsets itself
        // must stay intact for the loops below.
        std::vector<int> fill(offsets.begin(), offsets.end() - 1);
        for (size_t n = 1; n < count; ++n) children[size_t(fill[size_t(m_nodes[n].parent)]++)] = int(n);

        std::deque<int> queue;
        // Nodes directly under the root fail to the root. They are set apart because looking up
        // their unit from the root would find the node itself.
        for (int i = offsets[0]; i < offsets[1]; ++i) {
            const int child = children[size_t(i)];
            m_nodes[size_t(child)].fail = 0;
            m_nodes[size_t(child)].output = 0;
            queue.push_back(child);
        }
        // Nodes are handled breadth first. A failure link leads to a shallower node, so the links
        // and output read here are already final.
        while (!queue.empty()) {
            const int node = queue.front();
            queue.pop_front();
            for (int i = offsets[size_t(node)]; i < offsets[size_t(node) + 1]; ++i) {
                const int child = children[size_t(i)];
                const char16_t unit = m_nodes[size_t(child)].unit;
                // Starts from the parent's failure node and shortens the suffix until one can be
                // extended by this unit. For "ab" and "b", node 2 starts at fail 0, finds the edge
                // for 'b' to node 3, and gets 3 as both fail and output.
                int fail = m_nodes[size_t(node)].fail;
                int target = 0;
                for (;;) {
                    auto found = m_edges.find(edgeKey(fail, unit));
                    if (found != m_edges.end() && found->second != child) {
                        target = found->second;
                        break;
                    }
                    if (fail == 0) break;
                    fail = m_nodes[size_t(fail)].fail;
                }
                Node& c = m_nodes[size_t(child)];
                c.fail = target;
                // Skips nodes that end no needle, so search visits just the nodes with ids to
                // report.
                c.output = m_nodes[size_t(target)].ids.empty() ? m_nodes[size_t(target)].output : target;
                queue.push_back(child);
            }
        }
    }

    // Starts with the root alone. The root never holds ids, which lets 0 mean "none" in output.
    std::vector<Node> m_nodes{Node{}};
    std::unordered_map<quint64, int> m_edges;
    std::vector<int> m_emptyIds;
    bool m_dirty = false;
};

// The literal text a "||" rule looks for: what follows "||" up to its first "/".
QStringView hostNeedle(QStringView rule) {
    // Callers have checked for the leading "||". The result is a view into the rule, so the rule
    // must outlive it. "||ads/x" gives "ads", and a bare "||" gives an empty needle, which matches
    // every URL.
    QStringView rest = rule.mid(2);
    const qsizetype slash = rest.indexOf(u'/');
    return slash < 0 ? rest : rest.left(slash);
}

// Changes the "*" alone; other characters keep their meaning as expression syntax, so the "." in
// "ads*.js" matches any character. requiredLiteral relies on each "*" having a "." before it.
QString wildcardPattern(const QString& rule) {
    QString pattern = rule;
    pattern.replace(QLatin1Char('*'), QStringLiteral(".*"));
    return pattern;
}

// The longest run of the pattern that every match must contain literally, or "" when none can be
// told safely (alternation, groups, classes and escapes are not looked into).
QString requiredLiteral(const QString& pattern) {
    // Inside these constructs a character need not appear in the match as written, so the rule
    // goes without a filter and is tried on each URL.
    for (const QChar c : pattern)
        if (c == u'|' || c == u'(' || c == u'[' || c == u'\\') return {};
    QString best;
    QString run;
    auto close = [&] {
        // A later run must be strictly longer to win, so the first of equal runs is kept.
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    // For "ads.*banner" the "." closes "ads", the "*" finds an empty run, and "banner" then wins
    // as the longer one. In "abc?defg" the "c" is dropped from its run, leaving "ab" and "defg".
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        const bool quantifier = c == u'?' || c == u'+' || c == u'{' || c == u'*';
        if (quantifier) {
            // The character before a quantifier may be absent or repeated.
            if (!run.isEmpty() && c != u'*') run.chop(1);
            close();
            if (c == u'{') {
                // Skips the repeat counts so that their digits are not taken for text the URL must
                // hold.
                const qsizetype end = pattern.indexOf(u'}', i);
                if (end < 0) return {};
                i = end;
            }
            continue;
        }
        if (c == u'.' || c == u'^' || c == u'$' || c == u'}' || c == u')' || c == u']') {
            close();
            continue;
        }
        run.append(c);
    }
    close();
    return best.size() >= kMinFilterLength ? best : QString();
}

}  // namespace

// One list of request rules, compiled: literal rules in one needle set, wildcard rules as
// expressions with a literal filter where one can be told.
class AdBlockerService::RuleList {
public:
    // Sorts the rule by the same tests, in the same order, as matchesRule; the two must change
    // together or their answers part. Since "||" is tested first, a "*" inside such a rule is
    // plain text.
    void add(const QString& rule) {
        if (rule.startsWith(QLatin1String("||"))) {
            m_literals.add(hostNeedle(rule), m_count);
        } else if (rule.contains(QLatin1Char('*'))) {
            const QString pattern = wildcardPattern(rule);
            QRegularExpression expression(pattern);
            if (!expression.isValid()) {
                qWarning().noquote() << "Ad blocker: rule is no valid expression, it never matches:" << rule;
            } else {
                // The index ties a filter to its expression: it is the id that m_filters reports
                // and matches() looks up.
                const int index = int(m_wildcards.size());
                m_wildcards.push_back(std::move(expression));
                const QString filter = requiredLiteral(pattern);
                if (filter.isEmpty())
                    m_unfiltered.push_back(index);
                else
                    m_filters.add(filter, index);
            }
        } else {
            m_literals.add(rule, m_count);
        }
        // Invalid rules count as well, so count() is the number of rules added and not of those
        // that can match.
        ++m_count;
    }

    // Goes from cheap to costly: any literal hit settles the answer, then come the expressions
    // without a filter, then the filtered ones.
    [[nodiscard]] bool matches(const QString& url) const {
        if (m_literals.search(url, [](int) { return true; })) return true;
        for (int index : m_unfiltered)
            if (m_wildcards[size_t(index)].match(url).hasMatch()) return true;
        // A filter hit only makes the rule a candidate. When its expression fails, the lambda
        // answers false and the search goes on to the next hit.
        return m_filters.search(url, [&](int index) { return m_wildcards[size_t(index)].match(url).hasMatch(); });
    }

    [[nodiscard]] int count() const { return m_count; }

private:
    NeedleSet m_literals;
    NeedleSet m_filters;
    std::vector<QRegularExpression> m_wildcards;
    std::vector<int> m_unfiltered;
    int m_count = 0;
};

AdBlockerService::AdBlockerService()
    : m_block(std::make_unique<RuleList>()), m_whitelist(std::make_unique<RuleList>()) {}

// Defined here, where RuleList is complete, because unique_ptr needs the full type to delete it.
AdBlockerService::~AdBlockerService() = default;

AdBlockerService& AdBlockerService::instance() {
    static AdBlockerService service;
    return service;
}

void AdBlockerService::initialize(const PreferenceStore& prefs) {
    const auto value = prefs.get(QLatin1String(kEnabledKey));
    if (!value) {
        m_enabled = true;
        return;
    }
    // A stored value of another type gives null here and falls through to the warning.
    if (const bool* flag = std::get_if<bool>(&*value)) {
        m_enabled = *flag;
        return;
    }
    qWarning() << "Ad blocker: the enabled setting is not a flag; keeping" << m_enabled;
}

// A whitelist match wins over any block rule. An empty URL is never blocked, not even by an empty
// rule that matches everything.
bool AdBlockerService::shouldBlockUrl(const QString& url) const {
    if (!m_enabled || url.isEmpty()) return false;
    if (m_whitelist->matches(url)) return false;
    return m_block->matches(url);
}

// The pointers lead into m_css and hold only until the next addTestRule, which may move its
// elements.
std::vector<const AdBlockerService::CssRule*> AdBlockerService::applyingRules(const QString& url) const {
    std::vector<const CssRule*> applying;
    if (!m_enabled || url.isEmpty()) return applying;
    // The URL is parsed once for all rules; each rule's domain test is that of isDomainMatch.
    const QUrl parsed(url, QUrl::StrictMode);
    const bool parses = parsed.isValid() && !parsed.host().isEmpty();
    const QString host = parsed.host().toLower();
    const QString lowerUrl = url.toLower();
    applying.reserve(m_css.size());
    for (const CssRule& rule : m_css) {
        if (!rule.applies) continue;
        bool domainMatches = rule.domain.isEmpty();
        if (!domainMatches) {
            if (parses) {
                // Compares without building a "." + domain string per rule. For domain "foo", host
                // "a.foo" leaves extra 2 and a "." at index 1, so it matches; "xfoo" has an "x" at
                // index 0 and does not.
                const qsizetype extra = host.size() - rule.domain.size();
                domainMatches = host.endsWith(rule.domain) && (extra == 0 || (extra > 0 && host[extra - 1] == u'.'));
            } else {
                domainMatches = lowerUrl.contains(rule.domain);
            }
        }
        if (domainMatches) applying.push_back(&rule);
    }
    return applying;
}

QStringList AdBlockerService::getCssRulesForUrl(const QString& url) const {
    QStringList selectors;
    for (const CssRule* rule : applyingRules(url)) selectors.append(rule->selector);
    return selectors;
}

QString AdBlockerService::generateCssHideScript(const QString& url) const {
    const auto applying = applyingRules(url);
    if (applying.empty()) return {};
    qsizetype length = 0;
    // Adds three for the two quotes and the comma of each item, so the string below is allocated
    // once.
    for (const CssRule* rule : applying) length += rule->escaped.size() + 3;
    QString items;
    items.reserve(length);
    for (const CssRule* rule : applying) {
        if (!items.isEmpty()) items += QLatin1Char(',');
        items += QLatin1Char('"');
        items += rule->escaped;
        items += QLatin1Char('"');
    }
    // Only selectors the page accepts reach the style sheet: a rejected one could otherwise end
    // the rule it sits in and start one of its own.
    static const QString head = QStringLiteral("(function() {\n  var selectors = [");
    // The script hides present elements inline, adds a style sheet for the accepted selectors,
    // then watches for added nodes. The observer listens to childList only, so the attributes that
    // hide() sets do not trigger it again. Before the body exists, watching waits for
    // DOMContentLoaded.
    return head + items +
           QStringLiteral(
               "];\n"
               "  console.log('Ad blocker: applying ' + selectors.length + ' element hiding rules');\n"
               "  function hide(element) {\n"
               "    element.style.setProperty('display', 'none', 'important');\n"
               "    element.setAttribute('data-adblocked', 'true');\n"
               "  }\n"
               "  var accepted = [];\n"
               "  selectors.forEach(function(selector) {\n"
               "    try {\n"
               "      document.querySelectorAll(selector).forEach(hide);\n"
               "      accepted.push(selector);\n"
               "    } catch (e) {\n"
               "      console.log('Ad blocker: invalid selector ' + selector);\n"
               "    }\n"
               "  });\n"
               "  var style = document.createElement('style');\n"
               "  style.textContent = accepted.map(function(selector) {\n"
               "    return selector + ' { display: none !important; }';\n"
               "  }).join('\\n');\n"
               "  (document.head || document.documentElement).appendChild(style);\n"
               "  function watch() {\n"
               "    new MutationObserver(function() {\n"
               "      accepted.forEach(function(selector) {\n"
               "        try {\n"
               "          document.querySelectorAll(selector).forEach(function(element) {\n"
               "            if (!element.hasAttribute('data-adblocked')) hide(element);\n"
               "          });\n"
               "        } catch (e) {}\n"
               "      });\n"
               "    }).observe(document.body, {childList: true, subtree: true});\n"
               "  }\n"
               "  if (document.body) watch();\n"
               "  else document.addEventListener('DOMContentLoaded', watch);\n"
               "})();\n");
}

void AdBlockerService::addTestRule(const QString& rule) {
    if (!rule.contains(QLatin1String("##"))) return;
    if (m_cssTexts.contains(rule)) return;
    m_cssTexts.insert(rule);
    CssRule compiled;
    compiled.text = rule;
    // "a##b" applies on "a", "##b" has an empty domain and applies everywhere, and "a##b##c"
    // splits in three and is kept for getAllCssRules without ever applying.
    const QStringList parts = rule.split(QStringLiteral("##"));
    if (parts.size() == 2) {
        compiled.applies = true;
        compiled.domain = parts[0].toLower();
        compiled.selector = parts[1];
        compiled.escaped = escapeJsString(parts[1]);
    }
    m_css.push_back(std::move(compiled));
}

QStringList AdBlockerService::getAllCssRules() const {
    QStringList rules;
    rules.reserve(qsizetype(m_css.size()));
    for (const CssRule& rule : m_css) rules.append(rule.text);
    return rules;
}

void AdBlockerService::addBlockRule(const QString& rule) { m_block->add(rule); }

void AdBlockerService::addWhitelistRule(const QString& rule) { m_whitelist->add(rule); }

int AdBlockerService::blockRuleCount() const { return m_block->count(); }

int AdBlockerService::whitelistRuleCount() const { return m_whitelist->count(); }

// Compiles the expression on each call, while RuleList keeps it. The comparison is case-sensitive
// in all three forms.
bool AdBlockerService::matchesRule(const QString& url, const QString& rule) {
    if (rule.startsWith(QLatin1String("||"))) return url.contains(hostNeedle(rule));
    if (rule.contains(QLatin1Char('*'))) {
        const QRegularExpression expression(wildcardPattern(rule));
        return expression.isValid() && expression.match(url).hasMatch();
    }
    return url.contains(rule);
}

bool AdBlockerService::isDomainMatch(const QString& url, const QString& domain) {
    if (domain.isEmpty()) return true;
    const QString lowerDomain = domain.toLower();
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return url.toLower().contains(lowerDomain);
    const QString host = parsed.host().toLower();
    // The added "." keeps "xfoo" from passing as a subdomain of "foo".
    return host == lowerDomain || host.endsWith(QLatin1Char('.') + lowerDomain);
}

QString AdBlockerService::escapeJsString(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 8);
    // One pass over the input means the backslashes added here are not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'"':
            escaped += QLatin1String("\\\"");
            break;
        case u'\'':
            escaped += QLatin1String("\\'");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        // Line and paragraph separators end a string literal in older engines.
        case 0x2028:
            escaped += QLatin1String("\\u2028");
            break;
        case 0x2029:
            escaped += QLatin1String("\\u2029");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace vorel
