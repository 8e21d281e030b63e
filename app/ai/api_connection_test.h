#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace vorel {

// The outcome of one request mode of the connection test.
struct VOREL_EXPORT ApiTestModeResult {
    bool success = false;
    qint64 totalMs = 0;
    qint64 firstCharMs = 0;            // streamed mode only; 0 when no non-empty piece arrived
    qint64 contentLength = 0;          // UTF-16 code units
    std::optional<QString> msPerChar;  // two decimals; none for an empty reply
    QString error;
};

struct VOREL_EXPORT ApiTestResults {
    ApiTestModeResult plain;
    ApiTestModeResult streamed;
    bool versionHint = false;
};

// Checks the main endpoint of the values typed in the editor: one short chat request whole and
// the same request streamed, both timed. Nothing is saved.
class VOREL_EXPORT ApiConnectionTest {
public:
    ApiConnectionTest() = delete;

    // The four trimmed texts the test uses.
    [[nodiscard]] static Json testConfig(const QString& baseUrl, const QString& key, const QString& model,
                                         const QString& spec);
    [[nodiscard]] static Json testMessages(qint64 epochMs);
    [[nodiscard]] static QCoro::Task<ApiTestResults> run(Json config);
    // Shown when both modes failed and the trimmed base URL does not end in "/v<digits>".
    [[nodiscard]] static bool needsVersionHint(const ApiTestResults& results, const QString& baseUrl);
    // What "Add /v1 and Close" writes into the base URL field.
    [[nodiscard]] static QString withVersion(const QString& baseUrl);
    // Milliseconds shown as seconds with four decimals.
    [[nodiscard]] static QString seconds(double ms);
    // The report lines of one mode after its heading (status, figures or error).
    [[nodiscard]] static QStringList reportLines(const ApiTestModeResult& result, bool streamed);
};

}  // namespace vorel
