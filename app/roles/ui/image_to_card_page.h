#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QImage;
class QLabel;

namespace vorel {

class AppStores;
class BusyButton;
class BusySpinner;
class TextareaWithFullScreen;

// One picture to a new role: a vision-capable model looks at the picture (and the person's
// optional description) and answers with the card fields; the role editor opens prefilled with
// them and on Save the role is stored. Opened from the role list with a local picture, and from
// the browser with a picture's address, the page that showed it and the text around it there (a
// summary of that text becomes the description).
class VOREL_EXPORT ImageToCardPage final : public QWidget {
    Q_OBJECT
public:
    struct Source {
        QString imageUrl;       // the picture's web address
        QString importedImage;  // a local picture file
        QString referer;        // the page that showed the picture
        QString imageContext;   // the text around the picture on that page

        // From route arguments: a QVariantMap with those four keys (each optional).
        [[nodiscard]] static Source fromArguments(const QVariant& arguments);
    };

    ImageToCardPage(AppStores& stores, Source source, QWidget* parent = nullptr);

    QCoro::Task<void> createCharacter();

    [[nodiscard]] bool isVisionAvailable() const { return m_visionAvailable; }
    [[nodiscard]] bool isAnalyzing() const { return m_analyzing; }
    [[nodiscard]] bool isDescribing() const { return m_describing; }
    // The start-up checks (vision model, overrides, page-text summary) have all finished.
    [[nodiscard]] bool isStarted() const { return m_visionChecked && m_initialized; }
    [[nodiscard]] QString description() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> checkVisionModelConfig();
    QCoro::Task<void> initializeData();
    QCoro::Task<void> processImageContext();
    QCoro::Task<void> loadPreview();
    // Stores a role the editor hands back: in place of the same role (auto-save, then Save) or of
    // the role whose name it confirmed taking over, else appended.
    static void saveRole(AppStores& stores, const Json& role);
    void showPicture(const QImage& picture);
    void showPreviewScaled();
    void updateState();

    AppStores& m_stores;
    Source m_source;
    CustomPromptMap m_overrides;
    bool m_visionAvailable = false;
    bool m_visionChecked = false;
    bool m_initialized = false;
    bool m_analyzing = false;
    bool m_describing = false;

    QPixmap m_picture;
    QLabel* m_preview = nullptr;
    QWidget* m_broken = nullptr;
    BusySpinner* m_previewSpinner = nullptr;
    QWidget* m_describingRow = nullptr;
    TextareaWithFullScreen* m_description = nullptr;
    BusyButton* m_create = nullptr;
    QLabel* m_visionNote = nullptr;
};

}  // namespace vorel
