#include "features/home/page_pictures.h"

#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/network/api_url.h"
#include "core/state/instance_registry.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QCoro/QCoroTask>
#include <QImageReader>
#include <QMutex>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>
#include <QtMath>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// What a response and the GUI-side transfer share: whether the engine still wants the picture, and the
// token that stops the transfer while it runs.
struct PictureJob {
    QMutex mutex;
    bool cancelled = false;
    CancelToken *token = nullptr;
};

namespace {

QString fitName(PictureFit fit)
{
    return fit == PictureFit::Cover ? QStringLiteral("cover") : QStringLiteral("contain");
}

QImage decodePicture(const QByteArray &bytes, PictureFit fit, QSize box, QString *error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    // Readers that know the size up front (JPEG, PNG, WebP) decode straight into the smaller picture.
    if (original.isValid()) {
        const QSize target = decodedPictureSize(original, box, fit);
        if (target != original)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return image;
    }
    if (!original.isValid()) {
        const QSize target = decodedPictureSize(image.size(), box, fit);
        if (target != image.size())
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace

QSize decodedPictureSize(QSize original, QSize box, PictureFit fit)
{
    if (original.isEmpty())
        return original;
    const double sx = box.width() > 0 ? double(box.width()) / original.width() : 0;
    const double sy = box.height() > 0 ? double(box.height()) / original.height() : 0;
    double scale = 0;
    if (sx > 0 && sy > 0)
        scale = fit == PictureFit::Cover ? qMax(sx, sy) : qMin(sx, sy);
    else
        scale = qMax(sx, sy);
    if (scale <= 0 || scale >= 1)
        return original;
    // Rounded up, so that a covering picture never falls a pixel short of its box.
    return QSize(qMax(1, qCeil(original.width() * scale - 1e-9)),
                 qMax(1, qCeil(original.height() * scale - 1e-9)));
}

// One picture the engine asked for. Lives on the engine's image thread; finished() is emitted exactly
// once, from whichever thread completes it, also after a cancellation, so that the engine can let it go.
class PagePictureResponse : public QQuickImageResponse {
public:
    PagePictureResponse(std::shared_ptr<PictureJob> job, PictureFit fit, QSize box)
        : m_job(std::move(job))
        , m_fit(fit)
        , m_box(box)
    {}

    QQuickTextureFactory *textureFactory() const override
    {
        QMutexLocker lock(&m_mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_error;
    }

    void cancel() override
    {
        QMutexLocker lock(&m_job->mutex);
        m_job->cancelled = true;
        if (m_job->token)
            QMetaObject::invokeMethod(m_job->token, &CancelToken::cancel, Qt::QueuedConnection);
    }

    // Decodes on a pool thread, then finishes.
    void decodeAndFinish(QByteArray bytes)
    {
        QThreadPool::globalInstance()->start([this, bytes = std::move(bytes)] {
            QString error;
            QImage image = decodePicture(bytes, m_fit, m_box, &error);
            finish(std::move(image), std::move(error));
        });
    }

    void fail(QString error) { finish(QImage(), std::move(error)); }

private:
    void finish(QImage image, QString error)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_image = std::move(image);
            m_error = m_image.isNull() && error.isEmpty() ? QStringLiteral("no picture") : std::move(error);
        }
        emit finished();
    }

    std::shared_ptr<PictureJob> m_job;
    const PictureFit m_fit;
    const QSize m_box;
    mutable QMutex m_mutex;
    QImage m_image;
    QString m_error;
};

namespace {

// Ids are "<fit>/<address in base64url>": nothing in the address can be taken for a separator or be
// changed by the engine's URL handling.
class PagePictureProvider : public QQuickAsyncImageProvider {
public:
    explicit PagePictureProvider(PagePictures *loader)
        : m_loader(loader)
    {}

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override
    {
        const qsizetype slash = id.indexOf(u'/');
        const PictureFit fit = id.left(slash) == u"contain" ? PictureFit::Contain : PictureFit::Cover;
        const QUrl url(QString::fromUtf8(QByteArray::fromBase64(
            id.mid(slash + 1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        auto job = std::make_shared<PictureJob>();
        auto *response = new PagePictureResponse(job, fit, requestedSize);
        // The transfer runs on the GUI thread, where the service client lives. Even a failure is
        // reported from there, never from inside this call.
        QMetaObject::invokeMethod(
            m_loader, [loader = m_loader, response, job, url] { loader->load(response, job, url); },
            Qt::QueuedConnection);
        return response;
    }

private:
    PagePictures *m_loader;
};

QCoro::Task<> fetchPicture(QPointer<PagePictures> self, ApiClient &api, PagePictureResponse *response,
                           std::shared_ptr<PictureJob> job, QUrl url)
{
    if (!url.isValid() || url.isRelative()) {
        response->fail(QStringLiteral("no address"));
        co_return;
    }
    auto *token = new CancelToken;
    {
        QMutexLocker lock(&job->mutex);
        if (job->cancelled) {
            delete token;
            response->fail(QStringLiteral("cancelled"));
            co_return;
        }
        job->token = token;
    }
    ApiRequest request;
    request.path = url.toString(QUrl::FullyEncoded);
    request.headers = {{"Referer", PagePictures::kReferer}, {"Accept", kPictureAccept}};
    request.cached = true;
    request.cancel = token;
    HttpResponse answer;
    try {
        answer = co_await api.send(std::move(request));
    } catch (const std::exception &error) {
        // A renewal whose answer could not be read.
        answer.failure = HttpFailure::Other;
        answer.errorText = QString::fromUtf8(error.what());
    }
    {
        QMutexLocker lock(&job->mutex);
        job->token = nullptr;
    }
    token->deleteLater();
    if (!self || !answer.isSuccess()) {
        response->fail(answer.errorText.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status)
                                                  : answer.errorText);
        co_return;
    }
    response->decodeAndFinish(std::move(answer.body));
}

} // namespace

PagePictures::PagePictures(ApiClient &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{}

PagePictures::~PagePictures() = default;

PagePictures *PagePictures::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<PagePictures>();
}

QString PagePictures::source(const QString &address, const QString &fit, const QString &baseUrl) const
{
    const QString absolute = resolveApiUrl(baseUrl, address);
    if (absolute.isEmpty())
        return {};
    const PictureFit mode = fit == u"contain" ? PictureFit::Contain : PictureFit::Cover;
    return QStringLiteral("image://%1/%2/%3")
        .arg(kProviderId, fitName(mode),
             QString::fromLatin1(
                 absolute.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

void PagePictures::load(PagePictureResponse *response, std::shared_ptr<PictureJob> job, QUrl url)
{
    fetchPicture(this, m_api, response, std::move(job), std::move(url));
}

QQuickAsyncImageProvider *PagePictures::makeProvider()
{
    return new PagePictureProvider(this);
}

namespace {

QCoro::Task<> fetchAnimationFile(QPointer<PagePictures> self, ApiClient &api, int ticket, QString url, QString path)
{
    const QFileInfo target(path);
    const auto fail = [&](const QString &message) {
        if (self)
            emit self->animationFailed(ticket, message);
    };
    if (!QDir().mkpath(target.absolutePath())) {
        fail(QStringLiteral("无法写入缓存目录"));
        co_return;
    }
    auto file = std::make_shared<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.fetch-XXXXXX"));
    if (!file->open()) {
        fail(QStringLiteral("无法写入缓存目录"));
        co_return;
    }
    ApiRequest request;
    request.path = url;
    request.headers = {{"Referer", PagePictures::kReferer}, {"Accept", kPictureAccept}};
    request.bodySink = [file](const QByteArray &chunk) {
        return file->size() + chunk.size() <= PagePictures::kMaxAnimationBytes &&
               file->write(chunk) == chunk.size();
    };
    HttpResponse answer;
    try {
        answer = co_await api.send(std::move(request));
    } catch (const std::exception &error) {
        answer.failure = HttpFailure::Other;
        answer.errorText = QString::fromUtf8(error.what());
    }
    if (!answer.isSuccess()) {
        fail(ApiException::fromHttpError(answer).message());
        co_return;
    }
    if (!file->flush() || file->size() == 0) {
        fail(QStringLiteral("动图为空"));
        co_return;
    }
    file->close();
    // Another view may have fetched the same address meanwhile: its file is as good.
    if (QFile::rename(file->fileName(), path))
        file->setAutoRemove(false);
    if (!QFileInfo(path).isFile()) {
        fail(QStringLiteral("无法写入缓存目录"));
        co_return;
    }
    // Only the newest few stay.
    QFileInfoList kept = QDir(target.absolutePath()).entryInfoList({QStringLiteral("*.webp")}, QDir::Files, QDir::Time);
    for (qsizetype i = PagePictures::kAnimationsKept; i < kept.size(); ++i)
        QFile::remove(kept[i].absoluteFilePath());
    if (self)
        emit self->animationReady(ticket, QUrl::fromLocalFile(path));
}

} // namespace

int PagePictures::fetchAnimation(const QString &address, const QString &baseUrl)
{
    const int ticket = ++m_lastTicket;
    const QString url = resolveApiUrl(baseUrl, address);
    const QString scheme = QUrl(url).scheme().toLower();
    // Only pictures on the web: an address of another kind (a local file) is no animation to fetch.
    if (url.isEmpty() || (scheme != u"http" && scheme != u"https")) {
        QTimer::singleShot(0, this, [this, ticket] { emit animationFailed(ticket, QStringLiteral("no address")); });
        return ticket;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                           QStringLiteral("/animations");
    const QString path = folder + u'/' +
                         QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex()) +
                         QStringLiteral(".webp");
    if (QFileInfo(path).size() > 0) {
        // Told after the caller has its ticket.
        QTimer::singleShot(0, this, [this, ticket, path] { emit animationReady(ticket, QUrl::fromLocalFile(path)); });
        return ticket;
    }
    fetchAnimationFile(this, m_api, ticket, url, path);
    return ticket;
}

void PagePictures::releaseAfterScrolling(QQuickWindow *window)
{
    if (!window)
        return;
    // The script objects of delegates that went first, so that their memory goes back with the rest.
    if (QQmlEngine *engine = qmlEngine(window))
        engine->collectGarbage();
    // Done on the render thread before its next frame.
    window->releaseResources();
#ifdef __GLIBC__
    // Once that frame is out, what it let go of is free, and the C library gives the pages back.
    connect(
        window, &QQuickWindow::frameSwapped, window, [] { malloc_trim(0); },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    window->update();
#endif
}
