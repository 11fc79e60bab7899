// Saving originals: names, clashes, progress, cancellation, the folder choice and failed writes.
#include "core/network/api_exception.h"
#include "core/platform/platform_services.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/downloads/folder_dialog.h"
#include "features/settings/settings_controller.h"
#include "data/velto_pid_repository.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

PixivPage page(int index)
{
    return {index, 100, 100, QString("/preview/%1").arg(index), QString("/original/%1").arg(index)};
}

PixivArtwork artwork(const QString &pixivId, int pageCount)
{
    PixivArtwork work;
    work.pixivId = pixivId;
    for (int i = 0; i < pageCount; ++i)
        work.pages << page(i);
    return work;
}

// `body` made to start as a PNG file does: originals are checked for a picture's leading bytes.
QByteArray picture(const QByteArray &body)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + body;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestDownloadController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void batchSavesEveryPageWithProgress();
    void clashesGetNumberedNames();
    void cancellingDuringARequestEndsTheBatch();
    void deletedStoredFolderAsksAgain();
    void emptySelectionAndCancelledChoice();
    void failedTransfersAndWritesLeaveNothing();
    void aTransferTheNetworkBrokeIsTriedOnceMore();
    void onlyPicturesAreSaved_data();
    void onlyPicturesAreSaved();
    void originalsStreamIntoTheFolder();
    void aFewPagesAreFetchedAhead();
    void pagesAreToldInOrderWhileTheirSyncsOverlap();
    void savedFilesFollowTheUmask();
    void singleSave();
    void singleSaveWithoutFolder();
    void windowFolderDialogAnswers_data();
    void windowFolderDialogAnswers();
    void noFolderDialogEndsTheSaveWithAMessage();
    void cancelEndsAWaitingFolderChoice();
    void retryBelongsToTheWorkThatFailed();
    void aSaveWithoutASessionSaysSo();
    void closingMidBatchEndsTransfersAndKeepsWhatLanded();
    void severalWorksAreSavedInTurn();
    void cancellingAListStopsTheWholeRun();
    void identicalPicturesAreSkippedWhenAsked();
    void theInformationFileDescribesTheWork();
    void anAuthorsWorksAreListedSliceBySlice();

private:
    // The fake service resolves these works (PID → page count); page i of work P is /original/P/i, a
    // PNG whose bytes name both. Pages in `failing` ("P/i") answer 500.
    void resolvable(const QMap<QString, int> &works, const QStringList &failing = {});
    DownloadController &downloads() { return m_app->context().downloadProvider(); }
    void serve(int index, const QByteArray &body, const QByteArray &contentType);

    std::unique_ptr<AppFixture> m_app;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestDownloadController::initTestCase()
{
#ifdef Q_OS_UNIX
    // The common umask, whatever the test runner has.
    ::umask(022);
#endif
}

void TestDownloadController::init()
{
    QSettings().clear();
    m_app = std::make_unique<AppFixture>();
    m_folder = std::make_unique<QTemporaryDir>();
    m_app->folders.setFolder(m_folder->path());
    m_app->secure.values().insert("access_token", "tok");
    m_app->newContext();
}

void TestDownloadController::cleanup()
{
    m_app.reset();
    m_folder.reset();
}

void TestDownloadController::serve(int index, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse response = FakeResponse::bytes(200, picture(body), contentType);
    if (contentType.isEmpty())
        response.headers.clear();
    m_app->service.on("GET", QString("/original/%1").arg(index), response);
}

void TestDownloadController::resolvable(const QMap<QString, int> &works, const QStringList &failing)
{
    m_app->service.onRequest("POST", "/api/pixiv/resolve", [works](const RecordedRequest &request) {
        const QString input = request.jsonBody().value("input").toString();
        if (!works.contains(input))
            return FakeResponse::json(404, AppFixture::failure("作品不存在或已被删除"));
        PixivArtwork work;
        work.pixivId = input;
        work.title = "作品 " + input;
        for (int i = 0; i < works.value(input); ++i)
            work.pages << PixivPage{i, 100, 100, QString("/preview/%1/%2").arg(input).arg(i),
                                    QString("/original/%1/%2").arg(input).arg(i)};
        return FakeResponse::json(200, AppFixture::ok(work.toJson()));
    });
    for (auto it = works.begin(); it != works.end(); ++it) {
        for (int i = 0; i < it.value(); ++i) {
            const QString path = QString("/original/%1/%2").arg(it.key()).arg(i);
            m_app->service.on("GET", path,
                              failing.contains(QString("%1/%2").arg(it.key()).arg(i))
                                  ? FakeResponse::json(500, AppFixture::failure("boom"))
                                  : FakeResponse::bytes(200, picture(path.toUtf8()), "image/png"));
        }
    }
}

