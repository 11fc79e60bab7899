// Saves the originals of an artwork's pages into a local folder under safe names that never replace an
// existing file, and publishes progress and the outcome. Each original streams into a hidden temporary
// file beside its final name; a batch keeps a few transfers ahead of the page being synced and renamed.
#pragma once

#include "domain/models/pixiv_models.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class CancelToken;
class QTemporaryFile;
class FolderChooser;
class SettingsController;
class VeltoPidRepository;

class DownloadState {
    Q_GADGET
    Q_PROPERTY(bool isDownloading MEMBER isDownloading)
    Q_PROPERTY(int completed MEMBER completed)
    Q_PROPERTY(int total MEMBER total)
    Q_PROPERTY(QVariantList failedPages READ failedPageMaps)
    Q_PROPERTY(QString message READ messageText)
    Q_PROPERTY(bool hasMessage READ hasMessage)
    Q_PROPERTY(QString pixivId MEMBER pixivId)
    Q_PROPERTY(bool failed MEMBER failed)
    Q_PROPERTY(int work MEMBER work)
    Q_PROPERTY(int works MEMBER works)
    Q_PROPERTY(int skipped MEMBER skipped)
    Q_PROPERTY(QStringList failedWorks MEMBER failedWorks)
    Q_PROPERTY(int run MEMBER run)

public:
    bool isDownloading = false;
    int completed = 0;
    int total = 0;
    QList<PixivPage> failedPages;
    std::optional<QString> message;
    // The work the run saves: the banner and the retry belong to it.
    QString pixivId;
    // The run ended before its pages were tried (no folder dialog, nobody signed in): `message` says why.
    bool failed = false;
    // A run over several works: the one being saved (from 1) of how many. Both 0 for one work; then
    // `completed` and `total` count the pages of the work being saved.
    int work = 0;
    int works = 0;
    // Pages of the whole run found in the folder already (identical bytes, plain name), counted as saved.
    int skipped = 0;
    // The works of a run over several with a page that failed, or that could not be looked up.
    QStringList failedWorks = {};
    // Which run over several works this is (counted from 1), so that a view can tell one from the next.
    int run = 0;

    QVariantList failedPageMaps() const;
    QString messageText() const { return message.value_or(QString()); }
    bool hasMessage() const { return message.has_value(); }

    bool operator==(const DownloadState &) const = default;
};

class DownloadController : public QObject {
    Q_OBJECT
    Q_PROPERTY(DownloadState state READ state NOTIFY stateChanged)

public:
    static inline const QString kPickerTitle = QStringLiteral("选择原图保存目录");
    static inline const QString kAllSaved = QStringLiteral("全部原图已保存");
    static inline const QString kSingleSaved = QStringLiteral("原图已保存");
    static inline const QString kNoFolder = QStringLiteral("未选择保存目录");
    static inline const QString kSignInFirst = QStringLiteral("请先登录");
    static inline const QString kEmptyOriginal = QStringLiteral("原图为空，未保存");
    static inline const QString kNotAPicture = QStringLiteral("原图不是可识别的图片，未保存");
    static inline const QString kNoWorks = QStringLiteral("没有可保存的作品");
    // The most works one run takes from an author.
    static constexpr int kMaxAuthorWorks = 5000;
    // Pages of a batch being fetched at the same time.
    static constexpr int kTransfersInFlight = 3;
    // Pages written and waiting for the disk to confirm them (synced on worker threads, together).
    static constexpr int kCommitsInFlight = 8;

    DownloadController(ApiClient &api, SettingsController &settings, FolderChooser &folders,
                       QObject *parent = nullptr);
    ~DownloadController() override;

    // Tells whether someone is signed in: a save without a session ends at once with kSignInFirst.
    void setSignedIn(std::function<bool()> signedIn) { m_signedIn = std::move(signedIn); }
    // Where a run over several works looks them up (with the stored cache mode) and lists an author's.
    void setRepository(VeltoPidRepository *repository) { m_repository = repository; }

    const DownloadState &state() const { return m_state; }

    // Saves `only` when given, else every page of the artwork. A given `folder` is used for this batch
    // without asking; it becomes the default only when no usable default is stored.
    QCoro::Task<> downloadAll(PixivArtwork artwork, std::optional<QList<PixivPage>> only = std::nullopt,
                              std::optional<QString> folder = std::nullopt);
    // One work of a run over several: looked up when its turn comes, unless it is known already.
    struct WorkJob {
        QString input;
        std::optional<PixivArtwork> artwork;
        // Saved instead of all pages when given (a retry of the pages that failed).
        std::optional<QList<PixivPage>> only;
    };
    // Saves the works in turn into one folder, each as a batch of its own with its usual file names;
    // "取消" ends the whole run. The state counts the works and the pages of the one being saved.
    QCoro::Task<> downloadWorks(QList<WorkJob> jobs, std::optional<QString> folder = std::nullopt);
    // Lists every work of the author (newest first), then saves them as downloadWorks does.
    QCoro::Task<> downloadAuthor(QString authorId, std::optional<QString> folder = std::nullopt);
    // The PIDs of all the author's works, newest first, at most kMaxAuthorWorks. Throws as the service
    // answers (ApiException, VeltoPidRepository::kNoAuthorWorks for a service without author lists).
    QCoro::Task<QStringList> authorWorkIds(QString authorId);
    // Choices of one run that are not stored (the command line's flags); none: the settings decide.
    void overrideSaving(std::optional<bool> skipExisting, std::optional<bool> saveMetadata)
    {
        m_skipExistingOverride = skipExisting;
        m_saveMetadataOverride = saveMetadata;
    }

