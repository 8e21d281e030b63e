#pragma once

#include "platform/vorel_export.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vorel {

class PreferenceStore;

// The in-app browser's small rule-based blocker: request rules (block and whitelist) and
// element-hiding rules ("domain##selector"). One instance serves every browser page of the
// process; the enabled flag is read from the preferences each time a browser page opens.
//
// Rules are compiled as they are added: literal needles ("||host" and plain rules) go into one
// multi-pattern automaton per list, so a request costs one pass over its URL however many rules
// there are; wildcard rules become regular expressions once, and are tried only when a literal
// part of them occurs in the URL. The answers are those of trying every rule in list order.
class VOREL_EXPORT AdBlockerService final {
public:
    static constexpr const char* kEnabledKey = "ad_blocker_enabled";

    AdBlockerService();
    ~AdBlockerService();
    AdBlockerService(const AdBlockerService&) = delete;
    AdBlockerService& operator=(const AdBlockerService&) = delete;

    // The process's instance.
    [[nodiscard]] static AdBlockerService& instance();

    // Reads the enabled flag (true when missing); an unreadable value keeps the current flag.
    void initialize(const PreferenceStore& prefs);
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    [[nodiscard]] bool shouldBlockUrl(const QString& url) const;
    [[nodiscard]] QStringList getCssRulesForUrl(const QString& url) const;
    // A script that hides the URL's selectors in the page, or "" when none applies.
    [[nodiscard]] QString generateCssHideScript(const QString& url) const;

    // Adds an element-hiding rule; a text without "##" or a rule already present is ignored.
    void addTestRule(const QString& rule);
    [[nodiscard]] QStringList getAllCssRules() const;
    // Request rules, for filter lists loaded into the blocker.
    void addBlockRule(const QString& rule);
    void addWhitelistRule(const QString& rule);
    [[nodiscard]] int blockRuleCount() const;
    [[nodiscard]] int whitelistRuleCount() const;

    // One request rule against one URL, tried the plain way ("||host", wildcard, substring); the
    // compiled lists answer the same. A wildcard rule that is no valid expression never matches.
    [[nodiscard]] static bool matchesRule(const QString& url, const QString& rule);
    // Whether the URL's host is `domain` or a subdomain of it (case-insensitive); an empty domain
    // matches every URL.
    [[nodiscard]] static bool isDomainMatch(const QString& url, const QString& domain);
    // The text as the inside of a JavaScript string literal in double or single quotes.
    [[nodiscard]] static QString escapeJsString(const QString& text);

    class RuleList;

private:
    // An element-hiding rule as added, split once: a rule with "##" more than once never applies.
    struct CssRule {
        QString text;
        QString domain;  // lower case
        QString selector;
        QString escaped;  // the selector inside a string literal
        bool applies = false;
    };

    [[nodiscard]] std::vector<const CssRule*> applyingRules(const QString& url) const;

    bool m_enabled = true;
    std::unique_ptr<RuleList> m_block;
    std::unique_ptr<RuleList> m_whitelist;
    std::vector<CssRule> m_css;
    QSet<QString> m_cssTexts;
};

}  // namespace vorel