void TestDownloadController::batchSavesEveryPageWithProgress()
{
    serve(0, "png-bytes", "image/png; name=a");
    serve(1, "webp-bytes", "IMAGE/WEBP");
    serve(2, "jpeg-bytes", "");
    QList<DownloadState> states;
    connect(&downloads(), &DownloadController::stateChanged, this, [&] { states << downloads().state(); });

    testing::wait(downloads().downloadAll(artwork("123456", 3)));

    QCOMPARE(filesIn(m_folder->path()), QStringList({"123456_p0.png", "123456_p1.webp", "123456_p2.jpg"}));
    QFile saved(m_folder->filePath("123456_p1.webp"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), picture("webp-bytes"));
    QCOMPARE(m_app->service.requestsTo("/original/0").constFirst().header("Authorization"),
             QByteArray("Bearer tok"));
    QCOMPARE(m_app->service.requestsTo("/original/0").constFirst().header("Accept"), QByteArray("image/*"));

    QCOMPARE(states.size(), 5);
    QCOMPARE(states[0], (DownloadState{true, 0, 3, {}, std::nullopt, "123456"}));
    QCOMPARE(states[2], (DownloadState{true, 2, 3, {}, std::nullopt, "123456"}));
    QCOMPARE(states[4], (DownloadState{false, 3, 3, {}, DownloadController::kAllSaved, "123456"}));
    // The chosen folder becomes the default.
    QCOMPARE(m_app->context().settingsProvider().state().downloadDirectory, m_folder->path());
}

void TestDownloadController::clashesGetNumberedNames()
{
    serve(0, "one", "image/png");
    QFile existing(m_folder->filePath("7_p0_1.png"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    testing::wait(downloads().downloadAll(artwork("7", 1)));
    testing::wait(downloads().downloadAll(artwork("7", 1)));
    QCOMPARE(filesIn(m_folder->path()), QStringList({"7_p0.png", "7_p0_1.png", "7_p0_2.png"}));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("keep me"));
}

void TestDownloadController::cancellingDuringARequestEndsTheBatch()
{
    m_app->service.on("GET", "/original/0", FakeResponse::bytes(200, picture("x"), "image/png").held());
    serve(1, "y", "image/png");
    auto running = downloads().downloadAll(artwork("9", 2));
    QTRY_COMPARE(m_app->service.heldCount(), 1);
    downloads().cancel();
    testing::wait(std::move(running));

    const DownloadState &state = downloads().state();
    QCOMPARE(state.isDownloading, false);
    QCOMPARE(state.completed, 1);
    QCOMPARE(state.total, 2);
    QCOMPARE(state.failedPages, QList<PixivPage>{page(0)});
    QCOMPARE(state.message, QString("完成，1 张保存失败"));
    // Page 1 may have been fetched ahead; it is neither saved nor listed.
    QCOMPARE(filesIn(m_folder->path()), QStringList());
}

void TestDownloadController::deletedStoredFolderAsksAgain()
{
    QTemporaryDir gone;
    const QString stored = gone.path();
    gone.remove();
    SettingsController &settings = m_app->context().settingsProvider();
    testing::wait(settings.setDownloadDirectory(stored));
    serve(0, "x", "image/png");

    testing::wait(downloads().downloadAll(artwork("5", 1)));
    QCOMPARE(m_app->folders.timesAsked(), 1);
    QCOMPARE(settings.state().downloadDirectory, m_folder->path());
    QCOMPARE(filesIn(m_folder->path()), QStringList{"5_p0.png"});

    // From now on the stored folder is used without asking.
    testing::wait(downloads().downloadAll(artwork("5", 1)));
    QCOMPARE(m_app->folders.timesAsked(), 1);
}

void TestDownloadController::emptySelectionAndCancelledChoice()
{
    // Cancelling the folder choice does nothing at all.
    m_app->folders.setFolder(std::nullopt);
    QSignalSpy published(&downloads(), &DownloadController::stateChanged);
    testing::wait(downloads().downloadAll(artwork("1", 2)));
    QCOMPARE(published.size(), 0);

    // An empty selection still asks for the folder, then ends at once with nothing to do.
    m_app->folders.setFolder(m_folder->path());
    testing::wait(downloads().downloadAll(artwork("1", 2), QList<PixivPage>{}));
    QCOMPARE(m_app->folders.timesAsked(), 2);
    QCOMPARE(downloads().state(), (DownloadState{false, 0, 0, {}, DownloadController::kAllSaved, "1"}));
    QCOMPARE(m_app->service.count("GET", "/original/0"), 0);
}

void TestDownloadController::failedTransfersAndWritesLeaveNothing()
{
    FakeResponse cut = FakeResponse::bytes(200, QByteArray(4096, 'z'), "image/png");
    cut.stallAfterBytes = 1000;
    cut.dropAfterStall = true;
    m_app->service.on("GET", "/original/0", cut);
    m_app->service.on("GET", "/original/1", FakeResponse::json(404, AppFixture::failure("原图不存在")));
    m_app->service.on("GET", "/original/2",
                      FakeResponse::bytes(200, "x", "image/png").withHeader("Content-Type", "image/jpeg"));
    serve(3, "fine", "image/png");
    // A body that cannot be inflated.
    m_app->service.on("GET", "/original/4",
                      FakeResponse::bytes(200, QByteArray(3000, 'q'), "image/png").withHeader("Content-Encoding", "gzip"));

    testing::wait(downloads().downloadAll(artwork("3", 5)));
    QCOMPARE(downloads().state().failedPages, (QList<PixivPage>{page(0), page(1), page(2), page(4)}));
    QCOMPARE(downloads().state().message, QString("完成，4 张保存失败"));
    QCOMPARE(filesIn(m_folder->path()), QStringList{"3_p3.png"});

    // A folder that cannot take the file: an error, and no temporary file anywhere.
    const QString missing = m_folder->filePath("missing");
    QVERIFY_THROWS_EXCEPTION(AppError, DownloadController::writeUnique(missing, "a.png", "bytes"));
    QCOMPARE(filesIn(m_folder->path()), QStringList{"3_p3.png"});
}

void TestDownloadController::aTransferTheNetworkBrokeIsTriedOnceMore()
{
    // Page 0: cut mid-answer once (a service instance killed behind a proxy), whole the second time.
    // Page 1: the proxy found no service once. Page 2: a plain 404, not tried again.
    FakeResponse cut = FakeResponse::bytes(200, picture(QByteArray(4096, 'z')), "image/png");
    cut.stallAfterBytes = 1000;
    cut.dropAfterStall = true;
    m_app->service.enqueue("GET", "/original/0", cut);
    serve(0, "whole at last", "image/png");
    m_app->service.enqueue("GET", "/original/1", FakeResponse::bytes(502, "<html>bad gateway</html>", "text/html"));
    serve(1, "after the gateway", "image/png");
    m_app->service.on("GET", "/original/2", FakeResponse::json(404, AppFixture::failure("原图不存在")));

    qint64 received = 0;
    connect(&downloads(), &DownloadController::received, this, [&received](qint64 bytes) { received += bytes; });
    QStringList failures;
    connect(&downloads(), &DownloadController::batchPageFailed, this,
            [&failures](qint64 index, const QString &message) { failures << QString("%1: %2").arg(index).arg(message); });
    testing::wait(downloads().downloadAll(artwork("8", 3)));
    QVERIFY2(downloads().state().failedPages == QList<PixivPage>{page(2)}, qPrintable(failures.join("; ")));
    QCOMPARE(filesIn(m_folder->path()), (QStringList{"8_p0.png", "8_p1.png"}));
    QFile first(m_folder->filePath("8_p0.png"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), picture("whole at last"));
    QCOMPARE(m_app->service.count("GET", "/original/0"), 2);
    QCOMPARE(m_app->service.count("GET", "/original/2"), 1);
    // What the transfer tried again had brought is taken back from the count of bytes received.
    QCOMPARE(received, picture("whole at last").size() + picture("after the gateway").size());

    // Cut every time: the page fails after its second try.
    m_app->service.clearScripts();
    m_app->service.on("GET", "/original/0", cut);
    testing::wait(downloads().downloadAll(artwork("9", 1)));
    QCOMPARE(downloads().state().failedPages, QList<PixivPage>{page(0)});
    QCOMPARE(m_app->service.count("GET", "/original/0"), 4);
}

void TestDownloadController::onlyPicturesAreSaved_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << DownloadController::kEmptyOriginal;
    QTest::newRow("an error page served as a picture")
        << QByteArray("<!DOCTYPE html><html><body>502 Bad Gateway</body></html>") << DownloadController::kNotAPicture;
    QTest::newRow("gzip bytes") << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) << DownloadController::kNotAPicture;
    QTest::newRow("a PNG cut before its signature ends") << QByteArray("\x89PNG", 4) << DownloadController::kNotAPicture;
    QTest::newRow("RIFF that is not WebP") << QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16) << DownloadController::kNotAPicture;
    QTest::newRow("PNG") << picture("x") << QString();
    QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0jfif", 8) << QString();
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00") << QString();
    QTest::newRow("WebP") << QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) << QString();
}

