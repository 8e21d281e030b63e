#pragma once

#include "platform/vorel_export.h"

#include <QWidget>

namespace vorel {

// The privacy policy in the interface language.
class VOREL_EXPORT PrivacyPolicyPage final : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyPage(QWidget* parent = nullptr);
};

}  // namespace vorel
