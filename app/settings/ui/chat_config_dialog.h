#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QWidget;

namespace vorel {

class EnhancedSlider;

class PreferenceValueStore;

// The global chat defaults: global prompt, history count and character budget of single and group
// chats, the temperature switch and value, and the number of messages loaded per page. The dialog
// reads and writes no storage itself; Save validates, hands the eight values to the opener's
// callback without waiting for it, and closes.
class VOREL_EXPORT ChatConfigDialog final : public QDialog {
    Q_OBJECT
public:
    using SaveCallback = std::function<QCoro::Task<void>(
        QString globalPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature, double temperature,
        qint64 groupHistoryCount, qint64 groupMaxTokens, qint64 pageSize)>;

    ChatConfigDialog(std::optional<QString> globalPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature,
                     double temperature, qint64 groupHistoryCount, qint64 groupMaxTokens, qint64 pageSize,
                     SaveCallback onSave, QWidget* parent = nullptr);

    // Both openers: reads the defaults from `storage`, shows the dialog and, after Save, stores the
    // values in order and hands the page size to `pageSizeChanged` (where open chats take it for
    // their next loads). Completes when the dialog has closed and, after a Save, when the writes
    // are done; answers whether it saved.
    [[nodiscard]] static QCoro::Task<bool> openFromStore(QWidget* context, PreferenceValueStore& storage,
                                                         std::function<void(qint64)> pageSizeChanged = {});

    // The page-size slider's change callback: the value is truncated to a whole number.
    void applyPageSize(double value);
    // The temperature slider's change callback: the text shows exactly one decimal place.
    void applyTemperature(double value);
    void handleSubmit();

    [[nodiscard]] qint64 pageSize() const { return m_pageSize; }
    [[nodiscard]] QString temperatureText() const;

private:
    struct NumberField {
        QLineEdit* edit = nullptr;
        QLabel* error = nullptr;
        QString hint;
    };
    NumberField addNumberField(QWidget* body, class QVBoxLayout* column, const QString& label, const QString& hint,
                               qint64 value, const char* objectName);
    bool validate(NumberField& field, qint64& out);
    void refreshTemperatureRow();

    SaveCallback m_onSave;
    QPlainTextEdit* m_prompt = nullptr;
    NumberField m_history, m_maxTokens, m_groupHistory, m_groupMaxTokens;
    QCheckBox* m_tempSwitch = nullptr;
    QWidget* m_tempRow = nullptr;
    EnhancedSlider* m_tempSlider = nullptr;
    QLabel* m_tempLabel = nullptr;
    QLineEdit* m_tempText = nullptr;  // the temperature as text (not shown on its own)
    EnhancedSlider* m_pageSlider = nullptr;
    QLabel* m_pageLabel = nullptr;
    qint64 m_pageSize = 100;
};

}  // namespace vorel
