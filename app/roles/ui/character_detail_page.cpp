/*
 * Shows one catalogue card with its picture, intro and attached resources, and imports or
 * downloads what the user picks. The constructor selects the named resources and builds the
 * widgets; the buttons then start coroutines that run on while the page stays usable. Roles and
 * stories are not stored here: closeWith() hands their addresses to whoever opened the page. Event
 * books, knowledge books and prompts are fetched and written to the stores by importResources().
 * Busy flags, one for the role and one per resource kind, keep a job from running twice, and after
 * an await the page is checked through a QPointer before its members are used.
 */
#include "roles/ui/character_detail_page.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "core/outside_fetcher.h"
#include "core/starter_catalogue.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/page_title_bar.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"
#include "core/ui/toggle_switch.h"
#include "core/ui/web_picture_loader.h"
#include "roles/card_files.h"
#include "roles/catalogue_imports.h"
#include "roles/catalogue_sources.h"
#include "roles/png_processor.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/prompt_store.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace vorel {

namespace {

// Indexed by Kind, as is kTexts below, so both must keep the order of that enum.
const char* const kListKeys[] = {"stories", "eventBooks", "knowledgeBases", "promptInjections"};

// The texts of one resource kind in both languages. The status, success and failure texts are
// prefixes: a resource's name or an error text is appended to them.
struct KindTexts {
    const char* titleZh;
    const char* titleEn;
    PaintedIcon icon;
    const char* startZh;
    const char* startEn;
    const char* statusZh;
    const char* statusEn;
    const char* successZh;
    const char* successEn;
    const char* failureZh;
    const char* failureEn;
};

// Stories have no status or success text because this page does not download them; it only passes
// their addresses on.
const KindTexts kTexts[] = {
    {"角色故事", "Story", PaintedIcon::book, "正在导入故事，请耐心等候...", "Importing story, please wait...", "", "",
     "", "", "故事导入失败: ", "Story import failed: "},
    {"事件书", "Event book", PaintedIcon::bookmarkBook, "正在导入事件书，请耐心等候...",
     "Importing event book, please wait...", "下载事件书失败: ", "Download event book failed: ", "成功导入事件书: ",
     "Successfully imported event book: ", "事件书导入失败: ", "Event book import failed: "},
    {"知识库", "Knowledge book", PaintedIcon::notes, "正在导入知识库，请耐心等候...",
     "Importing knowledge book, please wait...", "下载知识库失败: ", "Download knowledge book failed: ",
     "成功导入知识库: ", "Successfully imported knowledge book: ", "知识库导入失败: ", "Knowledge book import failed: "},
    {"提示词注入", "Prompt injection", PaintedIcon::puzzle, "正在导入提示词，请耐心等候...",
     "Importing prompt injection, please wait...", "下载提示词失败: ", "Download prompt injection failed: ",
     "成功导入提示词: ", "Successfully imported prompt injection: ", "提示词导入失败: ",
     "Prompt injection import failed: "},
};

// Resource files may be larger than a web page; they stay well below a card file.
constexpr qint64 kResourceMaxBytes = 20LL * 1024 * 1024;

// The page's content is at most this wide.
constexpr int kMaxContentWidth = 600;

// A column at most `maxWidth` wide in the middle of the space it is given: its layout's side
// margins take what is left over.
class CentredColumn final : public QWidget {
public:
    CentredColumn(int maxWidth, QWidget* parent) : QWidget(parent), m_maxWidth(maxWidth) {}

protected:
    // A width of 1000 with a maximum of 600 gives margins of 200 on both sides; a width of 500
    // gives 0, so the content fills it.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int side = std::max(0, (width() - m_maxWidth) / 2);
        // The margins are set only when they differ, so a resize that changes nothing does not
        // trigger another layout pass.
        if (QLayout* l = layout(); l && l->contentsMargins().left() != side) l->setContentsMargins(side, 0, side, 0);
    }

private:
    int m_maxWidth;
};