void TestDownloadController::onlyPicturesAreSaved()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // A 200 answer whose body is no picture fails its page and leaves nothing in the folder, in a batch
    // and in a single save alike.
    m_app->service.on("GET", "/original/0", FakeResponse::bytes(200, body, "image/png"));
    testing::wait(downloads().downloadAll(artwork("9", 1)));
    testing::wait(downloads().downloadSingle(artwork("9", 1), page(0)));
    if (message.isEmpty()) {
        QCOMPARE(filesIn(m_folder->path()), QStringList({"9_p0.png", "9_p0_1.png"}));
        QCOMPARE(downloads().state().message, std::optional<QString>(DownloadController::kSingleSaved));
    } else {
        QCOMPARE(filesIn(m_folder->path()), QStringList());
        QCOMPARE(downloads().state().failedPages, QList<PixivPage>{page(0)});
        QCOMPARE(downloads().state().message, std::optional<QString>(message));
    }
}

void TestDownloadController::originalsStreamIntoTheFolder()
{
#ifdef Q_OS_LINUX
    // While the answer pauses half-way, what arrived is already in a file of the target folder. The
    // temporary file may have no name yet (O_TMPFILE), so it is found among the open descriptors.
    // A pattern that repeats at no block size, so a block lost, repeated or out of order shows.
    QByteArray body(400000, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i % 251);
    body = picture(body);
    FakeResponse slow = FakeResponse::bytes(200, body, "image/png");
    slow.stallAfterBytes = 200000;
    slow.stallMs = 800;
    m_app->service.on("GET", "/original/0", slow);
    auto running = downloads().downloadAll(artwork("8", 1));
    const auto partialSize = [&] {
        qint64 size = -1;
        for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::System | QDir::Files)) {
            const QString path = "/proc/self/fd/" + fd;
            struct stat info {};
            if (QFile::symLinkTarget(path).startsWith(m_folder->path()) && ::stat(qPrintable(path), &info) == 0)
                size = std::max<qint64>(size, info.st_size);
        }
        return size;
    };
    QTRY_VERIFY_WITH_TIMEOUT(partialSize() >= 100000, 700);
    testing::wait(std::move(running));
    QCOMPARE(filesIn(m_folder->path()), QStringList{"8_p0.png"});
    QFile saved(m_folder->filePath("8_p0.png"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == body);
#else
    QSKIP("finds the open file through /proc");
#endif
}

