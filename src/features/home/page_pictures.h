// Page pictures for QML: `PagePictures` fetches a picture through the service client (the Pixiv referrer
// always, the user's token only on the service's origin, one session renewal on a 401, the disk cache),
// and `PagePictureProvider` ("image://page/...") decodes it off the GUI thread at the size it is drawn.
#pragma once

#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ApiClient;
class PagePictureResponse;
class QJSEngine;
class QQmlEngine;
struct PictureJob;

class PagePictures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static inline const QByteArray kReferer = QByteArrayLiteral("https://www.pixiv.net/");
    static inline const QString kProviderId = QStringLiteral("page");

    explicit PagePictures(ApiClient &api, QObject *parent = nullptr);
    ~PagePictures() override;

    static PagePictures *create(QQmlEngine *, QJSEngine *);

    // The image source for an address the service gave (absolute, or relative to `baseUrl`), drawn with
    // `fit` ("cover" fills and crops, "contain" fits inside). Empty for an empty address. The base is a
    // parameter so that a binding follows a change of the configuration.
    Q_INVOKABLE QString source(const QString &address, const QString &fit, const QString &baseUrl) const;

    // A long scroll leaves the scene graph holding the batches and vertex buffers of every tile that
    // went by; once the view rests they are given back, and the C library is asked to return the
    // freed pages (they lie in the render thread's arena, which it would otherwise keep).
    Q_INVOKABLE void releaseAfterScrolling(QQuickWindow *window);

    // An animated original (an animation's WebP) for AnimatedImage, which plays files: fetched as
    // pictures are into the cache folder, once per address. Returns a ticket that comes back in
    // animationReady with the file's URL, or in animationFailed with the reason.
    Q_INVOKABLE int fetchAnimation(const QString &address, const QString &baseUrl);

    // The largest animation kept, and how many stay in the cache folder.
    static constexpr qint64 kMaxAnimationBytes = qint64(256) << 20;
    static constexpr int kAnimationsKept = 16;

    // Fetches `url` and hands the decoded picture to `response`; called on the GUI thread.
    void load(PagePictureResponse *response, std::shared_ptr<PictureJob> job, QUrl url);

    // An image provider that loads through this instance; the engine takes ownership of it. Install it
    // under kProviderId.
    QQuickAsyncImageProvider *makeProvider();

signals:
    void animationReady(int ticket, const QUrl &file);
    void animationFailed(int ticket, const QString &message);

private:
    ApiClient &m_api;
    int m_lastTicket = 0;
};

enum class PictureFit { Cover, Contain };

// The size to decode a picture of `original` size at, to be drawn into `box` with `fit`: never larger
// than the original, the original's proportions kept; a box without a width or height limits only by
// the other; an empty box keeps the original size.
QSize decodedPictureSize(QSize original, QSize box, PictureFit fit);
