/*
 * Runs one role's feed page: it connects to the role's shared manager, keeps its own copy of the
 * moments for display, and turns user actions into manager calls followed by notices. start()
 * launches initializeServices(), which reads the settings, attaches the change callback, builds
 * the AI service and then refreshes the list. Moments reach the page only through that callback,
 * in onMomentsDelivered(). The page can close or be deleted during any wait, so coroutines keep a
 * QPointer to it and check that and m_closed before touching members again. dispose() ends the
 * connection and is safe to call twice.
 */
#include "moments/moments_page_controller.h"

#include "ai/ai_service.h"
#include "ai/ai_service_factory.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/notice_host.h"
#include "moments/moments_chat_sources.h"
#include "moments/moments_data_service.h"
#include "moments/moments_generation_service.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "moments/moments_services.h"
#include "platform/log.h"
#include "prompt/thinking_log.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QPointer>

namespace vorel {

namespace {

// The role's texts as the page keeps them: every value as text.
Json withTextValues(const Json& role) {
    Json out = Json::object();
    if (!role.is_object()) return out;
    for (auto it = role.begin(); it != role.end(); ++it) out[it.key()] = toStd(jsonAsText(it.value()));
    return out;
}

}  // namespace

MomentsPageController::MomentsPageController(MomentsServices& services, Json roleConfig, NoticeHost& notices,
                                             QObject* parent)
    : QObject(parent), m_services(services), m_notices(notices), m_roleConfig(std::move(roleConfig)) {
    // Non-object input becomes an empty object, so the role lookups below have something to read
    // from.
    if (!m_roleConfig.is_object()) m_roleConfig = Json::object();
}

MomentsPageController::~MomentsPageController() { dispose(); }

QString MomentsPageController::roleKey() const { return MomentsGenerationService::roleKey(m_roleConfig); }

QString MomentsPageController::roleName() const { return jsonText(m_roleConfig, "name", pickText("角色", "Role")); }

// False until the page is connected to a manager.
bool MomentsPageController::hasMore() const { return m_manager && m_manager->hasMore(); }

void MomentsPageController::setCurrentRoleConfig(Json role) {
    m_currentRoleConfig = std::move(role);
    emit stateChanged();
}

void MomentsPageController::setCommentingMomentId(std::optional<QString> momentId) {
    m_commentingMomentId = std::move(momentId);
    emit stateChanged();
}

void MomentsPageController::setCommentText(const QString& momentId, const QString& text) {
    m_commentTexts.insert(momentId, text);
    emit commentTextChanged(momentId);
}

void MomentsPageController::setMomentEditText(const QString& text) {
    m_momentEditText = text;
    emit momentEditTextChanged();
}

MomentsPageController::SettingsArguments MomentsPageController::settingsArguments() const {
    SettingsArguments arguments;
    arguments.settings = m_settings;
    // Uses the current role, which setCurrentRoleConfig() can replace, while roleKey() stays with
    // the role the page was built for.
    arguments.roleId = MomentsGenerationService::roleKey(m_currentRoleConfig);
    arguments.roleName = jsonText(m_currentRoleConfig, "name");
    if (arguments.roleName.isEmpty()) arguments.roleName = pickText("该角色", "TheRole");
    return arguments;
}

const Json* MomentsPageController::findMoment(const QString& momentId) const {
    for (const Json& moment : m_moments)
        if (jsonText(moment, "id") == momentId) return &moment;
    return nullptr;
}

// Resolves the index against the page's own copy, which is the list the user is looking at, and
// not against the manager's list, which is a separate object.
std::optional<qint64> MomentsPageController::commentIdAt(const QString& momentId, int index) const {
    const Json* moment = findMoment(momentId);
    const Json* comments = moment ? jsonMember(*moment, "comments") : nullptr;
    if (!comments || !comments->is_array() || index < 0 || size_t(index) >= comments->size()) return std::nullopt;
    const Json* id = jsonMember((*comments)[size_t(index)], "id");
    if (!id || !id->is_number_integer()) return std::nullopt;
    return id->get<qint64>();
}

void MomentsPageController::setGeneratingReply(const QString& momentId, bool busy) {
    m_generatingReplies.insert(momentId, busy);
    emit replyStateChanged(momentId);
}

void MomentsPageController::onMomentsDelivered(const Json& moments) {
    // A page loaded after the moments held here is appended: copying thousands of loaded moments
    // again would make each "load more" slower than the one before.
    const size_t unchanged = m_manager ? m_manager->unchangedByLastChange() : 0;
    size_t from = 0;
    // Appending is correct only if the copy here is exactly the unchanged part. With 20 held, 40
    // delivered and 20 unchanged, the entries from 20 on are added. If the copy holds 19 for some
    // reason, the whole list is copied instead.
    if (unchanged > 0 && m_moments.is_array() && m_moments.size() == unchanged && moments.size() >= unchanged) {
        from = unchanged;
        for (size_t i = from; i < moments.size(); ++i) m_moments.push_back(moments[i]);
    } else {
        m_moments = moments;
    }
    for (size_t i = from; i < m_moments.size(); ++i) {
        const QString id = jsonText(m_moments[i], "id");
        // Existing drafts are kept, so a delivery does not wipe a comment the user is typing.
        if (!m_commentTexts.contains(id)) m_commentTexts.insert(id, QString());
    }
    ++m_deliveries;
    // Tells views how many leading entries they may keep; 0 means that the whole list was
    // replaced.
    m_unchangedByLastDelivery = from;
    emit momentsChanged();
}

// ---- lifecycle ----

void MomentsPageController::start() {
    // Works once, and not after dispose().
    if (m_started || m_closed) return;
    m_started = true;
    m_currentRoleConfig = withTextValues(m_roleConfig);
    fireAndForget(initializeServices());
}

void MomentsPageController::dispose() {
    if (m_closed) return;
    // Set before anything is torn down, so that coroutines resumed from here on, and the change
    // callback, see the page as closed and leave it alone.
    m_closed = true;
    m_commentTexts.clear();
    m_momentEditText.clear();
    if (m_aiService) {
        m_aiService->dispose();
        m_aiService.reset();
    }
    m_generatingReplies.clear();
    if (m_manager) {
        // Only a page that finished initializing releases the role's manager from the registry.
        // One closed earlier just detaches its callback, and the manager stays registered for
        // others.
        if (m_isInitialized)
            m_services.managers().releaseInstance(roleKey());
        else
            m_manager->setOnMomentsChanged(nullptr);
        // Operations in flight hold their own shared pointer, so dropping this one does not pull
        // the manager from under them.
        m_manager.reset();
    }
}

QCoro::Task<void> MomentsPageController::initializeServices() {
    const QPointer<MomentsPageController> self(this);
    // Tested after each wait below. The QPointer is checked first because m_closed may be read
    // only while the page exists.
    auto shown = [self] { return self && !self->m_closed; };
    std::exception_ptr failure;
    try {
        co_await MomentsDataService::initialize();
        if (!shown()) co_return;
        co_await loadMomentsConfig();
        if (!shown()) co_return;
        const QString key = roleKey();
        ThinkingLog::log(
            pickText("初始化朋友圈管理器，参数 - 角色ID: ", "Initialize moments manager, parameter - role ID: ") + key);
        m_manager = m_services.managers().instance(key);
        // The manager can outlive the page, so the callback tests the page before each delivery.
        m_manager->setOnMomentsChanged([self](const Json& moments) {
            if (self && !self->m_closed) self->onMomentsDelivered(moments);
        });
        // Failures in here are logged and not passed on, so the feed still opens without an AI
        // service; generateNewMoments() then refuses to run.
        co_await initializeAIService();
        if (!shown()) co_return;
        // The local pointer survives a dispose() during the wait. The refresh is needed because a
        // manager loaded earlier by someone else sends nothing on its own when the callback is
        // attached; reloading makes it deliver its list.
        const auto manager = m_manager;
        (void)co_await manager->refreshMoments();
        if (!shown()) co_return;
        // From here on the operations that need a connected feed are allowed. The refresh does not
        // report a failed read, so this is reached in that case too.
        m_isInitialized = true;
        m_isLoading = false;
        emit stateChanged();
    } catch (...) {
        failure = std::current_exception();
    }
    // A closed page neither logs nor signals.
    if (failure && shown()) {
        logLine(QStringLiteral("MomentsPageController - 初始化失败: ") + errorText(failure));
        m_isLoading = false;
        emit stateChanged();
    }
}

QCoro::Task<void> MomentsPageController::loadMomentsConfig() {
    const QPointer<MomentsPageController> self(this);
    std::exception_ptr failure;
    try {
        const Json config = co_await m_services.stores().preferences().getMomentsConfig();
        if (!self || self->m_closed) co_return;
        // Filled separately and assigned at the end, so a value of the wrong type leaves the
        // current settings whole instead of half replaced.
        MomentsSettings read;
        // The default of 20 applies only when the key is absent; a present value that is not a
        // number, such as text, throws and ends the read.
        read.maxChatRecords = int(config.value("maxChatRecords", Json(20)).get<qint64>());
        read.enableImageGeneration = config.value("enableImageGeneration", Json(false)).get<bool>();
        read.unsplashAccessKey = jsonText(config, "unsplashAccessKey");
        if (const Json* id = jsonMember(config, "selectedApiId")) read.selectedApiId = jsonAsText(*id);
        if (const Json* id = jsonMember(config, "selectedChatId")) read.selectedChatId = jsonAsText(*id);
        m_settings = read;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(QStringLiteral("MomentsPageController - 读取朋友圈设置失败: ") + errorText(failure));
}

QCoro::Task<void> MomentsPageController::saveMomentsConfig() {
    // Saves a snapshot, since m_settings may be replaced while the store is writing.
    const MomentsSettings s = m_settings;
    std::exception_ptr failure;
    try {
        // A false answer is turned into an exception so that both kinds of failure end in the same
        // log line. The settings stay in effect in memory either way.
        if (!co_await m_services.stores().preferences().saveMomentsConfig(
                s.enableImageGeneration, s.maxChatRecords, s.selectedApiId, s.selectedChatId, s.unsplashAccessKey))
            throw std::runtime_error("the access key could not be kept");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(QStringLiteral("MomentsPageController - 保存朋友圈设置失败: ") + errorText(failure));
}

QCoro::Task<void> MomentsPageController::initializeAIService() {
    const QPointer<MomentsPageController> self(this);
    // Copied before the first wait, so a settings change in between cannot switch the id halfway.
    const std::optional<QString> selected = m_settings.selectedApiId;
    std::exception_ptr failure;
    try {
        ApiConfigStore& configs = m_services.stores().apiConfigs();
        Json config;
        if (selected) {
            const Json all = co_await configs.getApiConfigs();
            config = findRecordById(all, *selected, Json());
        }
        // Reached when no configuration is selected and also when the selected id no longer
        // exists; both fall back to the default one.
        if (!config.is_object()) config = co_await configs.getDefaultApiConfig();
        if (!self || self->m_closed) co_return;
        // Built before any member changes: if this throws, the old configuration and the old
        // service stay together as a working pair.
        std::shared_ptr<AIService> service = MomentsGenerationService::createService(config);
        m_apiConfig = config;
        // The previous service goes: a request it still runs ends as cancelled.
        if (m_aiService) m_aiService->dispose();
        m_aiService = std::move(service);
        emit stateChanged();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logLine(QStringLiteral("MomentsPageController - 初始化AI服务失败: ") + errorText(failure));
}

QString MomentsPageController::getDefaultModel() const {
    // Without a configuration the empty object leads to the general default, "gpt-4o-mini".
    return MomentsGenerationService::defaultModel(m_apiConfig.value_or(Json::object()));
}

QString MomentsPageController::getConfigValue(const QStringList& keys, const QString& fallback) const {
    if (!m_apiConfig) return fallback;
    return AIServiceFactory::getConfigValue(*m_apiConfig, keys, fallback);
}

// ---- the feed's operations ----

QCoro::Task<void> MomentsPageController::loadMoreMoments() {
    const QPointer<MomentsPageController> self(this);
    std::exception_ptr failure;
    try {
        // The copy keeps the manager alive if the page closes during the wait.
        const auto manager = m_manager;
        if (!manager) throw std::runtime_error("the feed is not connected yet");
        (void)co_await manager->loadMoreMoments();
    } catch (...) {
        failure = std::current_exception();
    }
    // The manager handles failed page reads itself and answers an empty page, so those do not show
    // this notice; a feed that is not connected does.
    if (failure && self && !self->m_closed)
        m_notices.notify(NoticeHost::Notice::error, pickText("加载更多失败", "Failed to load more"));
}

QCoro::Task<void> MomentsPageController::toggleLike(QString momentId) {
    // Returns without a notice, unlike the editing and clearing operations below.
    if (!m_isInitialized || m_closed) co_return;
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    bool liked = false;
    try {
        liked = co_await manager->toggleLike(momentId);
    } catch (...) {
        failure = std::current_exception();
    }
    // m_notices is a member, so it must not be used once the page is gone.
    if (!self || self->m_closed) co_return;
    if (failure)
        m_notices.notify(NoticeHost::Notice::error, pickText("操作失败，请重试", "Operation failed, please try again"));
    else
        m_notices.notify(NoticeHost::Notice::info,
                         liked ? pickText("点赞成功", "Liked") : pickText("已取消点赞", "Like removed"));
}

QCoro::Task<void> MomentsPageController::deleteMoment(QString momentId) {
    if (!m_isInitialized || m_closed) co_return;
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    try {
        co_await manager->deleteMoment(momentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) co_return;
    if (failure)
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("动态删除失败: ", "Deleting the moment failed: ") + errorText(failure));
    else
        m_notices.notify(NoticeHost::Notice::info, pickText("动态删除成功", "Moment deleted"));
}

QCoro::Task<void> MomentsPageController::saveEditedMoment(QString momentId) {
    if (m_closed) co_return;
    // Text made only of spaces counts as empty and is refused; otherwise the trimmed form is what
    // gets stored.
    const QString text = m_momentEditText.trimmed();
    if (!m_isInitialized || text.isEmpty()) {
        m_notices.notify(NoticeHost::Notice::warning, pickText("请输入动态内容...", "Please enter moment content..."));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    try {
        co_await manager->updateMomentContent(momentId, text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) co_return;
    if (failure) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("动态编辑失败: ", "Editing the moment failed: ") + errorText(failure));
        // Leaves the draft in place so that the user can try again; it is cleared only after a
        // successful save.
        co_return;
    }
    m_notices.notify(NoticeHost::Notice::info, pickText("动态编辑成功", "Moment edited"));
    setMomentEditText(QString());
}

QCoro::Task<void> MomentsPageController::clearAllMoments() {
    if (m_closed) co_return;
    if (!m_isInitialized) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    // Stays on for the whole operation and is reset below for success and failure alike.
    m_isLoading = true;
    emit stateChanged();
    const auto manager = m_manager;
    std::exception_ptr failure;
    try {
        // The manager rethrows store failures here, unlike its index-based comment operations. On
        // success its own callback empties the page's list, so nothing is cleared by hand.
        co_await manager->clearAllMoments();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) co_return;
    if (failure)
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("清空朋友圈失败: ", "Clearing the moments failed: ") + errorText(failure));
    else
        m_notices.notify(NoticeHost::Notice::info, pickText("朋友圈已清空", "Moments cleared"));
    m_isLoading = false;
    emit stateChanged();
}

QCoro::Task<void> MomentsPageController::updateMomentImages(QString momentId, QStringList images) {
    if (m_closed) co_return;
    const QPointer<MomentsPageController> self(this);
    const auto manager = m_manager;
    std::exception_ptr failure;
    try {
        // Needs only a connected manager, not a finished page initialization, because the manager
        // itself waits for its first load.
        if (!manager) throw std::runtime_error("the feed is not connected yet");
        co_await manager->updateMomentImages(momentId, images);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) co_return;
    if (failure)
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("更新配图失败: ", "Updating the attached picture failed: ") + errorText(failure));
    else
        m_notices.notify(NoticeHost::Notice::info, pickText("配图更新成功", "Attached picture updated"));
}

QCoro::Task<void> MomentsPageController::applySettings(MomentsSettings settings) {
    if (m_closed) co_return;
    const QPointer<MomentsPageController> self(this);
    // Comes first because both steps below read m_settings. A failed save is only logged, so the
    // new service is built regardless.
    m_settings = std::move(settings);
    emit stateChanged();
    co_await saveMomentsConfig();
    if (!self || self->m_closed) co_return;
    co_await initializeAIService();
}

// ---- generation ----

QCoro::Task<Json> MomentsPageController::getChatRecordsForRole() {
    const QPointer<MomentsPageController> self(this);
    std::optional<QDateTime> cutOff;
    if (!m_moments.empty()) {
        // Uses the creation time, not the display time, which generation may place in the past. A
        // moment shown at 09:00 but created at 12:00 gives a cut-off of 12:00. An empty feed sends
        // no cut-off at all.
        const QDateTime created = RecordClock::parseIso(jsonText(m_moments[0], "created_at"));
        // A feed whose newest moment has no readable creation time gives no safe starting point.
        if (!created.isValid()) co_return Json::array();
        cutOff = created;
    }
    Json picked = Json::array();
    try {
        const QString chatId = m_settings.selectedChatId.value_or(QString());
        picked = co_await m_services.sources().forFeed(m_roleConfig, cutOff, chatId, m_settings.maxChatRecords);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsPageController - 读取聊天记录失败: ") + errorText(e));
        // A failed read looks like an empty chat to generateNewMoments(), which then reports that
        // there are no new records.
        picked = Json::array();
    }
    co_return picked;
}

QCoro::Task<void> MomentsPageController::generateNewMoments() {
    if (m_closed) co_return;
    // The service is checked separately because initialization can finish without one.
    if (!m_isInitialized || !m_aiService) {
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("服务未初始化，请重试", "Service not initialized, please try again"));
        co_return;
    }
    const QPointer<MomentsPageController> self(this);
    auto shown = [self] { return self && !self->m_closed; };
    ThinkingLog::clear();
    ThinkingLog::log(pickText("开始生成朋友圈动态", "Start generating moments"));
    m_isGenerating = true;
    emit stateChanged();
    m_notices.notify(NoticeHost::Notice::info, pickText("刷新中...", "Refreshing..."));

    std::exception_ptr failure;
    try {
        // Chosen before the model request, so an empty result costs no request.
        const Json records = co_await getChatRecordsForRole();
        if (!shown()) co_return;
        if (records.empty()) {
            m_notices.notify(NoticeHost::Notice::info,
                             pickText("暂无新动态（没有新的聊天记录）", "No new moments (no new chat records)"));
        } else {
            const auto manager = m_manager;
            // Copied, because applySettings() may replace the configuration while the request is
            // running.
            const Json api = m_apiConfig.value_or(Json::object());
            const Json generated = co_await m_services.generation().generateMoments(
                api, records, m_settings.enableImageGeneration, m_roleConfig, m_aiService,
                m_settings.unsplashAccessKey);
            if (!shown()) co_return;
            if (generated.empty()) {
                m_notices.notify(NoticeHost::Notice::info,
                                 pickText("未能生成新的动态内容", "Failed to generate new moments"));
            } else {
                ThinkingLog::log(pickText("===== 开始插入数据库 =====", "===== Start inserting database log ====="));
                // Moments are stored one after another, and each addMoment() delivers the updated
                // list, so the feed grows step by step. If the second of three fails, the first
                // stays stored, the third is not written, and the failure notice appears.
                for (const Json& moment : generated) {
                    (void)co_await manager->addMoment(moment);
                    // Closing the page stops the loop; moments already added remain in the store.
                    if (!shown()) co_return;
                }
                ThinkingLog::log(pickText("===== 插入数据库完成 =====", "===== The log was written to the database ====="));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown()) co_return;
    if (failure) {
        logLine(QStringLiteral("MomentsPageController - 生成动态失败: ") + errorText(failure));
        m_notices.notify(NoticeHost::Notice::error,
                         pickText("生成动态失败，请重试", "Failed to generate new moments, please try again"));
    }
    // Reached after success, an empty answer and failure alike, so the busy state ends in each
    // case while the page is open.
    m_isGenerating = false;
    emit stateChanged();
}

}  // namespace vorel
