/*
 * Loads the QML window and routes incoming links to it and to the sign-in controller. load()
 * prepares the engine, loads the interface, and connects the link signals only once a window
 * exists. Call it once, since each successful call connects those signals again.
 */
#include "app/app_root.h"

#include "app/window_context.h"
#include "app/deep_link_source.h"
#include "core/network/image_network_factory.h"
#include "features/auth/auth_controller.h"

#include <QQmlApplicationEngine>
#include <QDateTime>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>

AppRoot::AppRoot(WindowContext &window, DeepLinkSource &links, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_links(&links)
{}

// Defined here because the header only forward-declares the engine, and unique_ptr needs the
// complete type to delete it.
AppRoot::~AppRoot() = default;

bool AppRoot::load()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Import path, network factory and window context must be in place first, because load()
    // creates the QML objects at once.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->setNetworkAccessManagerFactory(imageNetworkFactory());
    m_window.prepareEngine(*m_engine);
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/VeltoPid/app/qml/Main.qml")));
    if (!window())
        return false;
    // Start-up measurements (bench/client/run) read the moment the first frame reached the screen.
    if (qEnvironmentVariableIsSet("VELTOPID_REPORT_FIRST_FRAME")) {
        QQuickWindow *shown = window();
        // With a threaded render loop frameSwapped comes from the render thread; the direct
        // connection takes the time there, without waiting for the GUI event loop.
        connect(
            shown, &QQuickWindow::frameSwapped, shown,
            [shown] {
                const QSGRendererInterface *renderer = shown->rendererInterface();
                const bool software = renderer && renderer->graphicsApi() == QSGRendererInterface::Software;
                std::fprintf(stderr, "veltopid: first frame at %lld (renderer: %s)\n",
                             static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                             software ? "software" : "graphics interface");
            },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }

    // The start link, then what later starts sent during the start-up wait, then whatever comes next.
    connect(m_links, &DeepLinkSource::linkReceived, this, &AppRoot::handleLink);
    connect(m_links, &DeepLinkSource::activationRequested, this, &AppRoot::bringToFront);
    if (const auto initial = m_links->initialLink())
        handleLink(*initial);
    // Emits the held entries within this call, so the connections above must already exist or
    // those entries would be lost.
    m_links->release();
    return true;
}

QQuickWindow *AppRoot::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

void AppRoot::handleLink(const QUrl &link)
{
    emit deepLinkReceived(link);
    // The controller ignores links that are not its callback.
    m_window.context().authControllerProvider().handleSsoCallback(link);
}

void AppRoot::bringToFront()
{
    if (QQuickWindow *w = window()) {
        // Only a minimized window is restored, so a maximized one keeps its size.
        if (w->visibility() == QWindow::Minimized)
            w->showNormal();
        w->raise();
        w->requestActivate();
    }
}
