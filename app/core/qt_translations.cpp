/*
 * Keeps at most one Qt translator installed, in a function-local static that both methods share.
 * follow() compares the wanted language with the installed one, removes the old translator if they
 * differ, then loads and installs the new one.
 */
#include "core/qt_translations.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace vorel {

namespace {

struct Installed {
    std::unique_ptr<QTranslator> translator;
    QString language;
};

Installed& installedTranslator() {
    static Installed state;
    return state;
}

}  // namespace

bool QtTranslations::follow(const QString& languageCode) {
    Installed& state = installedTranslator();
    // Codes other than exactly "zh" become the empty string, which stands for no translator.
    const QString wanted = languageCode == QLatin1String("zh") ? languageCode : QString();
    if (wanted == state.language) return !wanted.isEmpty();
    if (state.translator) {
        QCoreApplication::removeTranslator(state.translator.get());
        state.translator.reset();
        state.language.clear();
    }
    if (wanted.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    // "qt" names Qt's catalogue of catalogues: the base texts and those of the other modules.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                          folder)) {
        logLine(QStringLiteral("Qt's Chinese translations are not installed in ") + folder);
        // The recorded language stays empty here, so the next call for "zh" tries to load again.
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    // Qt does not take ownership of an installed translator, so it has to be kept alive here.
    state.translator = std::move(translator);
    state.language = wanted;
    return true;
}

QString QtTranslations::installed() { return installedTranslator().language; }

}  // namespace vorel