void TestDownloadController::aFewPagesAreFetchedAhead()
{
    const int pages = DownloadController::kTransfersInFlight + 2;
    for (int i = 0; i < pages; ++i)
        m_app->service.on("GET", QString("/original/%1").arg(i),
                          FakeResponse::bytes(200, picture(QByteArray::number(i)), "image/png").held());
    QList<DownloadState> states;
    connect(&downloads(), &DownloadController::stateChanged, this, [&] { states << downloads().state(); });
    auto running = downloads().downloadAll(artwork("4", pages));
    QTRY_COMPARE(m_app->service.heldCount(), DownloadController::kTransfersInFlight);
    QTest::qWait(100);
    QCOMPARE(m_app->service.heldCount(), DownloadController::kTransfersInFlight);
    while (!running.isReady()) {
        QVERIFY(m_app->service.heldCount() <= DownloadController::kTransfersInFlight);
        m_app->service.releaseHeld();
        QTest::qWait(20);
    }
    QStringList expected;
    for (int i = 0; i < pages; ++i)
        expected << QString("4_p%1.png").arg(i);
    QCOMPARE(filesIn(m_folder->path()), expected);
    QFile last(m_folder->filePath(expected.constLast()));
    QVERIFY(last.open(QIODevice::ReadOnly));
    QCOMPARE(last.readAll(), picture(QByteArray::number(pages - 1)));
    // One state per page, counted in order.
    QCOMPARE(states.size(), pages + 2);
    for (int i = 0; i <= pages; ++i)
        QCOMPARE(states[i].completed, i);
}

// Written pages are synced together, but each is told, counted and listed in page order, a failed
// one in its place among them.
void TestDownloadController::pagesAreToldInOrderWhileTheirSyncsOverlap()
{
    const int pages = DownloadController::kCommitsInFlight * 2 + 3;
    const QList<int> failing = {2, DownloadController::kCommitsInFlight + 1};
    for (int i = 0; i < pages; ++i) {
        if (failing.contains(i))
            m_app->service.on("GET", QString("/original/%1").arg(i),
                              FakeResponse::json(404, AppFixture::failure("原图不存在")));
        else
            serve(i, QByteArray::number(i), "image/png");
    }
    QStringList told;
    connect(&downloads(), &DownloadController::batchPageSaved, this,
            [&](qint64 index, const QString &path, qint64) {
                told << QString("saved %1 %2").arg(index).arg(QFileInfo(path).fileName());
            });
    connect(&downloads(), &DownloadController::batchPageFailed, this,
            [&](qint64 index, const QString &) { told << QString("failed %1").arg(index); });
    QList<int> counted;
    connect(&downloads(), &DownloadController::stateChanged, this, [&] { counted << downloads().state().completed; });

    testing::wait(downloads().downloadAll(artwork("5", pages)));

    QStringList expected;
    for (int i = 0; i < pages; ++i)
        expected << (failing.contains(i) ? QString("failed %1").arg(i) : QString("saved %1 5_p%1.png").arg(i));
    QCOMPARE(told, expected);
    QCOMPARE(downloads().state().failedPages, (QList<PixivPage>{page(failing[0]), page(failing[1])}));
    QCOMPARE(counted.size(), pages + 2);
    for (int i = 0; i <= pages; ++i)
        QCOMPARE(counted[i], i);
}

void TestDownloadController::savedFilesFollowTheUmask()
{
#ifdef Q_OS_UNIX
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                        QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    serve(0, "x", "image/png");
    testing::wait(downloads().downloadAll(artwork("6", 1)));
    QCOMPARE(QFile::permissions(m_folder->filePath("6_p0.png")), readable);
    testing::wait(downloads().downloadSingle(artwork("6", 1), page(0)));
    QCOMPARE(QFile::permissions(m_folder->filePath("6_p0_1.png")), readable);
    DownloadController::writeUnique(m_folder->path(), "w.png", "bytes");
    QCOMPARE(QFile::permissions(m_folder->filePath("w.png")), readable);
#else
    QSKIP("file modes are a Unix matter");
#endif
}

