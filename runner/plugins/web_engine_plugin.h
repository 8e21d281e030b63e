#pragma once

#include "platform/embedded_web_view.h"

namespace vorel {

// Records that the runner set up the process for Qt WebEngine views (shared OpenGL contexts).
class WebEnginePlugin : public EmbeddedWebView {
public:
    explicit WebEnginePlugin(bool prepared) : m_prepared(prepared) {}
    bool processPrepared() const override { return m_prepared; }

private:
    bool m_prepared;
};

}  // namespace vorel
