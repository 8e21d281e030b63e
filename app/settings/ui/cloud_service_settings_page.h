#pragma once

#include "platform/vorel_export.h"
#include "settings/cloud_account.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace vorel {

class PreferenceValueStore;
class SecureStore;
class TextareaWithFullScreen;
class ToggleSwitch;

// "Cloud Service": where the person connects cloud sync. The Account tab holds the server address
// and the CloudKey (typed or scanned), the login that fetches the user id, and the end-to-end
// encryption password from which the sync key is derived (set once, then only reset, optionally
// clearing the cloud data). The Service tab switches chat history sync for the whole application;
// the E2EE Test tab encrypts and decrypts by hand with the stored key. Nothing typed is stored
// before Save (or the switch); the CloudKey, the password and the key go only to the secure store.
class VOREL_EXPORT CloudServiceSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        // Hosts the CloudKey may be sent to (a host equal to one or under it).
        QStringList allowedHostSuffixes = CloudAccount::defaultAllowedHostSuffixes();
        CloudAccount::Timeouts timeouts;
    };

    CloudServiceSettingsPage(PreferenceValueStore& preferences, SecureStore* secureStore, Config config,
                             QWidget* parent = nullptr);
    ~CloudServiceSettingsPage() override;

    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] std::optional<QString> userId() const { return m_userId; }
    [[nodiscard]] bool e2eeConfigured() const { return m_e2eeConfigured; }

    // The QR code of `text` as a PNG 256 pixels square; empty when it cannot be made.
    [[nodiscard]] static QByteArray qrPng(const QString& text);

signals:
    // Opening is done and the tabs are shown.
    void loaded();

private:
    QWidget* buildAccountTab();
    QWidget* buildServiceTab();
    QWidget* buildTestTab();
    QWidget* buildToolPage(bool encrypt);
    void refresh();
    [[nodiscard]] bool isAllowed(const QString& url) const;
    // The trimmed address field when it may receive the CloudKey; else the reason as an error toast.
    [[nodiscard]] std::optional<QString> checkedBaseUrl() const;

    QCoro::Task<void> init();
    QCoro::Task<void> loginCloudServer();
    QCoro::Task<void> scanCloudKey();
    QCoro::Task<void> saveAll();
    // The password stored, when new parameters were written.
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveE2eePassword();
    QCoro::Task<void> showE2eePasswordDialog(QString password);
    QCoro::Task<void> resetE2eePassword();
    QCoro::Task<void> setSyncEnabled(bool enabled);
    // The encryption or the decryption test with the stored key.
    QCoro::Task<void> runTestTool(bool encrypt);

    PreferenceValueStore& m_preferences;
    SecureStore* m_secure;
    Config m_config;

    bool m_loading = true;
    bool m_busy = false;
    std::optional<QString> m_userId;
    bool m_e2eeConfigured = false;
    bool m_syncEnabled = false;

    QPushButton* m_saveAction = nullptr;
    QWidget* m_loadingView = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_baseUrl = nullptr;
    QLineEdit* m_cloudKey = nullptr;
    QPushButton* m_loginButton = nullptr;
    QWidget* m_e2eeSection = nullptr;
    QWidget* m_e2eeSet = nullptr;
    QWidget* m_e2eeUnset = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_saveButton = nullptr;
    ToggleSwitch* m_syncSwitch = nullptr;
    TextareaWithFullScreen* m_encryptInput = nullptr;
    QLineEdit* m_encryptNonce = nullptr;
    TextareaWithFullScreen* m_encryptResult = nullptr;
    TextareaWithFullScreen* m_decryptInput = nullptr;
    QLineEdit* m_decryptNonce = nullptr;
    TextareaWithFullScreen* m_decryptResult = nullptr;
};

}  // namespace vorel
