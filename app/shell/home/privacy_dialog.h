#pragma once

#include "platform/vorel_export.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace vorel {

// The application's white logo picture, `width` logical pixels wide, on a see-through label.
[[nodiscard]] VOREL_EXPORT QLabel* whiteLogoLabel(int width, QWidget* parent);

// The consent asked once before the application can be used. It answers Accepted (agree) or
// Rejected (disagree); Escape and clicks outside it do not close it.
class VOREL_EXPORT PrivacyDialog final : public QDialog {
    Q_OBJECT
public:
    explicit PrivacyDialog(QWidget* parent = nullptr);

    // The route of the privacy policy page the link opens above the dialog (when it is registered).
    static constexpr const char* kPolicyRoute = "/privacy_policy";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void openPolicy();

    QLabel* m_title;
    QLabel* m_intro;
    QLabel* m_permissions;
    QLabel* m_policyHeading;
    QLabel* m_policyLink;
    QLabel* m_agreement;
    QPushButton* m_disagree;
    QPushButton* m_agree;
};

}  // namespace vorel
