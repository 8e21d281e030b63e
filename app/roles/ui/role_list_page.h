#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"
#include "roles/png_processor.h"
#include "storage/chat_services.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vorel {

class ChatStore;
class KnowledgeBookStore;
class RoleCardList;
class RoleStore;

// How long a card link may take to arrive (redirects included) and how large its answer may be.
struct CardLinkLimits {
    int timeoutMs = 30000;
    qint64 maxBytes = PngProcessor::kMaxCardFileBytes;
};

// The Roles tab: every stored role as a card (pinned first, then by name), a name search, and per
// role edit (swipe left), delete into the recycle bin after typing "delete" (swipe right), pin, and
// entering the role's newest one-to-one chat or creating one. The add button opens the add menu.
class VOREL_EXPORT RoleListPage final : public QWidget {
    Q_OBJECT
public:
    // What the page hands to screens other areas own (the composition root fills them in).
    struct Hooks {
        std::function<void(const Json& chatRecord)> openChat;  // the chat screen on a stored record
        // The role's moments feed; the callback receives the role when the feed changed it. Without
        // it the moments button is not shown.
        std::function<void(const Json& role, std::function<void(const Json&)> onRoleUpdated)> openMoments;
    };
    // The world whose roles it lists and edits, whose chats it opens or creates for a role, and
    // whose knowledge books its role editor offers.
    RoleListPage(ChatServices services, Hooks hooks, QWidget* parent = nullptr);
    ~RoleListPage() override;

    QCoro::Task<void> initStorageService();
    [[nodiscard]] Json getFilteredRoles() const;
    // The listed roles in the page's order.
    [[nodiscard]] Json roles() const;
    [[nodiscard]] bool isLoaded() const { return m_roles.loaded(); }

    QCoro::Task<bool> handleDeleteRole(QString id);
    QCoro::Task<void> handleEditRole(QString id);
    void togglePinRole(const QString& id);
    QCoro::Task<void> enterChatWithRole(Json role);
    void handleAddRole();
    QCoro::Task<void> handleCreateRole();
    void setSearchText(const QString& text);

    // Card import. A card file the user picks (PNG or JSON), a card link, or a link read from a QR
    // code becomes a prefilled role editor; nothing is stored before the user saves the role.
    QCoro::Task<void> handleImport();
    QCoro::Task<void> processJsonFile(QString path);
    // Answers whether the picture held a card (a downloaded copy without one is deleted).
    QCoro::Task<bool> processPngFile(QString path);
    // Opens the editor on the card's fields, after offering the card's world book as a knowledge
    // book; the editor is not waited for. Throws CharacterCard::FieldError for a field of the wrong
    // kind. Does nothing before the roles are loaded.
    QCoro::Task<void> openRoleConfigWithImportedData(std::optional<QString> pngFile, Json card);
    // Offers a card's character book as a knowledge book; reports its own failures. Answers the
    // name of the knowledge book it made, if any.
    QCoro::Task<std::optional<QString>> handleCharacterBook(Json data);
    QCoro::Task<void> handleScanQR();
    // Lets the person pick a picture and opens the image-to-card page on it.
    QCoro::Task<void> handleOpenRoleConverter();
    // Downloads a card link (http or https only) and imports what it serves: a PNG or a JSON card.
    // Throws with the message for the user.
    QCoro::Task<void> processUrlResource(QString url, CardLinkLimits limits = {});
    // The home screen's hand-off of a card link; its failures reach the application's error
    // handler.
    void importFromUrl(const QString& url);

private:
    // Shows the role editor on `initial` (a new role without) and stores what it hands back.
    QCoro::Task<void> runEditor(std::optional<Json> initial);
    // Whether a listed role has exactly this name, and if so, whether the user lets it be replaced.
    QCoro::Task<bool> mayImportAs(QString name);
    // Stores a role handed back by an editor this page opened.
    void saveRole(const Json& role);
    void checkAndShowSwipeHelp();
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    // The listed roles changed (`keys` of them; all after a whole load): their cards go, the
    // search's index is made again and the matches shown.
    void rolesChanged(const std::vector<QString>& keys);
    // The cards of the roles that match the search, or the text of why there is none.
    void showMatches();
    // The card of the listed role under `key`, a child of `host`.
    [[nodiscard]] QWidget* buildCard(const QString& key, QWidget* host);
    void setSearchMode(bool on);
    void retranslate();
    void changeEvent(QEvent* event) override;

    ChatServices m_services;
    Hooks m_hooks;
    RoleStore& m_roleStore;
    ChatStore& m_chats;
    KnowledgeBookStore& m_knowledgeBooks;
    // The roles as the store holds them (cards are built again once per turn of changes).
    ListFollower<Json> m_roles;
    bool m_searchMode = false;
    QString m_searchText;
    QLabel* m_title = nullptr;
    QToolButton* m_searchButton;
    QToolButton* m_addButton = nullptr;
    QWidget* m_searchBar;
    QLineEdit* m_searchField;
    // Each listed role's card key (its id; its place for a role without one, or a second of an
    // id) and its name in lower case, in the list's order: what a keystroke in the search scans.
    struct Indexed {
        QString key;
        QString lowerName;
        bool named = false;
    };
    std::vector<Indexed> m_index;
    QHash<QString, int> m_placeOfKey;
    RoleCardList* m_cards = nullptr;
    // The loading text, or why no card shows.
    QLabel* m_notice = nullptr;
};

// The factory the home screen builds its Roles tab with.
VOREL_EXPORT QWidget* createRoleListPage(ChatServices services, RoleListPage::Hooks hooks, QWidget* parent = nullptr);

}  // namespace vorel
