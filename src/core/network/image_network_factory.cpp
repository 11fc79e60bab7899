/*
 * Builds a separate manager and cache object on each call, sharing nothing but the directory fixed
 * at construction and the size limit.
 */
#include "core/network/image_network_factory.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

ImageNetworkFactory::ImageNetworkFactory(QString cacheDirectory)
    : m_cacheDirectory(std::move(cacheDirectory))
{}

QString ImageNetworkFactory::defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

QNetworkAccessManager *ImageNetworkFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(m_cacheDirectory);
    cache->setMaximumCacheSize(kMaximumCacheSize);
    manager->setCache(cache);
    return manager;
}

ImageNetworkFactory *imageNetworkFactory()
{
    // Built on first use; the default directory depends on the application's name, so that must be
    // set before the first call.
    static ImageNetworkFactory factory;
    return &factory;
}
