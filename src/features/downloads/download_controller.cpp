#include "features/downloads/download_controller.h"

#include "core/network/api_client.h"
#include "core/network/api_exception.h"
#include "core/platform/platform_services.h"
#include "core/utils/app_error.h"
#include "core/utils/file_names.h"
#include "data/velto_pid_repository.h"
#include "features/settings/settings_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QCoro/QCoroFuture>
#include <algorithm>
#include <deque>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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

std::shared_ptr<QTemporaryFile> newTemporary(const QString &folder)
{
    // Hidden, so that no half-written image ever carries a name a user would open.
    auto file = std::make_shared<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".veltopid-XXXXXX.part")));
    if (!file->open())
        throw AppError(QStringLiteral("无法在保存目录中创建文件：") + file->errorString());
    return file;
}

#ifdef Q_OS_UNIX
// What the user's umask leaves of rw-rw-rw-, as for any file a program creates; read once, because
// reading the mask means setting it.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mode_t(0666) & ~mask;
    }();
    return mode;
}
#endif

// Writes what is buffered and makes the file durable with its final mode. Blocking: runs off the user
// interface thread when called through syncElsewhere.
bool syncFile(int handle)
{
#ifdef Q_OS_UNIX
    return ::fchmod(handle, newFileMode()) == 0 && ::fsync(handle) == 0;
#else
    Q_UNUSED(handle);
    return true;
#endif
}

QCoro::Task<bool> syncElsewhere(int handle)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, handle] {
        promise->addResult(syncFile(handle));
        promise->finish();
    });
    co_return co_await future;
}

// Whether the two files hold the same bytes; false when either cannot be read. Reads on a worker thread.
bool sameBytes(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    if (!QFileInfo(b).isFile() || !left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) ||
        left.size() != right.size())
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!left.atEnd()) {
        const QByteArray one = left.read(kChunk);
        if (one.isEmpty() || one != right.read(kChunk))
            return false;
    }
    return true;
}

QCoro::Task<bool> sameBytesElsewhere(QString a, QString b)
{
    // Most files differ in size, which needs no worker.
    if (!QFileInfo(b).isFile() || QFileInfo(a).size() != QFileInfo(b).size())
        co_return false;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, a, b] {
        promise->addResult(sameBytes(a, b));
        promise->finish();
    });
    co_return co_await future;
}

// Renames the synced temporary file to `fileName` in `folder`, or to base_1.ext, base_2.ext, ... when
// taken. QFile::rename refuses to replace, so a name taken between the check and the rename is skipped.
QString renameUnique(QTemporaryFile &temporary, const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? fileName : fileName.chopped(suffix.size() + 1);
    const QString extension = suffix.isEmpty() ? QString() : u'.' + suffix;
    temporary.close();
    for (qint64 n = 0;; ++n) {
        const QString candidate =
            dir.filePath(n == 0 ? fileName : base + u'_' + QString::number(n) + extension);
        if (QFileInfo::exists(candidate))
            continue;
        if (QFile::rename(temporary.fileName(), candidate)) {
            temporary.setAutoRemove(false);
            return candidate;
        }
        if (!QFileInfo::exists(candidate))
            throw AppError(QStringLiteral("保存原图失败：无法写入 ") + candidate);
    }
}

