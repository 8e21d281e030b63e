#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QUrl>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vorel {

// The report of a problem with a conversation: the user picks a type and describes it, and
// "Submit feedback" opens a new mail to the support address in the user's mail program, with a
// subject and body naming the role, the system and the application version. The dialog closes
// only once the mail program opened; when it does not, an error toast shows and the text stays.
class VOREL_EXPORT FeedbackDialog final : public QDialog {
    Q_OBJECT
public:
    // What the mail names besides the user's text.
    struct Mail {
        QString roleName;  // the role's name, else "Assistant" / "助手"
        QString roleId;    // the role's id, else "Unknown" / "未知"
        QString type;      // one of types()
        QString content;
        QString osVersion;
        QString version;
        QString buildNumber;
        QString supportAddress;
    };
    // Opens a link in another application; false when nothing opened it.
    using Launcher = std::function<QCoro::Task<bool>(QUrl url)>;

    // The mail's identity from the chat record and the application's information.
    [[nodiscard]] static Mail mailFor(const Json& chatRecord);
    // The three types, the first preselected.
    [[nodiscard]] static QStringList types();
    [[nodiscard]] static QString titleText(const QString& roleName);
    [[nodiscard]] static QString questionText(const QString& roleName);
    // The "mailto:" link, subject and body percent-encoded as URI components.
    [[nodiscard]] static QString mailLink(const Mail& mail);

    FeedbackDialog(Mail mail, Launcher launcher, QWidget* parent = nullptr);

    [[nodiscard]] QComboBox* typeBox() const { return m_type; }
    [[nodiscard]] QPlainTextEdit* contentField() const { return m_content; }
    [[nodiscard]] QPushButton* submitButton() const { return m_submit; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

    // Builds the link and asks the launcher to open it; closes once it opened.
    [[nodiscard]] QCoro::Task<void> submit();

private:
    Mail m_mail;
    Launcher m_launcher;
    QComboBox* m_type = nullptr;
    QPlainTextEdit* m_content = nullptr;
    QPushButton* m_submit = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_sending = false;
};

}  // namespace vorel