void TestDownloadController::singleSave()
{
    serve(0, "single", "image/jpeg");
    QSignalSpy saved(&downloads(), &DownloadController::pageSaved);
    QSignalSpy failed(&downloads(), &DownloadController::pageSaveFailed);
    testing::wait(downloads().downloadSingle(artwork("ab.", 1), page(0), 7));
    QCOMPARE(downloads().state(), (DownloadState{false, 1, 1, {}, DownloadController::kSingleSaved, "ab."}));
    // The view that asked learns the name the file got.
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0], (QVariantList{7, QStringLiteral("ab._p0.jpg")}));
    QCOMPARE(failed.size(), 0);
    testing::wait(downloads().downloadAll(artwork("ab.", 1)));
    // The two naming rules differ for a PID ending in a dot.
    QCOMPARE(filesIn(m_folder->path()), QStringList({"ab._p0.jpg", "ab_p0.jpg"}));
}

void TestDownloadController::singleSaveWithoutFolder()
{
    m_app->folders.setFolder(std::nullopt);
    serve(0, "single", "image/png");
    QSignalSpy saved(&downloads(), &DownloadController::pageSaved);
    QSignalSpy failed(&downloads(), &DownloadController::pageSaveFailed);
    testing::wait(downloads().downloadSingle(artwork("1", 1), page(0), 3));
    // The picture is fetched before the folder is asked for.
    QCOMPARE(m_app->service.count("GET", "/original/0"), 1);
    const DownloadState &state = downloads().state();
    QCOMPARE(state.isDownloading, false);
    QCOMPARE(state.completed, 0);
    QCOMPARE(state.failedPages, QList<PixivPage>{page(0)});
    QVERIFY(state.message->endsWith(DownloadController::kNoFolder));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0], (QVariantList{3, DownloadController::kNoFolder}));
}

void TestDownloadController::windowFolderDialogAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a folder") << "accept" << "folder";
    QTest::newRow("a path, made clean") << "acceptPath" << "folder";
    QTest::newRow("cancelled") << "reject" << "none";
    QTest::newRow("no dialog could be shown") << "unavailable" << "failed";
    QTest::newRow("abandoned by cancelling the save") << "abandon" << "none";
}

void TestDownloadController::windowFolderDialogAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    // The window's chooser asks its dialog with the picker's title and waits for the answer, which the
    // interface may give at once, from inside the request (no dialog could be loaded).
    DialogFolderChooser chooser(nullptr);
    QSignalSpy asked(&chooser, &DialogFolderChooser::folderRequested);
    QSignalSpy dismissed(&chooser, &DialogFolderChooser::dismissRequested);
    connect(&chooser, &DialogFolderChooser::folderRequested, this, [&] {
        if (answer == "accept")
            chooser.accept(QUrl::fromLocalFile(m_folder->path()));
        else if (answer == "acceptPath")
            chooser.acceptPath(m_folder->path() + "/./");
        else if (answer == "reject")
            chooser.reject();
        else if (answer == "unavailable")
            chooser.unavailable();
    });
    auto picked = chooser.chooseFolder(DownloadController::kPickerTitle);
    QVERIFY(chooser.waiting());
    if (answer == "abandon") {
        QTRY_COMPARE(asked.size(), 1);
        chooser.abandon();
        QCOMPARE(dismissed.size(), 1);
    }
    std::optional<QString> result;
    QString failure;
    try {
        result = testing::wait(std::move(picked));
    } catch (const AppError &error) {
        failure = errorMessage(error);
    }
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0][0].toString(), DownloadController::kPickerTitle);
    QVERIFY(!chooser.waiting());
    if (expected == "folder")
        QCOMPARE(result, std::optional<QString>(QDir::cleanPath(m_folder->path())));
    else if (expected == "none")
        QCOMPARE(result, std::nullopt);
    else
        QCOMPARE(failure, FolderChooser::kUnavailable);
}

// A folder chooser that cannot show anything, or one that never answers.
class BrokenFolderChooser : public FolderChooser {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override
    {
        throw AppError(kUnavailable);
        co_return std::nullopt;
    }
};

void TestDownloadController::noFolderDialogEndsTheSaveWithAMessage()
{
    // Nothing stays "正在保存": the batch and the single save both end with the reason.
    BrokenFolderChooser broken;
    AppContextOptions options;
    options.folderChooser = &broken;
    options.secureStore = &m_app->secure;
    options.urlOpener = &m_app->opener;
    AppContext context(*m_app->config, options);
    serve(0, "single", "image/png");
    DownloadController &controller = context.downloadProvider();

    testing::wait(controller.downloadAll(artwork("7", 2)));
    QCOMPARE(controller.state(), (DownloadState{false, 0, 2, {}, FolderChooser::kUnavailable, "7", true}));
    QCOMPARE(m_app->service.count("GET", "/original/0"), 0);

    testing::wait(controller.downloadSingle(artwork("7", 1), page(0)));
    QCOMPARE(controller.state().isDownloading, false);
    QCOMPARE(controller.state().message, std::optional<QString>(FolderChooser::kUnavailable));
    QVERIFY(filesIn(m_folder->path()).isEmpty());
}