// The card's picture: a square across the full width, cropped and anchored at the top.
class SquarePicture final : public QWidget {
public:
    // The size policy must announce height-for-width too; together with heightForWidth() it makes
    // the layout keep the picture square at whatever width it gets.
    explicit SquarePicture(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setObjectName(QStringLiteral("cardPicture"));
    }
    // Until the first call there is neither image nor failure, and the plain background shows.
    // `failed` matters only for a null image.
    void setImage(QImage image, bool failed) {
        m_image = std::move(image);
        m_failed = failed;
        update();
    }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int w) const override { return w; }
    [[nodiscard]] QSize sizeHint() const override { return {360, 360}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const ColorScheme& scheme = AppTheme::scheme();
        p.fillRect(rect(), scheme.surfaceVariant);
        if (!m_image.isNull()) {
            const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            // Image pixels per widget pixel. A 512 by 768 picture in a 600 by 600 square scales to
            // 600 by 900, s is about 0.853, and the source is the top 512 by 512.
            const qreal s = m_image.width() / scaled.width();
            const QRectF source((scaled.width() - width()) / 2 * s, 0, width() * s, height() * s);
            p.drawImage(QRectF(rect()), m_image, source);
        } else if (m_failed) {
            p.drawPixmap(width() / 2 - 24, height() / 2 - 24,
                         paintedIconPixmap(PaintedIcon::brokenImage, 48, scheme.onSurfaceVariant, devicePixelRatioF()));
        }
    }

private:
    QImage m_image;
    bool m_failed = false;
};

// Stricter than jsonText(): a missing or non-text name throws, and the importer's catch shows the
// message.
QString nameOf(const Json& entry) {
    const Json* name = jsonMember(entry, "name");
    if (!name || !name->is_string()) throw std::runtime_error(toStd(pickText("资源缺少名称", "A resource has no name")));
    return toQ(name->get<std::string>());
}

// Throws like nameOf(), so a resource without an address stops the import instead of being fetched
// from an empty path.
QString pathOf(const Json& entry) {
    const Json* path = jsonMember(entry, "path");
    if (!path || !path->is_string()) throw std::runtime_error(toStd(pickText("资源缺少路径", "A resource has no path")));
    return toQ(path->get<std::string>());
}

// Returns the bytes after the first comma. Without the ";base64" ending the payload is plain
// percent-encoded text, so "data:,a%20b" gives "a b".
QByteArray decodeDataUrl(const QString& url) {
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0) throw std::runtime_error("malformed data URL");
    const QString header = url.left(comma);
    const QByteArray payload = url.mid(comma + 1).toUtf8();
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        // Percent escapes go first, because characters of the base64 alphabet may themselves be
        // escaped, such as "%2B" for a plus sign.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(payload));
        if (!decoded) throw std::runtime_error("malformed data URL");
        return decoded.decoded;
    }
    return QByteArray::fromPercentEncoding(payload);
}

}  // namespace

