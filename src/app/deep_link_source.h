// Delivers "veltopid://" links: the one the process was started with, and those that a second start of
// the application hands over through a per-user local socket while this one runs.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

class DeepLinkSource : public QObject {
    Q_OBJECT
public:
    explicit DeepLinkSource(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~DeepLinkSource() override;

    // A socket name only the current user can reach: a path in the user's runtime folder where there is
    // one, else a name carrying the user's identity.
    static QString defaultServerName();

    // When another instance is running, gives it the link (or just asks it to come forward) and returns
    // true; the caller then exits. Returns false when nobody listens.
    static bool handOver(const QString &serverName, const std::optional<QUrl> &link,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Starts accepting links from later starts. False when the name cannot be taken.
    bool listen();
    QString serverName() const { return m_serverName; }

    // Keeps what arrives from now on (links and requests to come forward) until release(), for the time
    // before anyone can act on it, such as the wait for the configuration at start-up.
    void hold() { m_holding = true; }
    // Emits what was kept, in the order it arrived, and delivers at once from then on.
    void release();

    void setInitialLink(std::optional<QUrl> link) { m_initialLink = std::move(link); }
    std::optional<QUrl> initialLink() const { return m_initialLink; }

signals:
    void linkReceived(const QUrl &link);
    // A later start without a link: the running window should come to the front.
    void activationRequested();

private:
    void readFrom(QLocalSocket *socket);
    // A link, or none for a request to come forward.
    void deliver(std::optional<QUrl> link);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    std::optional<QUrl> m_initialLink;
    bool m_holding = false;
    QList<std::optional<QUrl>> m_held;
};
