/*
 * Stores secrets in the system keychain, or in a JSON file when no keychain works. The public
 * operations first await chooseBackend, which probes once and keeps its answer in m_fileMode, so
 * the optional may be dereferenced after that wait. Keychain access runs as QtKeychain jobs with a
 * time limit. File mode loads the file into m_fileValues on first use, rewrites it whole on a
 * change, and undoes the change in memory when saving fails.
 */
#include "plugins/keychain_secure_store.h"

#include "core/json.h"
#include "platform/log.h"
#include "plugins/dbus_call_await.h"
#include "plugins/private_file.h"

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>

namespace vorel {

namespace {
const char* const kKeychainService = "vorel";
constexpr auto kJobTimeout = std::chrono::seconds(10);

// The bus names under which a keychain QtKeychain can use may answer.
const QStringList& keychainBusNames() {
    static const QStringList names{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5")};
    return names;
}

// Deletion is left to the event loop, because the job may still be emitting finished when the
// waiting coroutine resumes and drops it.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J>
JobPtr<J> makeJob(const QString& key) {
    JobPtr<J> job(new J(QLatin1String(kKeychainService)));
    // QtKeychain jobs delete themselves after finishing by default. Here the callers still read
    // error() and textData() after the wait, and JobPtr does the deleting.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

// Runs a job and waits for it; false when it did not finish in time.
QCoro::Task<bool> run(QKeychain::Job* job) {
    job->start();
    // With a timeout the awaited result is an optional, which is empty when the time ran out.
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, kJobTimeout);
    co_return done.has_value();
}
}  // namespace

KeychainSecureStore::KeychainSecureStore(QString fallbackFilePath, Backend backend, QObject* parent)
    : QObject(parent), m_filePath(std::move(fallbackFilePath)) {
    // Presetting the answer makes chooseBackend return at once, so the bus is not touched. With
    // Detect it stays unset until the first operation.
    if (backend == Backend::FileOnly) m_fileMode = true;
}

QCoro::Task<bool> KeychainSecureStore::keychainAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) co_return false;
    bool present = false;
    for (const QString& name : keychainBusNames())
        if (bus.interface()->isServiceRegistered(name)) present = true;
    // A keychain that is not running yet may still be started by the bus on demand, so names that
    // can be activated count as present too.
    if (!present) {
        QDBusMessage list = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        QDBusPendingReply<QStringList> names = co_await awaitDbusCall(bus.asyncCall(list));
        if (names.isFinished() && !names.isError())
            for (const QString& name : keychainBusNames())
                if (names.value().contains(name)) present = true;
    }
    if (!present) co_return false;
    // The service exists: a read of a key nobody writes tells whether it really works.
    auto probe = makeJob<QKeychain::ReadPasswordJob>(QStringLiteral("__vorel_probe__"));
    if (!co_await run(probe.get())) co_return false;
    // EntryNotFound is the normal answer for the probe key and shows that the keychain responds.
    // Another error, or a timeout above, selects the file.
    co_return probe->error() == QKeychain::NoError || probe->error() == QKeychain::EntryNotFound;
}

QCoro::Task<void> KeychainSecureStore::chooseBackend() {
    if (m_fileMode.has_value()) co_return;
    // A caller that arrives during the probe waits for its result, so overlapping first uses do
    // not probe twice.
    if (m_choosing) {
        co_await qCoro(this, &KeychainSecureStore::backendChosen);
        co_return;
    }
    m_choosing = true;
    const bool keychain = co_await keychainAnswers();
    // Set before the signal is emitted, because the callers it wakes dereference m_fileMode
    // straight away.
    m_fileMode = !keychain;
    m_choosing = false;
    if (!keychain) logLine(QStringLiteral("系统钥匙串不可用，密钥改存于仅本用户可读的文件: ") + m_filePath);
    Q_EMIT backendChosen();
}

QCoro::Task<bool> KeychainSecureStore::usesFileFallback() {
    co_await chooseBackend();
    co_return *m_fileMode;
}

// A file that does not exist counts as an empty store and gives true. After a failure m_fileLoaded
// stays false, so the next operation tries to read the file again.
bool KeychainSecureStore::loadFile() {
    if (m_fileLoaded) return true;
    QFile f(m_filePath);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("读取密钥文件失败: ") + f.errorString());
            return false;
        }
        auto doc = parseJson(f.readAll());
        if (!doc || !doc->is_object()) {
            // Never overwrite an unreadable secrets file: keep it for the user and refuse writes.
            logLine(QStringLiteral("密钥文件已损坏，未作改动: ") + m_filePath);
            return false;
        }
        for (auto it = doc->begin(); it != doc->end(); ++it)
            if (it.value().is_string()) m_fileValues.insert(toQ(it.key()), toQ(it.value().get<std::string>()));
    }
    m_fileLoaded = true;
    return true;
}

bool KeychainSecureStore::saveFile() {
    Json doc = Json::object();
    // QHash returns its keys in no fixed order; sorting adds them to the document in the same
    // order each time.
    QStringList keys = m_fileValues.keys();
    keys.sort();
    for (const QString& k : keys) doc[toStd(k)] = toStd(m_fileValues.value(k));
    QString error;
    if (!writePrivateFile(m_filePath, dumpCompact(doc).toUtf8(), &error)) {
        logLine(QStringLiteral("保存密钥文件失败: ") + error);
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    co_await chooseBackend();
    if (*m_fileMode) {
        // The caller cannot tell a file that failed to load from a missing key; both give nullopt.
        if (!loadFile() || !m_fileValues.contains(key)) co_return std::nullopt;
        co_return m_fileValues.value(key);
    }
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    // A timeout gives nullopt as a missing entry does, without a log line; other keychain errors
    // are logged with the key but not the value.
    if (!co_await run(job.get())) co_return std::nullopt;
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) {
        logLine(QStringLiteral("读取钥匙串失败 (") + key + QStringLiteral("): ") + job->errorString());
        co_return std::nullopt;
    }
    co_return job->textData();
}

QCoro::Task<bool> KeychainSecureStore::write(QString key, QString value) {
    co_await chooseBackend();
    if (*m_fileMode) {
        if (!loadFile()) co_return false;
        const auto old = m_fileValues.value(key);
        // value() gives an empty string for an absent key as well, so this flag is needed to know
        // whether a failed save must restore the old value or remove the key.
        const bool had = m_fileValues.contains(key);
        m_fileValues.insert(key, value);
        if (saveFile()) co_return true;
        if (had)
            m_fileValues.insert(key, old);
        else
            m_fileValues.remove(key);
        co_return false;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    if (!co_await run(job.get())) co_return false;
    if (job->error() != QKeychain::NoError) {
        logLine(QStringLiteral("写入钥匙串失败 (") + key + QStringLiteral("): ") + job->errorString());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> KeychainSecureStore::remove(QString key) {
    co_await chooseBackend();
    if (*m_fileMode) {
        if (!loadFile()) co_return false;
        // Removing an absent key succeeds without rewriting the file, just as EntryNotFound counts
        // as success in the keychain branch below.
        if (!m_fileValues.contains(key)) co_return true;
        const QString old = m_fileValues.take(key);
        if (saveFile()) co_return true;
        // Puts the secret back so that memory keeps matching the file, which still holds it.
        m_fileValues.insert(key, old);
        co_return false;
    }
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    if (!co_await run(job.get())) co_return false;
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

}  // namespace vorel
