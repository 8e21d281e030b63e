#pragma once

#include "platform/secure_store.h"

#include <QHash>
#include <QObject>
#include <optional>

namespace vorel {

// Secrets in the system keychain through QtKeychain (Secret Service or KWallet), service "vorel".
// When no keychain answers on the session bus, secrets go to a JSON file of mode 0600 in the
// application's support folder instead, and `usesFileFallback` says so. Values are never logged.
class KeychainSecureStore : public QObject, public SecureStore {
    Q_OBJECT
public:
    enum class Backend { Detect, FileOnly };

    explicit KeychainSecureStore(QString fallbackFilePath, Backend backend = Backend::Detect,
                                 QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;
    QCoro::Task<bool> usesFileFallback() override;

    QString fallbackFilePath() const { return m_filePath; }

Q_SIGNALS:
    void backendChosen();

private:
    QCoro::Task<void> chooseBackend();
    QCoro::Task<bool> keychainAnswers();
    bool loadFile();
    bool saveFile();

    QString m_filePath;
    std::optional<bool> m_fileMode;
    bool m_choosing = false;
    bool m_fileLoaded = false;
    QHash<QString, QString> m_fileValues;
};

}  // namespace vorel