// A map that is not an object becomes an empty one, so the lookups below need no check of their
// own. `stores` is held by reference and must outlive the page. The selection is filled before the
// sections are built, since buildSection() reads the switches' first state from it.
CharacterDetailPage::CharacterDetailPage(Json cardMap, AppStores& stores, QList<QUrl> sources, QWidget* parent)
    : QWidget(parent), m_card(cardMap.is_object() ? std::move(cardMap) : Json::object()), m_stores(stores),
      m_sources(std::move(sources)) {
    setObjectName(QStringLiteral("characterDetailPage"));
    // Every offered resource starts selected; resources sharing a name share one switch.
    for (int kind = 0; kind < KindCount; ++kind) {
        const Json* list = jsonMember(m_card, kListKeys[kind]);
        if (!list || !list->is_array()) continue;
        for (const Json& entry : *list) {
            const QString name = jsonText(entry, "name");
            if (!jsonMember(entry, "name")) continue;
            setSelected(Kind(kind), name, true);
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new PageTitleBar(jsonText(m_card, "name"), "characterDetailBack", PaintedIcon::back,
                                 pickText("返回", "Back"), this);
    // A plain QWidget subclass paints a style sheet background only with this attribute; the alpha
    // of 77 out of 255 makes the bar about 30 percent black.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 77);"));
    QToolButton* save = bar->addIconButton("characterDetailSave", PaintedIcon::fileDownload, pickText("导入", "Import"));
    // Does the same as the Import button. updateButtons() does not disable this one, so the test
    // of m_roleBusy in handleSave() is what stops a second press.
    connect(save, &QToolButton::clicked, this, [this] { fireAndForget(handleSave()); });
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    // Lets the frame follow the viewport's width; without it CentredColumn would not get the
    // resizes from which it works out its margins.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // In a wide window the page keeps a phone's width in the middle: a picture across 1280 pixels
    // would push the intro and the buttons out of sight.
    auto* frame = new CentredColumn(kMaxContentWidth, scroll);
    auto* centred = new QHBoxLayout(frame);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    auto* body = new QWidget(frame);
    centred->addWidget(body);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 16);
    content->setSpacing(12);
    auto* picture = new SquarePicture(body);
    content->addWidget(picture);
    const QString coverUrl = jsonText(m_card, "coverUrl");
    // The cover is only for show, with the card's own picture as fallback; handleSave() hands over
    // imageUrl whatever is shown here.
    const QString pictureUrl = coverUrl.isEmpty() ? jsonText(m_card, "imageUrl") : coverUrl;
    {
        // The page may be closed before the picture arrives, so the coroutine holds the widget
        // weakly and drops the result if it is gone.
        QPointer<SquarePicture> view(picture);
        WebPictureLoader::Options options;
        options.trustedOrigins = m_sources;
        options.maxSide = 1024;
        auto run = [](QPointer<SquarePicture> target, QString url, WebPictureLoader::Options o) -> QCoro::Task<void> {
            auto loading = WebPictureLoader::load(url, std::move(o));
            QImage image = co_await std::move(loading);
            if (target) target->setImage(image, image.isNull());
        };
        fireAndForget(run(view, pictureUrl, std::move(options)));
    }

    auto* margin = new QVBoxLayout;
    margin->setContentsMargins(16, 0, 16, 0);
    margin->setSpacing(12);
    auto* intro = plainLabel(jsonText(m_card, "intro"), body);
    intro->setObjectName(QStringLiteral("cardIntro"));
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    margin->addWidget(intro);
    auto* buttons = new QHBoxLayout;
    auto* download = new QPushButton(pickText("下载", "Download"), body);
    download->setObjectName(QStringLiteral("cardDownload"));
    connect(download, &QPushButton::clicked, this, [this] { fireAndForget(handleDownload()); });
    m_importButton = new QPushButton(pickText("导入", "Import"), body);
    m_importButton->setObjectName(QStringLiteral("cardImport"));
    connect(m_importButton, &QPushButton::clicked, this, [this] { fireAndForget(handleSave()); });
    buttons->addWidget(download, 1);
    buttons->addWidget(m_importButton, 1);
    margin->addLayout(buttons);
    for (int kind = 0; kind < KindCount; ++kind) buildSection(Kind(kind), margin, body);
    content->addLayout(margin);
    content->addStretch();
    scroll->setWidget(frame);
    column->addWidget(scroll, 1);
}

CharacterDetailPage::~CharacterDetailPage() = default;

// Names come in the order in which they were first added, each once, even if several resources
// share a name.
QStringList CharacterDetailPage::selectedNames(Kind kind) const {
    QStringList names;
    for (const auto& [name, on] : m_selection[size_t(kind)])
        if (on) names << name;
    return names;
}

// Updates the entry of that name or appends one, which keeps names unique within a kind.
void CharacterDetailPage::setSelected(Kind kind, const QString& name, bool on) {
    for (auto& entry : m_selection[size_t(kind)])
        if (entry.first == name) {
            entry.second = on;
            return;
        }
    m_selection[size_t(kind)].append({name, on});
}

void CharacterDetailPage::buildSection(Kind kind, QVBoxLayout* into, QWidget* parent) {
    const Json* list = jsonMember(m_card, kListKeys[kind]);
    // A kind with nothing to offer gets no heading and no button; updateButtons() passes over
    // kinds without one.
    if (!list || !list->is_array() || list->empty()) return;
    const KindTexts& texts = kTexts[kind];
    const QString title = pickText(texts.titleZh, texts.titleEn);
    auto* heading = plainLabel(title, parent);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    heading->setFont(bold);
    into->addWidget(heading);
    for (const Json& entry : *list) {
        const QString name = jsonText(entry, "name");
        auto* row = new QHBoxLayout;
        auto* label = plainLabel(name, parent);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        auto* toggle = new ToggleSwitch(parent);
        // The kind is part of the object name, so the search in the handler below finds this
        // section's switches and not those of another kind.
        toggle->setObjectName(QStringLiteral("resourceSwitch%1").arg(int(kind)));
        toggle->setAccessibleName(name);
        toggle->setChecked(selectedNames(kind).contains(name));
        connect(toggle, &ToggleSwitch::toggled, this, [this, kind, name, parent](bool on) {
            setSelected(kind, name, on);
            // Rows sharing the name show the same switch state.
            for (auto* other : parent->findChildren<ToggleSwitch*>(QStringLiteral("resourceSwitch%1").arg(int(kind))))
                if (other->accessibleName() == name && other->isChecked() != on) {
                    // Without the blocker the other switch would emit toggled and run this same
                    // handler again for each row of that name.
                    const QSignalBlocker block(other);
                    other->setChecked(on);
                }
        });
        row->addWidget(toggle);
        into->addLayout(row);
    }
    auto* button = new QPushButton(paintedIcon(texts.icon), (isChineseLocale() ? QStringLiteral("导入选中的") + title : QStringLiteral("Import selected ") + title.toLower()), parent);
    button->setObjectName(QStringLiteral("importSection%1").arg(int(kind)));
    connect(button, &QPushButton::clicked, this, [this, kind] { pressSectionButton(kind); });
    m_sectionButtons[size_t(kind)] = button;
    into->addWidget(button);
}

// The names are taken at the moment of the press, so switches moved later do not change an import
// already running.
void CharacterDetailPage::pressSectionButton(Kind kind) {
    const QStringList names = selectedNames(kind);
    const KindTexts& texts = kTexts[kind];
    if (names.isEmpty()) {
        // The section's name inside the sentence: in English without its capital.
        ToastUtils::showWarning(isChineseLocale() ? QStringLiteral("请至少选择一个") + QString::fromUtf8(texts.titleZh)
                                                  : QStringLiteral("Please select at least one ") +
                                                        QString::fromUtf8(texts.titleEn).toLower());
        return;
    }
    fireAndForget(importSelected(kind, names));
}

// Sets the buttons from the busy flags, so it has to follow a change of either flag. The kinds are
// independent: a running knowledge import leaves the event book button usable.
void CharacterDetailPage::updateButtons() {
    if (m_importButton) m_importButton->setEnabled(!m_roleBusy);
    for (int kind = 0; kind < KindCount; ++kind)
        if (QPushButton* b = m_sectionButtons[size_t(kind)]) b->setEnabled(!m_busy[size_t(kind)]);
}

// The request travels as compact JSON text with a "type" and its "data", which the page's opener
// receives as the result of the pop.
void CharacterDetailPage::closeWith(const Json& request) {
    AppNavigator* nav = AppNavigator::of(this);
    // Only while this page is the one shown.
    if (nav && nav->currentPage() == this) nav->pop(QVariant(dumpCompact(request)));
}

// Hands the card's picture address back as a "role" request after a short pause; nothing is
// fetched or stored here.
QCoro::Task<void> CharacterDetailPage::handleSave() {
    if (m_roleBusy) co_return;
    ToastUtils::showInfo(pickText("正在导入角色，请耐心等候...", "Importing role, please wait..."));
    m_roleBusy = true;
    updateButtons();
    QPointer<CharacterDetailPage> self(this);
    try {
        const QString url = jsonText(m_card, "imageUrl");
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(kCloseDelayMs));
        co_await std::move(pause);
        // The page can be destroyed during the pause, and closeWith() uses `this`, so the weak
        // pointer is tested first.
        if (!self) co_return;
        closeWith(Json{{"type", "role"}, {"data", toStd(url)}});
        co_return;
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("保存失败: ", "Saving failed: ") + errorText(e));
    }
    if (!self) co_return;
    m_roleBusy = false;
    updateButtons();
}

