#pragma once

#include "platform/vorel_export.h"

#include <QDialog>

class QLabel;

namespace vorel {

// The progress of one vectorisation run: a ring filled to processed ÷ total (empty at 0/0), the
// count line and the segmentation method. It has no buttons and ignores Escape and the window's
// close: only finish() closes it.
class VOREL_EXPORT VectorizeProgressDialog final : public QDialog {
    Q_OBJECT
public:
    VectorizeProgressDialog(int total, bool separatorMode, QWidget* parent = nullptr);

    void setProcessed(int processed);
    [[nodiscard]] int processed() const { return m_processed; }
    [[nodiscard]] int total() const { return m_total; }
    [[nodiscard]] QString countText() const;
    // Closes the dialog for good.
    void finish();

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Ring;
    int m_total;
    int m_processed = 0;
    bool m_finishing = false;
    Ring* m_ring;
    QLabel* m_count;
};

}  // namespace vorel
