// The application root: the one window with its single route, and the forwarding of deep links.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class WindowContext;
class DeepLinkSource;
class QQmlApplicationEngine;
class QQuickWindow;

class AppRoot : public QObject {
    Q_OBJECT
public:
    AppRoot(WindowContext &window, DeepLinkSource &links, QObject *parent = nullptr);
    ~AppRoot() override;

    // Builds the window; false when the interface could not be loaded.
    bool load();
    QQuickWindow *window() const;
    QQmlApplicationEngine *engine() const { return m_engine.get(); }

signals:
    // Every link that reaches the application, whatever its scheme; deciding what it means is the
    // receiver's business.
    void deepLinkReceived(const QUrl &link);

private:
    void handleLink(const QUrl &link);
    void bringToFront();

    WindowContext &m_window;
    QPointer<DeepLinkSource> m_links;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