// A staged file that is not in `folder` yet (a single save fetched before its folder was known) is
// copied into a temporary file there, so that the final rename never crosses file systems.
std::shared_ptr<QTemporaryFile> moveInto(std::shared_ptr<QTemporaryFile> staged, const QString &folder)
{
    if (QFileInfo(staged->fileName()).absoluteDir() == QDir(folder))
        return staged;
    auto target = newTemporary(folder);
    if (!staged->flush() || !staged->seek(0))
        throw AppError(QStringLiteral("写入原图失败：") + staged->errorString());
    QByteArray chunk;
    while (!(chunk = staged->read(1 << 20)).isEmpty()) {
        if (target->write(chunk) != chunk.size())
            throw AppError(QStringLiteral("写入原图失败：") + target->errorString());
    }
    return target;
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

DownloadController::~DownloadController()
{
    // A run still under way finds the controller gone before it touches anything of it; its
    // transfers end now, while the services they go through are still there, and the loop waits
    // for them and for the syncs under way before it returns.
    *m_alive = false;
    if (m_token)
        m_token->cancel();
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
    m_folders.abandon();
}

QCoro::Task<DownloadController::Staged> DownloadController::download(QString url, QString folder)
{
    Staged staged{newTemporary(folder), QString()};
    QTemporaryFile *file = staged.file.get();
    ApiRequest request;
    request.path = url;
    request.headers = {{"Accept", kPictureAccept}};
    request.cancel = m_token;
    request.bodySink = [file, self = QPointer<DownloadController>(this)](const QByteArray &chunk) {
        if (file->write(chunk) != chunk.size())
            return false;
        if (self)
            emit self->received(chunk.size());
        return true;
    };
    HttpResponse response;
    const QPointer<DownloadController> self(this);
    for (int attempt = 0;; ++attempt) {
        response = co_await m_api.send(request);
        // A transfer the network broke off (a dropped connection, or a service behind a proxy that
        // went away mid-answer) is tried once more from the start; what arrived of it is dropped.
        const bool broken = response.failure == HttpFailure::ConnectionError ||
                            (response.failure == HttpFailure::None &&
                             (response.status == 502 || response.status == 504));
        // The controller may be gone by now: nothing of it is touched unless it is still there.
        if (!broken || attempt >= 1 || !self || (self->m_token && self->m_token->isCancelled()))
            break;
        const qint64 dropped = file->pos();
        if (!file->resize(0) || !file->seek(0))
            throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
        emit self->received(-dropped);
    }
    if (!response.isSuccess())
        throw ApiException::fromHttpError(response);

    QList<QByteArray> contentTypes;
    for (const auto &[name, value] : response.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            contentTypes << value;
    // Qt joins repeated header lines with ", ": a list in the media type means several values.
    if (contentTypes.size() > 1 || contentTypes.value(0).split(';').constFirst().contains(','))
        throw ApiException(QStringLiteral("原图的内容类型不明确"));
    if (!file->flush())
        throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
    // A successful answer is not yet a picture: an empty body or an error page served with an image
    // type fails the page, and its temporary file goes with it.
    if (file->size() == 0)
        throw ApiException(kEmptyOriginal);
    if (!file->seek(0))
        throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
    const QByteArray head = file->read(12);
    if (!filenames::looksLikePicture(head))
        throw ApiException(kNotAPicture);
    if (!file->seek(file->size()))
        throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
    staged.extension = filenames::extensionForContentType(contentTypes.value(0));
    co_return staged;
}

QCoro::Task<DownloadController::Committed> DownloadController::commit(Staged staged, QString folder,
                                                                      QString fileName, bool skipExisting)
{
    std::shared_ptr<QTemporaryFile> file = moveInto(staged.file, folder);
    if (!file->flush())
        throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
    if (skipExisting) {
        const QString plain = QDir(folder).filePath(fileName);
        if (co_await sameBytesElsewhere(file->fileName(), plain)) {
            // The temporary file goes with its last owner; nothing new reaches the folder.
            co_return Committed{plain, true};
        }
    }
    if (!co_await syncElsewhere(file->handle()))
        throw AppError(QStringLiteral("写入原图失败：") + file->errorString());
    co_return Committed{renameUnique(*file, folder, fileName), false};
}

std::optional<QString> DownloadController::usableStoredFolder() const
{
    const std::optional<QString> stored = m_settings.state().downloadDirectory;
    if (stored && QFileInfo(*stored).isDir())
        return stored;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> DownloadController::chooseDirectory()
{
    if (std::optional<QString> folder = usableStoredFolder())
        co_return folder;
    const std::shared_ptr<const bool> alive = m_alive;
    std::optional<QString> picked = co_await m_folders.chooseFolder(kPickerTitle);
    if (!*alive)
        co_return std::nullopt;
    if (picked)
        co_await m_settings.setDownloadDirectory(*picked);
    co_return picked;
}

QString DownloadController::writeUnique(const QString &folder, const QString &fileName,
                                        const QByteArray &bytes)
{
    std::shared_ptr<QTemporaryFile> temporary = newTemporary(folder);
    if (temporary->write(bytes) != bytes.size() || !temporary->flush() || !syncFile(temporary->handle()))
        throw AppError(QStringLiteral("写入原图失败：") + temporary->errorString());
    return renameUnique(*temporary, folder, fileName);
}

QCoro::Task<std::optional<QString>> DownloadController::runFolder(std::optional<QString> given,
                                                                   QString pixivId, int total, int works,
                                                                   bool &storeFolder)
{
    const std::shared_ptr<const bool> alive = m_alive;
    // A folder given for this run becomes the default when none usable is stored.
    storeFolder = false;
    try {
        if (given) {
            storeFolder = !usableStoredFolder();
            co_return given;
        }
        co_return co_await chooseDirectory();
    } catch (const std::exception &error) {
        // No dialog could be shown: the run ends here, and says so.
        if (*alive) {
            DownloadState state{false, 0, total, {}, errorMessage(error), pixivId, true};
            state.works = works;
            publish(std::move(state));
        }
    }
    co_return std::nullopt;
}

QCoro::Task<DownloadController::BatchOutcome> DownloadController::saveBatch(PixivArtwork artwork,
                                                                          QList<PixivPage> pages,
                                                                          QString folder, DownloadState shown)
{
    const std::shared_ptr<const bool> alive = m_alive;
    const bool skipping = skipExisting();
    BatchOutcome outcome;
    QList<PixivPage> &failures = outcome.failures;
    shown.isDownloading = true;
    shown.completed = 0;
    shown.total = int(pages.size());
    shown.message.reset();
    const QList<PixivPage> earlierFailures = shown.failedPages;
    const int earlierSkipped = shown.skipped;
    publish(shown);
    // The next pages are fetched while the one before them is synced and renamed; pages are still
    // written, counted and listed in their order.
    std::deque<QCoro::Task<Staged>> inFlight;
    qsizetype next = 0;
    const auto fetchAhead = [&] {
        while (next < pages.size() && inFlight.size() < kTransfersInFlight)
            inFlight.push_back(download(pages[next++].downloadUrl, folder));
    };
    int processed = 0;
    // Pages written to their folder, oldest first, each synced on a worker thread while the next
    // ones are fetched and written; each is told (saved or failed), counted and published in page
    // order once its sync and rename are done.
    struct Landing {
        PixivPage page;
        qint64 bytes = 0;
        std::optional<QCoro::Task<Committed>> commit; // none: the page failed before it was written
        QString failure;
    };
    std::deque<Landing> landing;
    const auto settleOldest = [&]() -> QCoro::Task<> {
        Landing done = std::move(landing.front());
        landing.pop_front();
        if (done.commit) {
            try {
                const Committed committed = co_await std::move(*done.commit);
                if (committed.alreadyThere)
                    ++outcome.skipped;
                outcome.files.append(QJsonObject{{QStringLiteral("pageIndex"), done.page.pageIndex},
                                                 {QStringLiteral("fileName"), QFileInfo(committed.path).fileName()},
                                                 {QStringLiteral("bytes"), done.bytes}});
                if (*alive)
                    emit batchPageSaved(done.page.pageIndex, committed.path, done.bytes);
            } catch (const std::exception &error) {
                done.failure = errorMessage(error);
            }
        }
        if (!*alive)
            co_return;
        if (!done.failure.isNull()) {
            failures.append(done.page);
            emit batchPageFailed(done.page.pageIndex, done.failure);
        }
        DownloadState progress = shown;
        progress.completed = ++processed;
        progress.failedPages = earlierFailures + failures;
        progress.skipped = earlierSkipped + outcome.skipped;
        publish(std::move(progress));
    };
    // When the controller goes away meanwhile, the loop ends at its next step; what is in flight is
    // still waited for below, without touching the controller.
    for (const PixivPage &page : pages) {
        // Always the newest token: a download started meanwhile took over cancelling.
        if (!*alive || (m_token && m_token->isCancelled()))
            break;
        fetchAhead();
        // While the next page is still on its way, what the disk has confirmed meanwhile is told, so
        // that progress moves with the transfers; pages that arrive quickly are handed on at once.
        while (*alive && !landing.empty() && !inFlight.front().isReady())
            co_await settleOldest();
        if (!*alive)
            break;
        QCoro::Task<Staged> transfer = std::move(inFlight.front());
        inFlight.pop_front();
        Landing landed{page, 0, std::nullopt, QString()};
        try {
            Staged staged = co_await std::move(transfer);
            if (!*alive)
                break;
            const QString name = filenames::batchPageName(artwork.pixivId, page.pageIndex, staged.extension);
            landed.bytes = staged.file->size();
            landed.commit.emplace(commit(std::move(staged), folder, name, skipping));
        } catch (const ApiException &error) {
            // The session ended during the run (the service refused a page even after renewing it):
            // the pages left are not tried, and those refused are not counted as failed.
            if (error.statusCode() == 401)
                outcome.signedOut = true;
            else
                landed.failure = errorMessage(error);
        } catch (const std::exception &error) {
            landed.failure = errorMessage(error);
        }
        if (!*alive)
            break;
        if (outcome.signedOut) {
            if (m_token)
                m_token->cancel();
            break;
        }
        landing.push_back(std::move(landed));
        while (*alive && landing.size() > std::size_t(kCommitsInFlight))
            co_await settleOldest();
    }
    // What reached the folder before a cancellation, the end of the session or the end of the
    // controller is saved all the same.
    while (!landing.empty())
        co_await settleOldest();
    // Pages fetched ahead of a cancellation are dropped: neither saved nor listed.
    while (!inFlight.empty()) {
        try {
            co_await std::move(inFlight.front());
        } catch (const std::exception &) {
        }
        inFlight.pop_front();
    }
    if (*alive && !outcome.signedOut && savingMetadata() && !outcome.files.isEmpty()) {
        try {
            co_await saveMetadata(artwork, folder, outcome.files);
        } catch (const std::exception &error) {
            // The pictures are saved; the information file is told as a failure of its own.
            if (*alive)
                emit batchPageFailed(-1, errorMessage(error));
        }
    }
    co_return outcome;
}

QCoro::Task<> DownloadController::saveMetadata(PixivArtwork artwork, QString folder, QJsonArray files)
{
    const std::shared_ptr<const bool> alive = m_alive;
    QJsonArray tags;
    for (const PixivTag &tag : artwork.tags) {
        QJsonObject entry{{QStringLiteral("name"), tag.name}};
        entry.insert(QStringLiteral("translation"), tag.translation ? QJsonValue(*tag.translation) : QJsonValue());
        tags.append(entry);
    }
    const auto orNull = [](const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); };
    const QJsonObject information{
        {QStringLiteral("pixivId"), artwork.pixivId},
        {QStringLiteral("title"), artwork.title},
        {QStringLiteral("author"),
         QJsonObject{{QStringLiteral("id"), orNull(artwork.authorId)}, {QStringLiteral("name"), artwork.authorName}}},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("description"), orNull(artwork.description)},
        {QStringLiteral("createDate"), orNull(artwork.createDate)},
        {QStringLiteral("uploadDate"), orNull(artwork.uploadDate)},
        {QStringLiteral("type"), orNull(artwork.type)},
        {QStringLiteral("pageCount"), artwork.pages.size()},
        {QStringLiteral("pages"), files},
        {QStringLiteral("url"), artwork.sourceUrl.value_or(QStringLiteral("https://www.pixiv.net/artworks/") +
                                                           QString::fromLatin1(QUrl::toPercentEncoding(artwork.pixivId)))},
    };
    const QByteArray bytes = QJsonDocument(information).toJson(QJsonDocument::Indented);
    Staged staged{newTemporary(folder), QStringLiteral(".json")};
    if (staged.file->write(bytes) != bytes.size())
        throw AppError(QStringLiteral("写入作品信息失败：") + staged.file->errorString());
    const Committed committed = co_await commit(std::move(staged), folder,
                                                safeFileName(artwork.pixivId) + QStringLiteral(".json"),
                                                skipExisting());
    if (*alive)
        emit metadataSaved(artwork.pixivId, committed.path);
}

namespace {

QString skippedNote(int skipped)
{
    return skipped > 0 ? QStringLiteral("，%1 张已存在").arg(skipped) : QString();
}

} // namespace

QCoro::Task<> DownloadController::downloadAll(PixivArtwork artwork, std::optional<QList<PixivPage>> only,
                                              std::optional<QString> folder)
{
    const QList<PixivPage> pages = only.value_or(artwork.pages);
    const int total = int(pages.size());
    const QString pixivId = artwork.pixivId;
    const std::shared_ptr<const bool> alive = m_alive;
    // Without a session every page would fail alike: say why once instead.
    if (!signedIn()) {
        m_batchArtwork = artwork;
        publish({false, 0, total, {}, kSignInFirst, pixivId, true});
        co_return;
    }
    bool storeFolder = false;
    folder = co_await runFolder(folder, pixivId, total, 0, storeFolder);
    if (!*alive || !folder) {
        if (*alive && m_state.failed && m_state.pixivId == pixivId)
            m_batchArtwork = artwork;
        co_return;
    }
    renewToken();
    m_batchArtwork = artwork;
    m_failedJobs.clear();
    if (storeFolder)
        co_await m_settings.setDownloadDirectory(*folder);
    if (!*alive)
        co_return;
    // Built before the await: GCC 12 miscompiles braced initialisers inside await expressions.
    DownloadState start{true, 0, total, {}, std::nullopt, pixivId};
    const BatchOutcome outcome = co_await saveBatch(artwork, pages, *folder, std::move(start));
    if (!*alive)
        co_return;
    if (outcome.signedOut) {
        publish({false, m_state.completed, total, outcome.failures, kSignInFirst, pixivId, true});
        co_return;
    }
    const QString summary = outcome.failures.isEmpty()
                                ? kAllSaved + skippedNote(outcome.skipped)
                                : QStringLiteral("完成，%1 张保存失败").arg(outcome.failures.size()) +
                                      skippedNote(outcome.skipped);
    DownloadState end{false, m_state.completed, total, outcome.failures, summary, pixivId};
    end.skipped = outcome.skipped;
    publish(std::move(end));
}

QCoro::Task<> DownloadController::downloadWorks(QList<WorkJob> jobs, std::optional<QString> folder)
{
    const std::shared_ptr<const bool> alive = m_alive;
    const int works = int(jobs.size());
    const QString firstId = jobs.isEmpty() ? QString()
                                           : (jobs.constFirst().artwork ? jobs.constFirst().artwork->pixivId
                                                                        : jobs.constFirst().input);
    const auto refuse = [&](const QString &why) {
        DownloadState state{false, 0, 0, {}, why, firstId, true};
        state.works = std::max(works, 1);
        publish(std::move(state));
    };
    if (!signedIn()) {
        refuse(kSignInFirst);
        co_return;
    }
    if (jobs.isEmpty()) {
        refuse(kNoWorks);
        co_return;
    }
    bool storeFolder = false;
    folder = co_await runFolder(folder, firstId, 0, works, storeFolder);
    if (!*alive || !folder)
        co_return;
    renewToken();
    m_failedJobs.clear();
    if (storeFolder)
        co_await m_settings.setDownloadDirectory(*folder);
    if (!*alive)
        co_return;

    DownloadState shown{true, 0, 0, {}, std::nullopt, firstId};
    shown.work = 1;
    shown.works = works;
    shown.run = ++m_lastRun;
    publish(shown);
    QList<WorkJob> failedJobs;
    bool signedOut = false;
    bool lookedUp = false;
    int work = 0;
    // The next work is looked up while this one's pages are saved, so that the service's answer (slow
    // when it has to ask Pixiv) is there when its turn comes.
    const CacheMode mode = m_settings.state().defaultCacheMode;
    VeltoPidRepository *repository = m_repository;
    std::optional<QCoro::Task<PixivArtwork>> ahead;
    qsizetype aheadIndex = -1;
    for (qsizetype index = 0; index < jobs.size(); ++index) {
        WorkJob &job = jobs[index];
        if (!*alive || (m_token && m_token->isCancelled()))
            break;
        ++work;
        shown.work = work;
        if (!job.artwork) {
            shown.pixivId = job.input;
            shown.completed = 0;
            shown.total = 0;
            publish(shown);
            try {
                if (!repository)
                    throw AppError(QStringLiteral("无法解析作品"));
                QCoro::Task<PixivArtwork> lookup =
                    ahead && aheadIndex == index ? std::move(*ahead) : repository->resolve(job.input, mode);
                ahead.reset();
                PixivArtwork found = co_await std::move(lookup);
                if (!*alive)
                    break;
                job.artwork = std::move(found);
                lookedUp = true;
            } catch (const std::exception &error) {
                if (!*alive)
                    break;
                const auto *api = dynamic_cast<const ApiException *>(&error);
                if (api && api->statusCode() == 401) {
                    signedOut = true;
                    break;
                }
                if (m_token && m_token->isCancelled())
                    break;
                emit workFailed(work, works, job.input, errorMessage(error));
                shown.failedWorks.append(job.input);
                failedJobs.append(job);
                publish(shown);
                continue;
            }
        }
        if (repository && index + 1 < jobs.size() && !jobs[index + 1].artwork) {
            ahead.emplace(repository->resolve(jobs[index + 1].input, mode));
            aheadIndex = index + 1;
        }
        const PixivArtwork &artwork = *job.artwork;
        const QList<PixivPage> pages = job.only.value_or(artwork.pages);
        shown.pixivId = artwork.pixivId;
        m_batchArtwork = artwork;
        emit workStarted(work, works, artwork.pixivId, int(pages.size()));
        const BatchOutcome outcome = co_await saveBatch(artwork, pages, *folder, shown);
        if (!*alive)
            break;
        shown.failedPages = m_state.failedPages;
        shown.skipped = m_state.skipped;
        shown.completed = m_state.completed;
        shown.total = m_state.total;
        if (!outcome.failures.isEmpty()) {
            shown.failedWorks.append(artwork.pixivId);
            failedJobs.append(WorkJob{artwork.pixivId, artwork, outcome.failures});
        }
        if (outcome.signedOut) {
            signedOut = true;
            break;
        }
    }
    // A lookup started ahead of a run that stopped is waited for, and its answer dropped.
    if (ahead) {
        try {
            co_await std::move(*ahead);
        } catch (const std::exception &) {
        }
        ahead.reset();
    }
    if (!*alive)
        co_return;
    if (lookedUp)
        emit worksLookedUp();
    m_failedJobs = failedJobs;
    shown.isDownloading = false;
    if (signedOut) {
        shown.message = kSignInFirst;
        shown.failed = true;
        publish(shown);
        co_return;
    }
    if (shown.failedWorks.isEmpty()) {
        shown.message = QStringLiteral("%1 件作品的原图已全部保存").arg(works) + skippedNote(shown.skipped);
    } else {
        QStringList named = shown.failedWorks.mid(0, 5);
        QString list = named.join(QStringLiteral("、"));
        if (shown.failedWorks.size() > named.size())
            list += QStringLiteral(" 等 %1 件").arg(shown.failedWorks.size());
        shown.message = QStringLiteral("完成，有作品未能全部保存：") + list + skippedNote(shown.skipped);
    }
    publish(shown);
}

QCoro::Task<> DownloadController::downloadAuthor(QString authorId, std::optional<QString> folder)
{
    const std::shared_ptr<const bool> alive = m_alive;
    const auto refuse = [&](const QString &why) {
        DownloadState state{false, 0, 0, {}, why, QString(), true};
        state.works = 1;
        publish(std::move(state));
    };
    if (!signedIn()) {
        refuse(kSignInFirst);
        co_return;
    }
    QList<WorkJob> jobs;
    try {
        const QStringList ids = co_await authorWorkIds(authorId);
        if (!*alive)
            co_return;
        for (const QString &id : ids)
            jobs.append(WorkJob{id, std::nullopt, std::nullopt});
    } catch (const std::exception &error) {
        if (*alive)
            refuse(errorMessage(error));
        co_return;
    }
    co_await downloadWorks(std::move(jobs), std::move(folder));
}

QCoro::Task<> DownloadController::downloadSingle(PixivArtwork artwork, PixivPage page, int save)
{
    const std::shared_ptr<const bool> alive = m_alive;
    const QString pixivId = artwork.pixivId;
    if (!signedIn()) {
        publish({false, 0, 1, {}, kSignInFirst, pixivId, true});
        // After the caller has the number of this save.
        QTimer::singleShot(0, this, [this, save] { emit pageSaveFailed(save, kSignInFirst); });
        co_return;
    }
    m_batchArtwork = artwork;
    publish({true, 0, 1, {}, std::nullopt, pixivId});
    renewToken();
    QPointer<CancelToken> token = m_token;
    bool noFolder = false;
    // What the viewer's notice says: the state's text without a state error's prefix.
    const auto failed = [&](DownloadState state, const QString &notice) {
        publish(std::move(state));
        emit pageSaveFailed(save, notice);
    };
    try {
        // The folder may be asked for only after the fetch; until then the original waits in the stored
        // folder when there is one, else among the temporary files.
        const QString staging = usableStoredFolder().value_or(QDir::tempPath());
        Staged staged = co_await download(page.downloadUrl, staging);
        if (!*alive)
            co_return;
        const QString name = filenames::singlePageName(artwork.pixivId, page.pageIndex, staged.extension);
        const std::optional<QString> folder = co_await chooseDirectory();
        if (!folder) {
            // "取消" while the dialog was up ends the save as cancelled, not as a missing folder.
            if (token && token->isCancelled())
                throw ApiException(ApiException::kCancelled);
            noFolder = true;
            throw StateError(kNoFolder);
        }
        const Committed committed =
            co_await commit(std::move(staged), *folder, name, *alive && skipExisting());
        if (*alive) {
            DownloadState done{false, 1, 1, {}, kSingleSaved + skippedNote(committed.alreadyThere ? 1 : 0), pixivId};
            done.skipped = committed.alreadyThere ? 1 : 0;
            publish(std::move(done));
            emit pageSaved(save, QFileInfo(committed.path).fileName());
        }
    } catch (const ApiException &error) {
        if (*alive) {
            if (error.statusCode() == 401)
                failed({false, 0, 1, {}, kSignInFirst, pixivId, true}, kSignInFirst);
            else
                failed({false, 0, 1, {page}, errorMessage(error), pixivId}, errorMessage(error));
        }
    } catch (const std::exception &error) {
        if (*alive)
            failed({false, 0, 1, {page}, errorMessage(error), pixivId}, noFolder ? kNoFolder : errorMessage(error));
    }
}

void DownloadController::saveAll(const QVariantMap &artwork)
{
    downloadAll(PixivArtwork::fromJson(QJsonObject::fromVariantMap(artwork)));
}

bool DownloadController::skipExisting() const
{
    return m_skipExistingOverride.value_or(m_settings.state().skipExisting);
}

bool DownloadController::savingMetadata() const
{
    return m_saveMetadataOverride.value_or(m_settings.state().saveMetadata);
}

QCoro::Task<QStringList> DownloadController::authorWorkIds(QString authorId)
{
    if (!m_repository)
        throw AppError(VeltoPidRepository::kNoAuthorWorks);
    VeltoPidRepository &repository = *m_repository;
    QStringList ids;
    QSet<QString> seen;
    qint64 offset = 0;
    // However many works a service claims, no more slices are asked for than the most works taken need.
    const int maxRequests = kMaxAuthorWorks / int(VeltoPidRepository::kAuthorWorksPage) + 2;
    for (int request = 0; request < maxRequests && ids.size() < kMaxAuthorWorks; ++request) {
        const PixivAuthorWorks slice =
            co_await repository.authorWorks(authorId, offset, VeltoPidRepository::kAuthorWorksPage);
        for (const PixivWorkSummary &work : slice.works) {
            if (ids.size() < kMaxAuthorWorks && !seen.contains(work.pixivId)) {
                seen.insert(work.pixivId);
                ids.append(work.pixivId);
            }
        }
        if (!slice.hasMore())
            break;
        offset = slice.nextOffset;
    }
    co_return ids;
}

void DownloadController::saveList(const QStringList &inputs, const QVariantMap &shownArtwork)
{
    QList<WorkJob> jobs;
    const QString shownId = shownArtwork.value(QStringLiteral("pixivId")).toString();
    for (const QString &input : inputs) {
        WorkJob job{input, std::nullopt, std::nullopt};
        // The work on screen was looked up from this entry already.
        if (jobs.isEmpty() && !shownId.isEmpty())
            job.artwork = PixivArtwork::fromJson(QJsonObject::fromVariantMap(shownArtwork));
        jobs.append(job);
    }
    downloadWorks(std::move(jobs));
}

void DownloadController::saveAuthor(const QString &authorId)
{
    downloadAuthor(authorId);
}

void DownloadController::retryFailed(const QVariantMap &shownArtwork)
{
    // A run over several works retries what failed of each, whichever work is shown now.
    if (m_state.works > 0) {
        if (!m_state.isDownloading && !m_failedJobs.isEmpty())
            downloadWorks(m_failedJobs);
        return;
    }
    // The failed pages belong to the work of the last run; retrying them under another work would save
    // that work's pages by these indexes.
    const QString shownId = shownArtwork.value(QStringLiteral("pixivId")).toString();
    if (m_state.isDownloading || m_state.failedPages.isEmpty() || shownId.isEmpty() || shownId != m_state.pixivId)
        return;
    downloadAll(m_batchArtwork, m_state.failedPages);
}

int DownloadController::savePage(const QVariantMap &artwork, const QVariantMap &page)
{
    const int save = ++m_lastSave;
    downloadSingle(PixivArtwork::fromJson(QJsonObject::fromVariantMap(artwork)),
                   PixivPage::fromJson(QJsonObject::fromVariantMap(page)), save);
    return save;
}
