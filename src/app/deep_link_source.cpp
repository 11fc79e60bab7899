#include "app/deep_link_source.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <utility>

namespace {
// A link is one line; anything longer than this is not a link we would act on.
constexpr qsizetype kMaxMessage = 64 * 1024;
} // namespace

DeepLinkSource::DeepLinkSource(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{}

DeepLinkSource::~DeepLinkSource() = default;

QString DeepLinkSource::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("veltopid-links"));
    // No private runtime folder (Windows): named pipes are per session, so the user name keeps
    // instances of different users apart.
    const QByteArray user = qgetenv("USERNAME").isEmpty() ? qgetenv("USER") : qgetenv("USERNAME");
    return QStringLiteral("veltopid-links-") +
           QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16));
}

bool DeepLinkSource::handOver(const QString &serverName, const std::optional<QUrl> &link,
                              std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    QByteArray message = link ? link->toEncoded() : QByteArray();
    message.append('\n');
    socket.write(message);
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(timeout.count()))) {
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(timeout.count()));
    return true;
}

bool DeepLinkSource::listen()
{
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                readFrom(socket);
                socket->deleteLater();
            });
            readFrom(socket);
        }
    });
    if (m_server->listen(m_serverName))
        return true;
    // A socket file left behind by an instance that crashed: nobody answered handOver, so take it.
    QLocalServer::removeServer(m_serverName);
    return m_server->listen(m_serverName);
}

void DeepLinkSource::readFrom(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QString text = QString::fromUtf8(socket->readLine()).trimmed();
        if (text.isEmpty()) {
            deliver(std::nullopt);
            continue;
        }
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            deliver(url);
    }
    if (socket->bytesAvailable() > kMaxMessage)
        socket->abort();
}

void DeepLinkSource::deliver(std::optional<QUrl> link)
{
    // A bounded queue: a flood of starts during the wait must not grow it without end.
    constexpr qsizetype kMaxHeld = 64;
    if (m_holding) {
        if (m_held.size() < kMaxHeld)
            m_held.append(std::move(link));
        return;
    }
    if (link)
        emit linkReceived(*link);
    else
        emit activationRequested();
}

void DeepLinkSource::release()
{
    m_holding = false;
    const QList<std::optional<QUrl>> held = std::exchange(m_held, {});
    for (const std::optional<QUrl> &link : held)
        deliver(link);
}