void TestDownloadController::cancelEndsAWaitingFolderChoice()
{
    // The window's chooser with nobody answering, as with a dialog that never shows: "取消" ends the save.
    DialogFolderChooser chooser(nullptr);
    AppContextOptions options;
    options.folderChooser = &chooser;
    options.secureStore = &m_app->secure;
    options.urlOpener = &m_app->opener;
    AppContext context(*m_app->config, options);
    m_app->folders.setFolder(std::nullopt);
    serve(0, "single", "image/png");
    DownloadController &controller = context.downloadProvider();

    auto single = controller.downloadSingle(artwork("8", 1), page(0));
    QTRY_VERIFY(chooser.waiting());
    QVERIFY(controller.state().isDownloading);
    controller.cancel();
    testing::wait(std::move(single));
    QCOMPARE(controller.state().isDownloading, false);
    QCOMPARE(controller.state().message, std::optional<QString>(ApiException::kCancelled));

    auto batch = controller.downloadAll(artwork("8", 2));
    QTRY_VERIFY(chooser.waiting());
    controller.cancel();
    testing::wait(std::move(batch));
    QVERIFY(!chooser.waiting());
    QVERIFY(!controller.state().isDownloading);
    QCOMPARE(m_app->service.count("GET", "/original/1"), 0);
}

void TestDownloadController::retryBelongsToTheWorkThatFailed()
{
    serve(0, "a0", "image/png");
    m_app->service.on("GET", "/original/1", FakeResponse::json(500, AppFixture::failure("boom")));
    testing::wait(downloads().downloadAll(artwork("111", 2)));
    QCOMPARE(downloads().state().failedPages, QList<PixivPage>{page(1)});
    QCOMPARE(downloads().state().pixivId, QString("111"));

    // Another work on screen: its pages are not saved under the failed work's indexes.
    serve(1, "a1", "image/png");
    downloads().retryFailed(artwork("222", 2).toJson().toVariantMap());
    QCOMPARE(downloads().state().isDownloading, false);
    QCOMPARE(m_app->service.count("GET", "/original/1"), 1);

    // The failed work again: its failed page is saved under its own ID.
    downloads().retryFailed(artwork("111", 2).toJson().toVariantMap());
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    QCOMPARE(downloads().state(), (DownloadState{false, 1, 1, {}, DownloadController::kAllSaved, "111"}));
    QCOMPARE(filesIn(m_folder->path()), QStringList({"111_p0.png", "111_p1.png"}));
}

void TestDownloadController::aSaveWithoutASessionSaysSo()
{
    // The service refuses the pages and the session cannot be renewed: the run stops at the first
    // refusal and counts nothing as failed.
    m_app->service.on("GET", "/original/0", FakeResponse::json(401, AppFixture::failure("请先登录")));
    m_app->service.on("POST", "/api/auth/refresh", FakeResponse::json(401, AppFixture::failure("请先登录")));
    serve(1, "p1", "image/png");
    testing::wait(downloads().downloadAll(artwork("5", 6)));
    const DownloadState &state = downloads().state();
    QCOMPARE(state.isDownloading, false);
    QCOMPARE(state.failed, true);
    QCOMPARE(state.message, std::optional<QString>(DownloadController::kSignInFirst));
    QVERIFY(state.failedPages.isEmpty());
    // Only what was already on its way was asked for.
    QVERIFY(m_app->service.count("GET", "/original/5") == 0);

    // Signed out in the window: nothing is asked at all.
    AuthController &auth = m_app->context().authControllerProvider();
    testing::wait(auth.restored());
    QVERIFY(!auth.state().signedIn());
    const int before = m_app->service.requests().size();
    testing::wait(downloads().downloadAll(artwork("6", 3)));
    QCOMPARE(downloads().state(), (DownloadState{false, 0, 3, {}, DownloadController::kSignInFirst, "6", true}));
    testing::wait(downloads().downloadSingle(artwork("6", 3), page(0)));
    QCOMPARE(downloads().state(), (DownloadState{false, 0, 1, {}, DownloadController::kSignInFirst, "6", true}));
    QCOMPARE(m_app->service.requests().size(), before);
}

void TestDownloadController::severalWorksAreSavedInTurn()
{
    resolvable({{"1", 2}, {"2", 3}, {"3", 1}}, {"2/1"});
    QList<DownloadState> states;
    QStringList lookupFailures;
    connect(&downloads(), &DownloadController::stateChanged, this, [&] { states << downloads().state(); });
    connect(&downloads(), &DownloadController::workFailed, this,
            [&](int work, int works, const QString &input, const QString &message) {
                lookupFailures << QString("%1/%2 %3 %4").arg(work).arg(works).arg(input, message);
            });
    // The first work is on screen already: it is not looked up again.
    downloads().saveList({"1", "404", "2", "3"}, artwork("1", 0).toJson().toVariantMap());
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());

    QCOMPARE(m_app->service.requestsTo("/api/pixiv/resolve").size(), 3);
    QCOMPARE(filesIn(m_folder->path()), QStringList({"2_p0.png", "2_p2.png", "3_p0.png"}));
    QCOMPARE(lookupFailures, QStringList{"2/4 404 作品不存在或已被删除"});
    // While the third work was saved, the banner counted it among four and its own pages.
    const auto third = std::find_if(states.cbegin(), states.cend(), [](const DownloadState &state) {
        return state.isDownloading && state.work == 3 && state.completed == 2;
    });
    QVERIFY(third != states.cend());
    QCOMPARE(third->works, 4);
    QCOMPARE(third->total, 3);
    QCOMPARE(third->pixivId, QString("2"));
    const DownloadState &end = downloads().state();
    QCOMPARE(end.failedWorks, QStringList({"404", "2"}));
    QCOMPARE(end.messageText(), QString("完成，有作品未能全部保存：404、2"));
    QCOMPARE(end.failed, false);

    // The retry asks again for what failed of each work, whichever work is on screen.
    m_app->service.on("GET", "/original/2/1", FakeResponse::bytes(200, picture("again"), "image/png"));
    downloads().retryFailed(artwork("3", 1).toJson().toVariantMap());
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    QCOMPARE(filesIn(m_folder->path()), QStringList({"2_p0.png", "2_p1.png", "2_p2.png", "3_p0.png"}));
    QCOMPARE(downloads().state().failedWorks, QStringList{"404"});
    QCOMPARE(m_app->service.count("GET", "/original/2/0"), 1);
}

