#pragma once

#include "platform/preference_store.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QTimer>

namespace vorel {

// Preferences in one JSON file. Each value is stored with its type tag so that integers, reals,
// booleans, texts and lists of texts keep their type. The file is read once; changes are kept in
// memory and written atomically (QSaveFile) a moment after the last change, so many writes in a
// burst cost one file write. That write runs on a worker thread from a copy of the values taken
// when it starts (the values share their data, so the copy costs nothing): a file of tens of
// megabytes (a large role library) is encoded and written while the UI goes on. One write runs at
// a time; changes made meanwhile are written by the next. flush() writes on the calling thread,
// after the write under way has ended.
class JsonPreferenceStore : public QObject, public PreferenceStore {
    Q_OBJECT
public:
    explicit JsonPreferenceStore(QString filePath, int coalesceMs = 200, QObject* parent = nullptr);
    ~JsonPreferenceStore() override;

    std::optional<PrefValue> get(const QString& key) const override;
    void set(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;
    void clear() override;
    bool flush() override;

    QString filePath() const { return m_path; }
    // Changes stay in this process and the file is never written: for a run beside the application
    // that owns the file (the headless background task), whose whole-file writes would otherwise
    // undo each other's.
    void setMemoryOnly(bool memoryOnly) { m_memoryOnly = memoryOnly; }
    // How many times the file has been written (for checking that bursts coalesce).
    int writeCount() const { return m_writes; }

private:
    void load();
    void scheduleWrite();
    // Starts the write of the values as they are now on the worker thread (or notes that one is
    // due once the running one ends).
    void writeInBackground();
    // Waits for the write under way, if any.
    void awaitBackgroundWrite();

    QString m_path;
    QHash<QString, PrefValue> m_values;
    QStringList m_order;
    QTimer m_timer;
    bool m_dirty = false;
    bool m_memoryOnly = false;
    int m_writes = 0;
    QFuture<QString> m_background;  // answers its error, empty when it wrote
    bool m_backgroundRunning = false;
    quint64 m_backgroundId = 0;  // the write whose end the continuation may still report
    bool m_writeAgain = false;
};

}  // namespace vorel