// Not a coroutine itself: it returns the task of the one it picks, and the names are moved into
// that.
QCoro::Task<void> CharacterDetailPage::importSelected(Kind kind, QStringList names) {
    if (kind == Stories) return importSelectedStories(std::move(names));
    return importResources(kind, std::move(names));
}

// Collects the addresses of the chosen stories and closes the page with them as one "stories"
// request. One story without a path throws before the page closes, so none is handed over and the
// page stays open with an error.
QCoro::Task<void> CharacterDetailPage::importSelectedStories(QStringList names) {
    if (m_busy[Stories]) co_return;
    ToastUtils::showInfo(pickText(kTexts[Stories].startZh, kTexts[Stories].startEn));
    m_busy[Stories] = true;
    updateButtons();
    QPointer<CharacterDetailPage> self(this);
    try {
        // Matching is by name, so when two stories share a name both addresses go in.
        Json urls = Json::array();
        const Json* list = jsonMember(m_card, "stories");
        if (list && list->is_array())
            for (const Json& entry : *list)
                if (names.contains(jsonText(entry, "name")))
                    urls.push_back(toStd(CatalogueSources::resolveAgainstDefault(pathOf(entry))));
        if (!urls.empty()) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(kCloseDelayMs));
            co_await std::move(pause);
            if (!self) co_return;
            closeWith(Json{{"type", "stories"}, {"data", urls}});
            co_return;
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText(kTexts[Stories].failureZh, kTexts[Stories].failureEn) + errorText(e));
    }
    if (!self) co_return;
    // Reached when no address was found or an exception was caught; the section can then be tried
    // again.
    m_busy[Stories] = false;
    updateButtons();
}