    // `save` comes back in pageSaved or pageSaveFailed, so that the view that asked knows its outcome.
    QCoro::Task<> downloadSingle(PixivArtwork artwork, PixivPage page, int save = 0);
    // Stops the running download: the request in flight fails, later pages are not started, and a
    // folder choice still waiting for the user ends.
    Q_INVOKABLE void cancel();

    // The interface's actions, given the records as the screens hold them (the service's JSON shape).
    Q_INVOKABLE void saveAll(const QVariantMap &artwork);
    // A pasted list: `shownArtwork` is the first work, already looked up (an empty map for none).
    Q_INVOKABLE void saveList(const QStringList &inputs, const QVariantMap &shownArtwork);
    Q_INVOKABLE void saveAuthor(const QString &authorId);
    // Saves the failed pages of the last run again, when `shownArtwork` is the work they belong to.
    Q_INVOKABLE void retryFailed(const QVariantMap &shownArtwork);
    // Returns the number that this save's pageSaved or pageSaveFailed carries.
    Q_INVOKABLE int savePage(const QVariantMap &artwork, const QVariantMap &page);

    // Writes `bytes` into `folder` under `fileName`, or under base_1.ext, base_2.ext, ... when taken.
    // Never replaces a file, also one created meanwhile by another program; a failed write leaves
    // nothing behind. The file gets the mode the user's umask gives new files. Returns the path written;
    // throws AppError.
    static QString writeUnique(const QString &folder, const QString &fileName, const QByteArray &bytes);

signals:
    void stateChanged();
    // The outcome of one single save, besides the state that a batch may overwrite: the name of the
    // file written, or the reason it failed ("未选择保存目录" when no folder was chosen).
    void pageSaved(int save, const QString &fileName);
    void pageSaveFailed(int save, const QString &message);
    // Each page of a batch as it ends, in page order: where it was written and its size, or why not.
    void batchPageSaved(qint64 pageIndex, const QString &path, qint64 bytes);
    void batchPageFailed(qint64 pageIndex, const QString &message);
    // Bytes of originals arrived, for a progress display.
    void received(qint64 bytes);
    // A run over several works starts the next one (from 1), looked up; or fails to look it up.
    void workStarted(int work, int works, const QString &pixivId, int pages);
    void workFailed(int work, int works, const QString &input, const QString &message);
    // The work's information file was written (or found identical in the folder).
    void metadataSaved(const QString &pixivId, const QString &path);
    // Works were looked up during a run: the service has extended the history.
    void worksLookedUp();

private:
    // An original received into a temporary file, not yet under its name.
    struct Staged {
        std::shared_ptr<QTemporaryFile> file;
        QString extension;
    };

    // Streams the original into a temporary file in `folder`. Throws on every failure; the temporary
    // file is gone by then.
    QCoro::Task<Staged> download(QString url, QString folder);
    // Where a page or an information file ended: its path, and whether identical bytes were there already.
    struct Committed {
        QString path;
        bool alreadyThere = false;
    };
    // What one work's batch came to.
    struct BatchOutcome {
        QList<PixivPage> failures;
        int skipped = 0;
        bool signedOut = false;
        // Each page that reached the folder: its index, file name and size.
        QJsonArray files;
    };
    // Syncs the file (off this thread), gives it its final mode and renames it to the first free name.
    // With `skipExisting`, a file of identical bytes under `fileName` is kept instead and nothing is written.
    static QCoro::Task<Committed> commit(Staged staged, QString folder, QString fileName, bool skipExisting);
    // The pages of one work into `folder`, publishing `shown` with the progress; the token is the run's.
    QCoro::Task<BatchOutcome> saveBatch(PixivArtwork artwork, QList<PixivPage> pages, QString folder,
                                        DownloadState shown);
    // "<pid>.json" beside the pictures: the work's information and the files its pages went to.
    QCoro::Task<> saveMetadata(PixivArtwork artwork, QString folder, QJsonArray files);
    // The folder of a run: the one given, else the stored or chosen one. Publishes why when there is none
    // because no dialog could be shown; nothing when the user cancelled.
    QCoro::Task<std::optional<QString>> runFolder(std::optional<QString> given, QString pixivId, int total,
                                                   int works, bool &storeFolder);
    std::optional<QString> usableStoredFolder() const;
    QCoro::Task<std::optional<QString>> chooseDirectory();
    // A fresh token for a new download; the previous one goes later.
    void renewToken();
    void publish(DownloadState state);

    bool signedIn() const { return !m_signedIn || m_signedIn(); }

    ApiClient &m_api;
    SettingsController &m_settings;
    FolderChooser &m_folders;
    VeltoPidRepository *m_repository = nullptr;
    std::optional<bool> m_skipExistingOverride;
    std::optional<bool> m_saveMetadataOverride;
    bool skipExisting() const;
    bool savingMetadata() const;
    std::function<bool()> m_signedIn;
    QPointer<CancelToken> m_token;
    // False from the start of the destructor on: a run still under way checks it after every wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    DownloadState m_state;
    // The work of the last batch, which its failed pages belong to.
    PixivArtwork m_batchArtwork;
    // The works of the last run over several that did not save whole, for a retry.
    QList<WorkJob> m_failedJobs;
    int m_lastRun = 0;
    int m_lastSave = 0;
};
