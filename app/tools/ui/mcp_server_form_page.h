#pragma once

#include "platform/vorel_export.h"
#include "tools/mcp/mcp_server_config.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QWidget>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class McpServerStore;


class ToggleSwitch;

// The outcome of a connection test, shown under the test button.
struct McpServerTestResult {
    bool success = false;
    QString message;
    std::optional<int> availableTools;   // how many tools the server listed
    std::optional<qint64> responseTime;  // milliseconds until the listing arrived
    QDateTime testedAt;

    // {"success", "message", "availableTools" (number or null), "responseTime" (milliseconds or
    // null), "testedAt" (milliseconds since the epoch)}.
    [[nodiscard]] Json toJson() const;
};

// Adds a new MCP server or edits a stored one: name, URL, the active switch and its header pairs
// (values masked, with a reveal button). A new server can be filled from pasted JSON, and the
// values entered can be tried with a connection test before saving. Pops with true after a save.
class VOREL_EXPORT McpServerFormPage final : public QWidget {
    Q_OBJECT
public:
    // How long the connection test waits for the tool list.
    static constexpr int kTestTimeLimitMs = 10000;

    McpServerFormPage(McpServerStore& servers, std::optional<McpServerConfig> server, QWidget* parent = nullptr);
    ~McpServerFormPage() override;

    [[nodiscard]] bool isEditing() const { return m_server.has_value(); }
    // The complete header rows, later rows of the same name replacing earlier values in place;
    // nullopt when no row is complete.
    [[nodiscard]] std::optional<McpHeaders> headersMap() const;
    [[nodiscard]] const McpHeaders& headerRows() const { return m_headers; }
    [[nodiscard]] const std::optional<McpServerTestResult>& testResult() const { return m_testResult; }

    QCoro::Task<void> saveServer();
    QCoro::Task<void> testConnection();
    // Fills the form from an import text (the import dialog hands its trimmed text here).
    void importFromJson(const QString& text);
    void addHeader();
    void removeHeader(int index);

private:
    void buildHeaderRows();
    void showTestResult();
    void setSaving(bool saving);
    void setTesting(bool testing);
    [[nodiscard]] bool validate();
    QCoro::Task<void> showImportDialog();

    McpServerStore& m_servers;
    std::optional<McpServerConfig> m_server;
    McpHeaders m_headers;
    bool m_saving = false;
    bool m_testing = false;
    std::optional<McpServerTestResult> m_testResult;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_url;
    QLabel* m_urlError;
    ToggleSwitch* m_active;
    QVBoxLayout* m_headerRows;
    QPushButton* m_testButton;
    QFrame* m_resultBox;
    QLabel* m_resultIcon;
    QLabel* m_resultText;
    QPushButton* m_saveButton;
    QPushButton* m_barSave;
    QToolButton* m_import = nullptr;
};

}  // namespace vorel
