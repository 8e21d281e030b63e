#include "core/ui/shared_gl_context.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own setter of the shared context, which the application object calls when
// Qt::AA_ShareOpenGLContexts is set before it exists and the web engine calls when it sets
// the context up itself; exported by Qt GUI.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace vorel {

void ensureSharedGlContext() {
    if (QOpenGLContext::globalShareContext() || !QCoreApplication::instance()) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

}  // namespace vorel
