#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace vorel {

// The card catalogue that comes with the application, so that the Discovery tab has characters to
// offer before the person names a catalogue of their own. It is an ordinary catalogue (an index
// "cards.json", the card pictures and their stories, event books and knowledge texts), one per
// interface language, shipped under "catalogue/zh" and "catalogue/en" among the bundled files.
// Its addresses ("vorel-starter://catalogue/en/cards.json") name no place on disk, so a stored
// source list keeps working when the application moves; the guarded fetch reads them from the
// shipped folder and from nowhere else.
class VOREL_EXPORT StarterCatalogue {
public:
    static constexpr const char* kScheme = "vorel-starter";

    StarterCatalogue() = delete;

    // Whether this copy of the application carries the catalogue.
    [[nodiscard]] static bool isAvailable();
    // The catalogue base of the Chinese or the English interface ("vorel-starter://catalogue/zh").
    [[nodiscard]] static QString baseUrl(bool chinese);
    // Whether the address is one of the starter catalogue's (its scheme).
    [[nodiscard]] static bool isStarterAddress(const QUrl& url);
    [[nodiscard]] static bool isStarterAddress(const QString& address);
    // The shipped file an address of the catalogue names, or nothing when it names none or would
    // leave the catalogue's folder.
    [[nodiscard]] static std::optional<QString> filePath(const QUrl& url);
    // The content type the fetch answers a shipped file with, by its extension.
    [[nodiscard]] static QByteArray contentType(const QString& filePath);
};

}  // namespace vorel
