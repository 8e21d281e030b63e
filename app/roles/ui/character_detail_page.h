#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QWidget>
#include <array>

class QPushButton;
class QVBoxLayout;

namespace vorel {

class AppStores;

// One card of the remote catalogue: its picture and introduction, Download (the card file into
// the private temporary folder, then revealed), Import (the page closes with {"type": "role",
// "data": imageUrl} after a short pause), and sections for the stories, event books, knowledge
// books and prompt injections it offers, each with a switch per resource name. Stories close the
// page with {"type": "stories", "data": [urls]}; the other resources are stored here.
// The page's result is that request as compact JSON text, or nothing.
class VOREL_EXPORT CharacterDetailPage final : public QWidget {
    Q_OBJECT
public:
    enum Kind { Stories = 0, EventBooks = 1, KnowledgeBases = 2, PromptInjections = 3, KindCount = 4 };

    // `cardMap` as the Discovery tab builds it; `sources`: the catalogue sources, whose addresses
    // may be local.
    CharacterDetailPage(Json cardMap, AppStores& stores, QList<QUrl> sources, QWidget* parent = nullptr);
    ~CharacterDetailPage() override;

    QCoro::Task<void> handleSave();
    QCoro::Task<void> handleDownload();
    // A section's import with the names chosen in it.
    QCoro::Task<void> importSelected(Kind kind, QStringList names);
    // The names switched on in a section, in the section's order.
    [[nodiscard]] QStringList selectedNames(Kind kind) const;
    void setSelected(Kind kind, const QString& name, bool on);
    [[nodiscard]] bool isBusy(Kind kind) const { return m_busy[size_t(kind)]; }
    // How long the role and story imports wait before the page closes with its request.
    static constexpr int kCloseDelayMs = 300;

private:
    QCoro::Task<void> importSelectedStories(QStringList names);
    QCoro::Task<void> importResources(Kind kind, QStringList names);
    // Asks whether an existing record may be replaced; false keeps it.
    QCoro::Task<bool> mayReplace(QString name);
    void closeWith(const Json& request);
    void pressSectionButton(Kind kind);
    void buildSection(Kind kind, QVBoxLayout* into, QWidget* parent);
    void updateButtons();

    Json m_card;
    AppStores& m_stores;
    QList<QUrl> m_sources;
    std::array<QList<QPair<QString, bool>>, KindCount> m_selection;
    std::array<bool, KindCount> m_busy{};
    std::array<QPushButton*, KindCount> m_sectionButtons{};
    bool m_roleBusy = false;
    QPushButton* m_importButton = nullptr;
};

}  // namespace vorel
