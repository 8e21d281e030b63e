/*
 * Keeps preferences in a hash, with a separate list for the order in which keys were added, both
 * filled from a JSON file by the constructor. A change marks the store dirty and restarts a
 * single-shot timer; when it fires, a worker thread encodes and writes a copy of the values. The
 * running flag, the write-again flag and the write number let the worker's continuation and a
 * blocking flush agree on which of them settles a write. A failed write leaves the store dirty so
 * that a later one tries again.
 */
#include "plugins/json_preference_store.h"

#include "core/json.h"
#include "platform/log.h"
#include "plugins/private_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace vorel {

namespace {

// The integer 5 becomes {"t": "i", "v": 5}; the tag is what lets decode tell it from the real 5.0.
Json encode(const PrefValue& v) {
    Json j = Json::object();
    std::visit(
        [&j](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, QString>) {
                j["t"] = "s";
                j["v"] = toStd(x);
            } else if constexpr (std::is_same_v<T, qint64>) {
                j["t"] = "i";
                j["v"] = x;
            } else if constexpr (std::is_same_v<T, double>) {
                j["t"] = "d";
                j["v"] = x;
            } else if constexpr (std::is_same_v<T, bool>) {
                j["t"] = "b";
                j["v"] = x;
            } else {
                // Whatever is not matched above lands here, so a type added to PrefValue needs its
                // own branch and a matching tag in decode.
                j["t"] = "l";
                j["v"] = toJsonArray(x);
            }
        },
        v);
    return j;
}

// Tag and JSON type must agree: {"t": "i", "v": "5"} gives nullopt, and load then skips that entry
// and keeps the others.
std::optional<PrefValue> decode(const Json& j) {
    if (!j.is_object() || !j.contains("t") || !j.contains("v")) return std::nullopt;
    const std::string t = j["t"].is_string() ? j["t"].get<std::string>() : std::string();
    const Json& v = j["v"];
    if (t == "s" && v.is_string()) return PrefValue(toQ(v.get<std::string>()));
    if (t == "i" && v.is_number_integer()) return PrefValue(qint64(v.get<std::int64_t>()));
    // Accepts a whole number too, so a real stored as 5 still loads as the double 5.0.
    if (t == "d" && v.is_number()) return PrefValue(v.get<double>());
    if (t == "b" && v.is_boolean()) return PrefValue(v.get<bool>());
    if (t == "l" && v.is_array()) return PrefValue(jsonStringList(v));
    return std::nullopt;
}

// The file's text of these values in this order.
QByteArray fileText(const QHash<QString, PrefValue>& values, const QStringList& order) {
    Json doc = Json::object();
    for (const QString& key : order) doc[toStd(key)] = encode(values.value(key));
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return QByteArray::fromStdString(doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

JsonPreferenceStore::JsonPreferenceStore(QString filePath, int coalesceMs, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(coalesceMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { writeInBackground(); });
    load();
}

// Saves a change still waiting for the timer and lets a running worker finish first.
JsonPreferenceStore::~JsonPreferenceStore() { flush(); }

void JsonPreferenceStore::load() {
    QFile f(m_path);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("读取偏好设置失败: ") + f.errorString());
        return;
    }
    auto doc = parseJson(f.readAll());
    if (!doc || !doc->is_object()) {
        // Keep the unreadable file aside instead of overwriting it on the next save. Each damaged
        // start keeps its own copy: an earlier one may hold what the user wants back.
        f.close();
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
        QString aside = m_path + QStringLiteral(".corrupt-") + stamp;
        // Only when the stamped name is already taken does the copy get "-2", then "-3" and so on.
        for (int n = 2; QFile::exists(aside); ++n) aside = m_path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
        if (QFile::rename(m_path, aside))
            logLine(QStringLiteral("偏好设置文件已损坏，已移到 %1 并重新开始").arg(aside));
        else
            logLine(QStringLiteral("偏好设置文件已损坏，且无法移开: ") + m_path);
        return;
    }
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (auto v = decode(it.value())) {
            const QString key = toQ(it.key());
            m_values.insert(key, *v);
            m_order << key;
        }
    }
}

