// Gives QML images a network manager with a disk cache, so that pictures such as avatars are fetched once
// and survive restarts.
#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

class ImageNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    // The cache lives in `cacheDirectory`; by default in the "images" folder of the application's cache
    // location.
    explicit ImageNetworkFactory(QString cacheDirectory = defaultCacheDirectory());

    // Called by the engine, possibly from its image loading threads: builds a fresh manager each time.
    QNetworkAccessManager *create(QObject *parent) override;

    QString cacheDirectory() const { return m_cacheDirectory; }

    static QString defaultCacheDirectory();
    static constexpr qint64 kMaximumCacheSize = 64 * 1024 * 1024;

private:
    const QString m_cacheDirectory;
};

// The factory the application's engine uses; it outlives every engine.
ImageNetworkFactory *imageNetworkFactory();
