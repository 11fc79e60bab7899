// Saves the originals of an artwork's pages into a local folder under safe names that never replace an
// existing file, and publishes progress and the outcome. Each original streams into a hidden temporary
// file beside its final name; a batch keeps a few transfers ahead of the page being synced and renamed.
#pragma once

#include "domain/models/pixiv_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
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
    // Pages of a batch being fetched at the same time.
    static constexpr int kTransfersInFlight = 3;
    // Pages written and waiting for the disk to confirm them (synced on worker threads, together).
    static constexpr int kCommitsInFlight = 8;

    DownloadController(ApiClient &api, SettingsController &settings, FolderChooser &folders,
                       QObject *parent = nullptr);
    ~DownloadController() override;

    // Tells whether someone is signed in: a save without a session ends at once with kSignInFirst.
    void setSignedIn(std::function<bool()> signedIn) { m_signedIn = std::move(signedIn); }

    const DownloadState &state() const { return m_state; }

    // Saves `only` when given, else every page of the artwork. A given `folder` is used for this batch
    // without asking; it becomes the default only when no usable default is stored.
    QCoro::Task<> downloadAll(PixivArtwork artwork, std::optional<QList<PixivPage>> only = std::nullopt,
                              std::optional<QString> folder = std::nullopt);
    // `save` comes back in pageSaved or pageSaveFailed, so that the view that asked knows its outcome.
    QCoro::Task<> downloadSingle(PixivArtwork artwork, PixivPage page, int save = 0);
    // Stops the running download: the request in flight fails, later pages are not started, and a
    // folder choice still waiting for the user ends.
    Q_INVOKABLE void cancel();

    // The interface's actions, given the records as the screens hold them (the service's JSON shape).
    Q_INVOKABLE void saveAll(const QVariantMap &artwork);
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

private:
    // An original received into a temporary file, not yet under its name.
    struct Staged {
        std::shared_ptr<QTemporaryFile> file;
        QString extension;
    };

    // Streams the original into a temporary file in `folder`. Throws on every failure; the temporary
    // file is gone by then.
    QCoro::Task<Staged> download(QString url, QString folder);
    // Syncs the file (off this thread), gives it its final mode and renames it to the first free name.
    static QCoro::Task<QString> commit(Staged staged, QString folder, QString fileName);
    std::optional<QString> usableStoredFolder() const;
    QCoro::Task<std::optional<QString>> chooseDirectory();
    // A fresh token for a new download; the previous one goes later.
    void renewToken();
    void publish(DownloadState state);

    bool signedIn() const { return !m_signedIn || m_signedIn(); }

    ApiClient &m_api;
    SettingsController &m_settings;
    FolderChooser &m_folders;
    std::function<bool()> m_signedIn;
    QPointer<CancelToken> m_token;
    // False from the start of the destructor on: a run still under way checks it after every wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    DownloadState m_state;
    // The work of the last batch, which its failed pages belong to.
    PixivArtwork m_batchArtwork;
    int m_lastSave = 0;
};
