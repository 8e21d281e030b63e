#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace vorel {

// HTTP header pairs in the order the user gave them; a name appears at most once.
using McpHeaders = QList<QPair<QString, QString>>;

// Sets `name` to `value`: a name already present keeps its position and takes the new value.
VOREL_EXPORT void setMcpHeader(McpHeaders& headers, const QString& name, const QString& value);

// A row or an import text that does not make a server.
class VOREL_EXPORT McpConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One remote MCP server of the user's list (one `mcp_servers` row). Two records are equal when
// their ids are.
class VOREL_EXPORT McpServerConfig {
public:
    QString id;
    QString name;
    QString url;
    std::optional<McpHeaders> headers;  // never an empty list: no headers is nullopt
    bool isActive = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const McpServerConfig& other) const { return id == other.id; }

    // "McpServerConfig(id: …, name: …, url: …, isActive: …)" with the URL as log lines show it.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] McpServerConfig copyWith(std::optional<QString> newName, std::optional<QString> newUrl,
                                           std::optional<McpHeaders> newHeaders, bool active,
                                           QDateTime updated) const;
    // {"id", "name", "url", "headers" (object or null), "isActive", "createdAt", "updatedAt"}, the
    // times as milliseconds since the epoch.
    [[nodiscard]] Json toJson() const;

    // The row's seven columns in table order; headers as JSON object text, null when none.
    [[nodiscard]] Json toRow() const;
    // Throws McpConfigError for a row that breaks the column rules.
    [[nodiscard]] static McpServerConfig fromRow(const Json& row);
    // Every row in order; the first unreadable row throws (the rows before it are in `readSoFar`).
    [[nodiscard]] static QList<McpServerConfig> fromRows(const Json& rows, QList<McpServerConfig>* readSoFar = nullptr);
};

// The server's endpoint when its text qualifies: it parses, its scheme is http or https and it has
// a host.
[[nodiscard]] VOREL_EXPORT std::optional<QUrl> mcpServerUrl(const QString& text);
// The URL for a log line: without user info, query and fragment.
[[nodiscard]] VOREL_EXPORT QString mcpLoggableUrl(const QString& text);

// Header names are HTTP tokens; values carry no CR, LF or NUL. The failure text, or empty when the
// pair can be sent.
[[nodiscard]] VOREL_EXPORT QString mcpHeaderProblem(const QString& name, const QString& value);

// What an import text gives the server form.
struct McpImportedServer {
    QString name;
    QString url;
    McpHeaders headers;
};

struct McpImportResult {
    std::optional<McpImportedServer> server;
    QString error;
    // Set when the entry was found but its "url" is not a text: the form already shows this name.
    std::optional<QString> nameBeforeFailure;
};

// Reads an import text: {"mcpServers": {name: entry, …}} or {name: entry, …}; the first entry in
// document order is used. Messages in the current language.
[[nodiscard]] VOREL_EXPORT McpImportResult importMcpServer(const QString& text);

}  // namespace vorel