std::optional<PrefValue> JsonPreferenceStore::get(const QString& key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

void JsonPreferenceStore::set(const QString& key, const PrefValue& value) {
    // Must be tested before the insert, or a new key would never enter m_order. A key set again
    // keeps its place.
    if (!m_values.contains(key)) m_order << key;
    m_values.insert(key, value);
    scheduleWrite();
}

bool JsonPreferenceStore::remove(const QString& key) {
    if (!m_values.remove(key)) return false;
    m_order.removeOne(key);
    scheduleWrite();
    return true;
}

bool JsonPreferenceStore::contains(const QString& key) const { return m_values.contains(key); }

QStringList JsonPreferenceStore::keys() const { return m_order; }

void JsonPreferenceStore::clear() {
    m_values.clear();
    m_order.clear();
    scheduleWrite();
}

void JsonPreferenceStore::scheduleWrite() {
    m_dirty = true;
    // start() restarts a running timer: with 200 ms, changes at 0, 100 and 150 ms lead to one
    // write at about 350 ms.
    if (!m_memoryOnly) m_timer.start();
}

void JsonPreferenceStore::writeInBackground() {
    if (!m_dirty || m_memoryOnly) return;
    // m_dirty stays true here, so the call made by the continuation once the running write ends
    // does not return early.
    if (m_backgroundRunning) {
        m_writeAgain = true;
        return;
    }
    // Cleared before the worker starts, so that a change made during the write sets it again and
    // is not taken for saved.
    m_dirty = false;
    m_backgroundRunning = true;
    // The worker gets copies and does not capture this, so it shares no members with the thread
    // that goes on changing them.
    m_background = QtConcurrent::run([path = m_path, values = m_values, order = m_order] {
        QString error;
        // An empty text means success, so a failure without a message has to answer something
        // else.
        if (!writePrivateFile(path, fileText(values, order), &error)) return error.isEmpty() ? QStringLiteral("?") : error;
        return QString();
    });
    // Passing this as context runs the continuation on the store's own thread, where the members
    // may be touched without a lock.
    m_background.then(this, [this, id = ++m_backgroundId](const QString& error) {
        // A flush waited for this write and reported it already.
        if (id != m_backgroundId) return;
        m_backgroundRunning = false;
        if (error.isEmpty()) {
            ++m_writes;
        } else {
            logLine(QStringLiteral("保存偏好设置失败: ") + error);
            // Written again with the next change or flush.
            m_dirty = true;
        }
        if (std::exchange(m_writeAgain, false)) writeInBackground();
    });
}

void JsonPreferenceStore::awaitBackgroundWrite() {
    if (!m_backgroundRunning) return;
    m_background.waitForFinished();
    const QString error = m_background.result();
    // The continuation may still be queued; the new number makes it return at once, so the write
    // is not counted or reported twice.
    ++m_backgroundId;
    m_backgroundRunning = false;
    // Nothing is lost by dropping the request: later changes left m_dirty set, and flush writes
    // them next.
    m_writeAgain = false;
    if (error.isEmpty()) {
        ++m_writes;
    } else {
        logLine(QStringLiteral("保存偏好设置失败: ") + error);
        m_dirty = true;
    }
}

bool JsonPreferenceStore::flush() {
    m_timer.stop();
    // Waiting first keeps two writes of the file from overlapping, and a background failure sets
    // m_dirty again so that it is retried right below.
    awaitBackgroundWrite();
    if (!m_dirty || m_memoryOnly) return true;
    QString error;
    if (!writePrivateFile(m_path, fileText(m_values, m_order), &error)) {
        logLine(QStringLiteral("保存偏好设置失败: ") + error);
        return false;
    }
    m_dirty = false;
    ++m_writes;
    return true;
}

}  // namespace vorel
