#include "features/downloads/download_controller.h"

#include "core/state/instance_registry.h"
#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/platform/platform_services.h"
#include "core/utils/app_error.h"
#include "core/utils/file_names.h"
#include "features/settings/settings_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonObject>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The text form of a failure the controller raises itself when no folder was chosen.
class StateError : public AppError {
public:
    explicit StateError(const QString &message)
        : AppError(QStringLiteral("State error: ") + message)
    {}
};

bool flushToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace

QVariantList DownloadState::failedPageMaps() const
{
    QVariantList pages;
    for (const PixivPage &page : failedPages)
        pages.append(page.toJson().toVariantMap());
    return pages;
}

DownloadController::DownloadController(ApiClient &api, SettingsController &settings, FolderChooser &folders,
                                       QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_settings(settings)
    , m_folders(folders)
{}

DownloadController::~DownloadController() = default;

DownloadController *DownloadController::create(QQmlEngine *, QJSEngine *)
{
    return InstanceRegistry::qmlSingleton<DownloadController>();
}

void DownloadController::publish(DownloadState state)
{
    m_state = std::move(state);
    emit stateChanged();
}

void DownloadController::renewToken()
{
    if (m_token)
        m_token->deleteLater();
    m_token = new CancelToken(this);
}

void DownloadController::cancel()
{
    if (m_token)
        m_token->cancel();
}

QCoro::Task<DownloadController::Payload> DownloadController::download(QString url)
{
    ApiRequest request;
    request.path = url;
    request.cancel = m_token;
    const HttpResponse response = co_await m_api.send(request);
    if (!response.isSuccess())
        throw ApiException::fromHttpError(response);

    QList<QByteArray> contentTypes;
    for (const auto &[name, value] : response.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            contentTypes << value;
    // Qt joins repeated header lines with ", ": a list in the media type means several values.
    if (contentTypes.size() > 1 || contentTypes.value(0).split(';').constFirst().contains(','))
        throw ApiException(QStringLiteral("原图的内容类型不明确"));
    Payload payload{response.body, filenames::extensionForContentType(contentTypes.value(0))};
    co_return payload;
}

QCoro::Task<std::optional<QString>> DownloadController::chooseDirectory()
{
    const std::optional<QString> stored = m_settings.state().downloadDirectory;
    if (stored && QFileInfo(*stored).isDir()) {
        std::optional<QString> folder = stored;
        co_return folder;
    }
    std::optional<QString> picked = co_await m_folders.chooseFolder(kPickerTitle);
    if (picked)
        co_await m_settings.setDownloadDirectory(*picked);
    co_return picked;
}

QString DownloadController::writeUnique(const QString &folder, const QString &fileName,
                                        const QByteArray &bytes)
{
    const QDir dir(folder);
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? fileName : fileName.chopped(suffix.size() + 1);
    const QString extension = suffix.isEmpty() ? QString() : u'.' + suffix;

    // The bytes go into a hidden temporary file first, so that no half-written image ever carries the
    // final name; it is then renamed to the first free name, which never replaces an existing file.
    QTemporaryFile temporary(dir.filePath(QStringLiteral(".veltopid-XXXXXX.part")));
    if (!temporary.open())
        throw AppError(QStringLiteral("无法在保存目录中创建文件：") + temporary.errorString());
    if (temporary.write(bytes) != bytes.size() || !flushToDisk(temporary))
        throw AppError(QStringLiteral("写入原图失败：") + temporary.errorString());
    temporary.close();

    for (qint64 n = 0;; ++n) {
        const QString candidate =
            dir.filePath(n == 0 ? fileName : base + u'_' + QString::number(n) + extension);
        if (QFileInfo::exists(candidate))
            continue;
        // QFile::rename refuses to replace; a name taken between the check and here is skipped.
        if (QFile::rename(temporary.fileName(), candidate)) {
            temporary.setAutoRemove(false);
            return candidate;
        }
        if (!QFileInfo::exists(candidate))
            throw AppError(QStringLiteral("保存原图失败：无法写入 ") + candidate);
    }
}

QCoro::Task<> DownloadController::downloadAll(PixivArtwork artwork, std::optional<QList<PixivPage>> only)
{
    const QList<PixivPage> pages = only.value_or(artwork.pages);
    const int total = int(pages.size());
    QPointer<DownloadController> self(this);
    std::optional<QString> folder;
    try {
        folder = co_await chooseDirectory();
    } catch (const std::exception &) {
        co_return;
    }
    if (!self || !folder)
        co_return;

    renewToken();
    QList<PixivPage> failures;
    publish({true, 0, total, failures, std::nullopt});
    int processed = 0;
    for (const PixivPage &page : pages) {
        // Always the newest token: a download started meanwhile took over cancelling.
        if (m_token && m_token->isCancelled())
            break;
        try {
            const Payload payload = co_await download(page.downloadUrl);
            if (!self)
                co_return;
            writeUnique(*folder, filenames::batchPageName(artwork.pixivId, page.pageIndex, payload.extension),
                        payload.bytes);
        } catch (const std::exception &) {
            failures.append(page);
        }
        if (!self)
            co_return;
        publish({true, ++processed, total, failures, std::nullopt});
    }
    const QString summary =
        failures.isEmpty() ? kAllSaved : QStringLiteral("完成，%1 张保存失败").arg(failures.size());
    publish({false, m_state.completed, total, failures, summary});
}

QCoro::Task<> DownloadController::downloadSingle(PixivArtwork artwork, PixivPage page)
{
    QPointer<DownloadController> self(this);
    publish({true, 0, 1, {}, std::nullopt});
    renewToken();
    try {
        const Payload payload = co_await download(page.downloadUrl);
        if (!self)
            co_return;
        const QString name = filenames::singlePageName(artwork.pixivId, page.pageIndex, payload.extension);
        const std::optional<QString> folder = co_await chooseDirectory();
        if (!folder)
            throw StateError(kNoFolder);
        writeUnique(*folder, name, payload.bytes);
        if (self)
            publish({false, 1, 1, {}, kSingleSaved});
    } catch (const std::exception &error) {
        if (self)
            publish({false, 0, 1, {page}, errorMessage(error)});
    }
}

void DownloadController::saveAll(const QVariantMap &artwork)
{
    downloadAll(PixivArtwork::fromJson(QJsonObject::fromVariantMap(artwork)));
}

void DownloadController::retryFailed(const QVariantMap &artwork)
{
    downloadAll(PixivArtwork::fromJson(QJsonObject::fromVariantMap(artwork)), m_state.failedPages);
}

void DownloadController::savePage(const QVariantMap &artwork, const QVariantMap &page)
{
    downloadSingle(PixivArtwork::fromJson(QJsonObject::fromVariantMap(artwork)),
                   PixivPage::fromJson(QJsonObject::fromVariantMap(page)));
}