// Asks before something stored is overwritten. The name is taken by value because the coroutine
// outlives the caller's expression.
QCoro::Task<bool> CharacterDetailPage::mayReplace(QString name) {
    auto asking = ChoiceDialog::ask(
        AppNavigator::of(this), pickText("确认覆盖", "Confirm replace"),
        pickText(QStringLiteral("「%1」已存在，是否覆盖？").arg(name), QStringLiteral("\"%1\" already exists, replace it?").arg(name)),
        {{pickText("取消", "Cancel")}, {pickText("覆盖", "Replace"), true}});
    const int answer = co_await std::move(asking);
    // 1 is the index of Replace in the list above; another answer counts as no.
    co_return answer == 1;
}

// Fetches the chosen resources one after another and stores them. A bad status or a refused
// replacement skips one resource, while an exception ends the run. Event and knowledge books saved
// by then stay saved; prompts are written after the loop, so an exception inside it means none of
// this run's prompts are stored.
QCoro::Task<void> CharacterDetailPage::importResources(Kind kind, QStringList names) {
    const size_t k = size_t(kind);
    if (m_busy[k]) co_return;
    const KindTexts& texts = kTexts[kind];
    ToastUtils::showInfo(pickText(texts.startZh, texts.startEn));
    m_busy[k] = true;
    updateButtons();
    QPointer<CharacterDetailPage> self(this);
    // A reference of its own, so the knowledge branch can finish its work in the store even after
    // the page is gone.
    AppStores& stores = m_stores;
    // Copies of the entries, so the loop does not depend on m_card, which goes away with the page.
    Json selected = Json::array();
    if (const Json* list = jsonMember(m_card, kListKeys[kind]); list && list->is_array())
        for (const Json& entry : *list)
            if (names.contains(jsonText(entry, "name"))) selected.push_back(entry);
    // Ids this import has given out, so two new records never share one.
    QSet<QString> usedIds;
    // Prompts from all files gather here and are written in one edit after the loop; the names
    // wait beside them for the success messages.
    Json newPrompts = Json::array();
    QStringList promptNames;
    try {
        QSet<QString> storedBookIds;
        if (kind == EventBooks) {
            auto reading = stores.eventBooks().getEventBooks();
            const Json books = co_await std::move(reading);
            if (!self) co_return;
            // Read once before the loop and then kept current by hand as books are saved.
            for (const Json& book : books) storedBookIds.insert(jsonText(book, "id"));
        }
        for (const Json& entry : selected) {
            const QString url = CatalogueSources::resolveAgainstDefault(pathOf(entry));
            const QString name = nameOf(entry);
            OutsideFetcher::Request request;
            request.url = QUrl(url);
            request.maxBytes = kResourceMaxBytes;
            request.trustedOrigins = m_sources;
            const OutsideFetcher fetcher;
            auto fetching = fetcher.fetch(std::move(request));
            const OutsideFetcher::Response response = co_await std::move(fetching);
            if (!self) co_return;
            if (response.status != 200) {
                ToastUtils::showError(pickText(texts.statusZh, texts.statusEn) + name);
                continue;
            }
            if (kind == EventBooks) {
                std::optional<Json> book;
                // A body whose content type does not mention JSON is not parsed at all and ends in
                // the same error as one that is no object.
                if (response.contentType.toLower().contains("json")) book = parseJson(response.body);
                if (!book || !book->is_object())
                    throw std::runtime_error(toStd(pickText("事件书不是JSON对象", "The event book is not a JSON object")));
                // The callback tells which ids are taken, in the store or by this run. The id is
                // read only afterwards, because the call may change the book.
                CatalogueImports::fixEventBook(*book, name, [&](const QString& id) {
                    return storedBookIds.contains(id) || usedIds.contains(id);
                });
                const QString id = jsonText(*book, "id");
                if (storedBookIds.contains(id)) {
                    auto asking = mayReplace(name);
                    const bool replace = co_await std::move(asking);
                    if (!self) co_return;
                    if (!replace) continue;
                }
                auto saving = stores.eventBooks().saveEventBook(*book);
                // A save that reports false is treated as a failure and ends the run, so no
                // success message follows.
                if (!co_await std::move(saving))
                    throw std::runtime_error(toStd(pickText("事件书无法保存", "The event book could not be saved")));
                if (!self) co_return;
                usedIds.insert(id);
                // A later file in this run with the same id now counts as stored, and the user is
                // asked before it replaces this one.
                storedBookIds.insert(id);
            } else if (kind == KnowledgeBases) {
                const QString fileName = CatalogueImports::knowledgeFileName(name);
                auto listing = stores.knowledgeBooks().getKnowledgeBooks();
                // Listed again for each resource, so a book written a moment ago in this run is
                // also seen as existing. The file name is what identifies a knowledge book here.
                const QStringList existing = co_await std::move(listing);
                if (!self) co_return;
                const bool existed = existing.contains(fileName);
                if (existed) {
                    auto asking = mayReplace(name);
                    const bool replace = co_await std::move(asking);
                    if (!self) co_return;
                    if (!replace) continue;
                }
                const QString text = CatalogueImports::knowledgeText(response.body, response.contentType);
                auto writing = stores.knowledgeBooks().updateKnowledgeBookContent(fileName, text);
                co_await std::move(writing);
                // The vectors of the replaced text no longer match it.
                if (existed) {
                    auto dropping = stores.knowledgeBooks().deleteVectorizedContent(fileName);
                    co_await std::move(dropping);
                }
                // Tested only now and not after the write: a replaced book must lose its old
                // vectors even if the page was closed while the text was being written.
                if (!self) co_return;
            } else {
                const Json stored = stores.prompts().getInjectedPrompts();
                QSet<QString> storedIds;
                for (const Json& p : stored) storedIds.insert(jsonText(p, "id"));
                // usedIds covers prompts that are collected but not yet saved, which the stored
                // list cannot show.
                const Json prompts = CatalogueImports::promptsOf(response.body, name, [&](const QString& id) {
                    return storedIds.contains(id) || usedIds.contains(id);
                });
                for (const Json& p : prompts) {
                    usedIds.insert(jsonText(p, "id"));
                    newPrompts.push_back(p);
                }
                promptNames << name;
                continue;  // announced once the list is saved
            }
            ToastUtils::showInfo(pickText(texts.successZh, texts.successEn) + name);
        }
        // With no file fetched successfully there is nothing to add, and the stored list is left
        // untouched.
        if (kind == PromptInjections && !promptNames.isEmpty()) {
            // Into the list as stored now (another page may have changed it meanwhile), written once.
            const bool appended = stores.prompts().editInjectedPrompts([&newPrompts](Json& prompts) {
                for (const Json& p : newPrompts) prompts.push_back(p);
                return true;
            });
            if (!appended)
                throw std::runtime_error(toStd(pickText("提示词无法保存", "The prompts could not be saved")));
            // Announced after the write, so a failed save does not leave success messages behind.
            for (const QString& name : promptNames) ToastUtils::showInfo(pickText(texts.successZh, texts.successEn) + name);
        }
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText(texts.failureZh, texts.failureEn) + errorText(e));
    }
    if (!self) co_return;
    // Reached after success, skipped resources and exceptions alike, as long as the page still
    // exists; otherwise the section would stay disabled.
    m_busy[k] = false;
    updateButtons();
}

