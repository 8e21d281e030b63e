#pragma once

#include "ai/api_config.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class ApiConfigStore;
class EnhancedSlider;
class ModelTextField;

// The full-window editor of one API configuration: the fields of the record, provider presets,
// the model list of the endpoint, the connection test, import, export, QR code and duplicate.
// It stores nothing itself except a duplicate (into `store`): every save goes to `onSave`. A new configuration
// keeps one id for the editor's lifetime, so an automatic save followed by Save is one record.
class VOREL_EXPORT ApiConfigDialog : public QWidget {
    Q_OBJECT
public:
    using RecordCallback = std::function<void(const Json& record)>;
    // The largest configuration file an import reads.
    static constexpr qint64 kMaxImportBytes = 1024 * 1024;

    ApiConfigDialog(ApiConfigStore& store, std::optional<Json> config, RecordCallback onSave,
                    RecordCallback onDuplicate = {}, QWidget* parent = nullptr);

    [[nodiscard]] const ApiConfigFields& fields() const { return m_fields; }
    [[nodiscard]] QString configId() const { return m_id; }
    [[nodiscard]] QLineEdit* field(const QString& key) const { return m_edits.value(key); }
    [[nodiscard]] QComboBox* specSelector(const QString& key) const { return m_specs.value(key); }
    [[nodiscard]] ModelTextField* modelField(const QString& key) const { return m_models.value(key); }
    [[nodiscard]] QPushButton* modelListButton() const { return m_modelListButton; }
    [[nodiscard]] QPushButton* testButton() const { return m_testButton; }
    [[nodiscard]] QToolButton* saveButton() const { return m_saveButton; }
    [[nodiscard]] QStringList menuEntries() const;
    // The error under a validated field, empty when it passed.
    [[nodiscard]] QString validationMessage(const QString& key) const;
    [[nodiscard]] std::optional<QStringList> fetchedModels() const { return m_fetchedModels; }

    // Saving: builds the record and hands it to onSave. Without `closeDialog` it needs a name and a
    // key and stays open.
    void saveConfig(bool closeDialog, bool showToast);
    void handleSubmit();
    void autoSaveConfig() { saveConfig(false, true); }
    // Copies a provider preset into the fields (only the keys the preset has).
    void selectProvider(const Json& preset);
    // Fills the fields from an import text; the toast tells the outcome.
    void processImportData(const QString& text);
    // Shows fields an import filled, and the toast of its outcome.
    void showImported(const ApiConfigFields& updated, bool ok);
    void setField(const QString& key, const QString& value);
    void setBaseUrlWithVersion();

public Q_SLOTS:
    QCoro::Task<void> fetchModelList();
    QCoro::Task<void> runConnectionTest();
    QCoro::Task<void> exportAsJson();
    QCoro::Task<void> generateQrCode();
    QCoro::Task<void> createDuplicate();
    QCoro::Task<void> importFromFile();
    void importFromClipboard();
    // Opens the QR scan page and imports the configuration a scanned text carries.
    QCoro::Task<void> scanQRCode();

Q_SIGNALS:
    void closed();

private:
    void build();
    QWidget* buildTopBar();
    QLineEdit* addLine(QVBoxLayout* layout, const QString& key, const QString& label, const QString& hint = {});
    QComboBox* addSpecSelector(QVBoxLayout* layout, const QString& key, const QString& label);
    ModelTextField* addModelField(QVBoxLayout* layout, const QString& key, const QString& label);
    void addErrorLabel(QVBoxLayout* layout, const QString& key);
    QWidget* buildAdvancedSection();
    QWidget* buildPurposeRow(const QString& modelKey, const QString& label, const std::function<QWidget*()>& details);
    void refreshModelLists();
    void refreshModelListButton();
    void showProviderList(bool showAll);
    void showMenu();
    QCoro::Task<std::optional<bool>> askIncludeKeys();
    void closeEditor();

    ApiConfigFields m_fields;
    std::optional<Json> m_config;
    QString m_id;
    RecordCallback m_onSave;
    RecordCallback m_onDuplicate;
    ApiConfigStore& m_store;
    std::optional<Json> m_selectedProvider;
    std::optional<QStringList> m_fetchedModels;
    bool m_showAdvancedSettings = false;

    QHash<QString, QLineEdit*> m_edits;
    QHash<QString, QComboBox*> m_specs;
    QHash<QString, ModelTextField*> m_models;
    QHash<QString, QLabel*> m_errors;
    QPlainTextEdit* m_systemPrompt = nullptr;
    QPushButton* m_modelListButton = nullptr;
    QPushButton* m_testButton = nullptr;
    QToolButton* m_saveButton = nullptr;
    QToolButton* m_keyLink = nullptr;
    QToolButton* m_menuButton = nullptr;
    QCheckBox* m_temperatureSwitch = nullptr;
    EnhancedSlider* m_temperatureSlider = nullptr;
    QLabel* m_temperatureText = nullptr;
};

}  // namespace vorel
