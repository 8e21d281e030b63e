#pragma once

#include "platform/vorel_export.h"
#include "roles/role_assists.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <functional>

class QPlainTextEdit;

namespace vorel {

// The role editor's "Import role card" dialog: card JSON from a picked .json file or pasted into
// its box. Import checks the whole card first and hands it on only when every field is usable, so
// a bad card changes nothing; the text stays for correction.
class VOREL_EXPORT RoleCardImportDialog final : public QDialog {
    Q_OBJECT
public:
    RoleCardImportDialog(std::function<void(const RoleAssists::CardImport&)> onImport, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* textBox() const { return m_text; }

    QCoro::Task<void> selectFile();
    void pasteFromClipboard();
    // Parses the box's text; on success hands the card on, reports and closes.
    void importCard();

private:
    std::function<void(const RoleAssists::CardImport&)> m_onImport;
    QPlainTextEdit* m_text;
};

}  // namespace vorel