// Saves the card's file to the downloads folder, from inline data or from the network. Problems on
// the way, from a missing address to a failed fetch, are thrown and shown by the one catch at the
// end.
QCoro::Task<void> CharacterDetailPage::handleDownload() {
    QPointer<CharacterDetailPage> self(this);
    try {
        const QString filePath = jsonText(m_card, "filePath");
        const QString lower = filePath.toLower();
        const bool absolute = lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
                              lower.startsWith(QLatin1String("file://")) || lower.startsWith(QLatin1String("data:"));
        // filePath is used only with one of the four prefixes above; a relative one such as
        // "cards/a.png" gives way to imageUrl.
        const QString source = !filePath.isEmpty() && absolute ? filePath : jsonText(m_card, "imageUrl");
        const QString scheme = QUrl(source).scheme().toLower();
        // A catalogue names web addresses or inline data (or, the starter catalogue, files shipped
        // with the application); a local file is never copied out.
        const bool fetchable = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                               StarterCatalogue::isStarterAddress(QUrl(source));
        const bool inline_ = source.toLower().startsWith(QLatin1String("data:"));
        if (source.isEmpty() || (!fetchable && !inline_)) throw std::runtime_error("No valid download URL");

        QByteArray bytes;
        if (inline_) {
            bytes = decodeDataUrl(source);
        } else {
            OutsideFetcher::Request request;
            request.url = QUrl(source);
            request.maxBytes = PngProcessor::kMaxCardFileBytes;
            request.trustedOrigins = m_sources;
            const OutsideFetcher fetcher;
            auto fetching = fetcher.fetch(std::move(request));
            const OutsideFetcher::Response response = co_await std::move(fetching);
            // The status becomes the error text, so a missing file is shown as "Download failed:
            // HTTP 404".
            if (!response.ok()) throw std::runtime_error("HTTP " + std::to_string(response.status));
            bytes = response.body;
        }
        // If the page was closed during the fetch, nothing is written.
        if (!self) co_return;

        QString name = jsonText(m_card, "name", QStringLiteral("character"));
        const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString last = source.mid(slash + 1);
            // The last part of the address serves as file name only if it has a dot: an ending of
            // "/Ann%20B.png" gives "Ann B.png", while "/download" keeps the card's name, or
            // "character" as the default.
            if (last.contains(QLatin1Char('.'))) name = QUrl::fromPercentEncoding(last.toUtf8());
        }
        // The card goes where downloads go, under a name that replaces nothing already there.
        const QString target = FileDelivery::writeToDownloads(bytes, name);
        FileDelivery::announce(pickText("已下载", "Downloaded"), target);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(pickText("下载失败: ", "Download failed: ") + errorText(e));
    }
}

}  // namespace vorel
