#include "shell/my_app.h"

#include "core/locale_service.h"
#include "core/theme_service.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/floating_layer_observer.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/wheel_guard.h"
#include "core/ui/window_drag_strip.h"
#include "core/ui/window_resize_frame.h"
#include "shell/app_context.h"
#include "shell/double_click_tail.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace vorel {

MyApp::MyApp(AppContext& context, QColor startColor, FloatingLayer floating, QWidget* parent)
    : QWidget(parent), m_navigator(new AppNavigator(this)), m_panel(std::move(floating.panel)) {
    setObjectName(QStringLiteral("appRoot"));
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(QStringLiteral("VOrel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new WindowDragStrip(this));
    column->addWidget(m_navigator, 1);
    m_doubleClickTail = std::make_unique<DoubleClickTail>(this);
    m_navigator->addObserver(m_doubleClickTail.get());

    WheelGuard::install();
    // Ctrl+Q (Cmd+Q on a Mac) closes the window as its close button does, which ends the application.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { window()->close(); });
    m_messenger = new ToastMessenger(this);
    context.setNavigator(m_navigator);
    ToastUtils::setPresenter(m_messenger);

    AppTheme::apply(startColor);
    m_navigator->setRoutes(context.routes().table());
    rebuild();
    m_navigator->pushNamed(QStringLiteral("/"));
    // The layer is built over this view and decides itself when it shows.
    if (floating.build)
        if (QWidget* layer = floating.build(this)) {
            if (layer->parentWidget() != this) layer->setParent(this);
            layer->raise();
        }
    // Last, so the edges stay above every layer.
    new WindowResizeFrame(this);

    connect(&ThemeColorStream::instance(), &ThemeColorStream::themeColorChanged, this, [this](const QColor& color) {
        AppTheme::apply(color);
        rebuild();
    });
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] {
        applyLanguage();
        rebuild();
    });
}

MyApp::~MyApp() {
    if (m_navigator && m_observer) m_navigator->removeObserver(m_observer.get());
    if (m_navigator) m_navigator->removeObserver(m_doubleClickTail.get());
}

void MyApp::rebuild() {
    // A fresh observer per build: its popup count starts again at 0.
    if (m_observer) m_navigator->removeObserver(m_observer.get());
    m_observer = std::make_unique<FloatingLayerObserver>(m_panel);
    m_navigator->addObserver(m_observer.get());
}

void MyApp::applyLanguage() {
    // Every widget that shows text retranslates itself on LanguageChange (changeEvent).
    const auto widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
    }
}

}  // namespace vorel