void TestDownloadController::cancellingAListStopsTheWholeRun()
{
    resolvable({{"1", 2}, {"2", 1}, {"3", 1}});
    m_app->service.on("GET", "/original/1/1", FakeResponse::bytes(200, picture("held"), "image/png").held());
    downloads().saveList({"1", "2", "3"}, {});
    QTRY_COMPARE(m_app->service.heldCount(), 1);
    // Page 0 is in the folder while page 1 is kept back.
    QTRY_COMPARE(downloads().state().completed, 1);
    QCOMPARE(downloads().state().work, 1);
    downloads().cancel();
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    // Only the next work was looked up (ahead of its turn); neither later work was saved.
    QCOMPARE(m_app->service.requestsTo("/api/pixiv/resolve").size(), 2);
    QCOMPARE(filesIn(m_folder->path()), QStringList{"1_p0.png"});
    QCOMPARE(downloads().state().failedWorks, QStringList{"1"});
}

void TestDownloadController::identicalPicturesAreSkippedWhenAsked()
{
    resolvable({{"7", 3}});
    const auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile file(m_folder->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Page 0 is there already; page 1's name holds other bytes of the same size; page 2 is new.
    put("7_p0.png", picture("/original/7/0"));
    put("7_p1.png", picture("/original/7/X"));
    m_app->context().settingsProvider().setSkipExisting(true);
    downloads().saveList({"7"}, {});
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    QCOMPARE(filesIn(m_folder->path()), QStringList({"7_p0.png", "7_p1.png", "7_p1_1.png", "7_p2.png"}));
    QCOMPARE(downloads().state().skipped, 1);
    QVERIFY2(downloads().state().messageText().contains("1 张已存在"), qPrintable(downloads().state().messageText()));

    // A second run writes nothing at all; without the setting, every page gets a copy of its own.
    downloads().saveList({"7"}, {});
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    QCOMPARE(downloads().state().skipped, 2);
    QCOMPARE(filesIn(m_folder->path()).size(), 5); // 7_p1_2.png: page 1's plain name still holds other bytes
    m_app->context().settingsProvider().setSkipExisting(false);
    testing::wait(downloads().downloadAll(artwork("8", 0)));
    downloads().saveList({"7"}, {});
    QTRY_VERIFY(!downloads().state().isDownloading && downloads().state().hasMessage());
    QCOMPARE(downloads().state().skipped, 0);
    QCOMPARE(filesIn(m_folder->path()).size(), 8);
}

void TestDownloadController::theInformationFileDescribesTheWork()
{
    PixivArtwork work = artwork("42", 2);
    work.title = "星空";
    work.authorName = "作者";
    work.authorId = "9";
    work.description = "说明";
    work.createDate = "2024-01-02T03:04:05+09:00";
    work.type = "illust";
    work.tags = {PixivTag{"風景", QString("landscape")}, PixivTag{"オリジナル", std::nullopt}};
    serve(0, "p0", "image/png");
    m_app->service.on("GET", "/original/1", FakeResponse::json(500, AppFixture::failure("boom")));
    m_app->context().settingsProvider().setSaveMetadata(true);
    QFile clash(m_folder->filePath("42.json"));
    QVERIFY(clash.open(QIODevice::WriteOnly));
    clash.write("older");
    clash.close();

    testing::wait(downloads().downloadAll(work));

    // An older file of that name stays; the new one takes the next free name, whole.
    QCOMPARE(filesIn(m_folder->path()), QStringList({"42.json", "42_1.json", "42_p0.png"}));
    QFile file(m_folder->filePath("42_1.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(saved.value("pixivId").toString(), QString("42"));
    QCOMPARE(saved.value("title").toString(), QString("星空"));
    QCOMPARE(saved.value("author").toObject(), (QJsonObject{{"id", "9"}, {"name", "作者"}}));
    QCOMPARE(saved.value("tags").toArray(),
             (QJsonArray{QJsonObject{{"name", "風景"}, {"translation", "landscape"}},
                         QJsonObject{{"name", "オリジナル"}, {"translation", QJsonValue()}}}));
    QCOMPARE(saved.value("description").toString(), QString("说明"));
    QCOMPARE(saved.value("createDate").toString(), QString("2024-01-02T03:04:05+09:00"));
    QVERIFY(saved.value("uploadDate").isNull());
    QCOMPARE(saved.value("type").toString(), QString("illust"));
    QCOMPARE(saved.value("pageCount").toInt(), 2);
    // Only the page that reached the folder, with its name and size.
    QCOMPARE(saved.value("pages").toArray(),
             (QJsonArray{QJsonObject{{"pageIndex", 0}, {"fileName", "42_p0.png"}, {"bytes", picture("p0").size()}}}));
    QCOMPARE(saved.value("url").toString(), QString("https://www.pixiv.net/artworks/42"));
}

void TestDownloadController::anAuthorsWorksAreListedSliceBySlice()
{
    // An author of `ids` (newest first) whose works come in the slices asked for; `hidden` are left out
    // of their slice as Pixiv does with works it no longer shows; `claimed` overrides the count.
    const auto author = [this](const QString &authorId, const QStringList &ids, const QStringList &hidden = {},
                               int claimed = -1) {
        m_app->service.onRequest("GET", QString("/api/pixiv/users/%1/works").arg(authorId),
                                 [=](const RecordedRequest &request) {
                                     const int offset = request.query.queryItemValue("offset").toInt();
                                     const int limit = request.query.queryItemValue("limit").toInt();
                                     QJsonArray works;
                                     for (int i = offset; i < ids.size() && i < offset + limit; ++i)
                                         if (!hidden.contains(ids[i]))
                                             works.append(QJsonObject{{"pixivId", ids[i]}, {"title", ids[i]},
                                                                      {"pageCount", 1}, {"type", "illust"},
                                                                      {"coverUrl", "/cover/" + ids[i]}});
                                     return FakeResponse::json(
                                         200, AppFixture::ok(QJsonObject{
                                                  {"author", QJsonObject{{"id", authorId}, {"name", "A"}}},
                                                  {"total", claimed >= 0 ? claimed : int(ids.size())},
                                                  {"offset", offset},
                                                  {"works", works}}));
                                 });
    };
    const auto offsetsAsked = [this](const QString &authorId) {
        QStringList offsets;
        for (const RecordedRequest &request : m_app->service.requestsTo(QString("/api/pixiv/users/%1/works").arg(authorId)))
            offsets << request.query.queryItemValue("offset");
        return offsets;
    };

    // Sixty works in two slices, one of them hidden: the second slice starts after all that were asked for.
    QStringList sixty;
    for (int id = 1060; id > 1000; --id)
        sixty << QString::number(id);
    author("6", sixty, {"1050"});
    const QStringList listed = testing::wait(downloads().authorWorkIds("6"));
    QCOMPARE(offsetsAsked("6"), QStringList({"0", "48"}));
    QCOMPARE(listed.size(), 59);
    QVERIFY(!listed.contains("1050"));
    QCOMPARE(listed.constFirst(), QString("1060"));
    QCOMPARE(listed.constLast(), QString("1001"));

    // A count no list can fill does not keep the client asking.
    author("5", {"1"}, {}, 1000000000);
    QCOMPARE(testing::wait(downloads().authorWorkIds("5")), QStringList{"1"});
    QCOMPARE(offsetsAsked("5").size(), DownloadController::kMaxAuthorWorks / 48 + 2);

    // Saving the author saves every work in turn.
    author("9", {"30", "20", "10"});
    resolvable({{"30", 1}, {"20", 1}, {"10", 1}});
    testing::wait(downloads().downloadAuthor("9"));
    QCOMPARE(filesIn(m_folder->path()), QStringList({"10_p0.png", "20_p0.png", "30_p0.png"}));
    QCOMPARE(downloads().state().messageText(), QString("3 件作品的原图已全部保存"));

    // A service from before author lists: its plain 404 is told as such.
    testing::wait(downloads().downloadAuthor("8"));
    QCOMPARE(downloads().state().messageText(), VeltoPidRepository::kNoAuthorWorks);
    QCOMPARE(downloads().state().failed, true);
}

VELTOPID_TEST_MAIN(TestDownloadController)
// The window closes (the context and its controllers go) while pages are on their way: the transfers
// end at once, the run still waits for them without touching the controller (the asan run proves
// it), the page already written stays and nothing half-written is left behind.
void TestDownloadController::closingMidBatchEndsTransfersAndKeepsWhatLanded()
{
    const int pages = DownloadController::kTransfersInFlight + 2;
    serve(0, "first", "image/png");
    for (int i = 1; i < pages; ++i)
        m_app->service.on("GET", QString("/original/%1").arg(i),
                          FakeResponse::bytes(200, picture(QByteArray::number(i)), "image/png").held());
    auto running = downloads().downloadAll(artwork("7", pages));
    QTRY_VERIFY(QFileInfo::exists(m_folder->filePath("7_p0.png")));
    QTRY_COMPARE(m_app->service.heldCount(), DownloadController::kTransfersInFlight);

    m_app->newContext();
    m_app->service.releaseHeld();
    QTRY_VERIFY(running.isReady());
    QCOMPARE(filesIn(m_folder->path()), QStringList{"7_p0.png"});
}

#include "tst_download_controller.moc"
