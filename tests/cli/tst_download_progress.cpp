// What veltopid-cli download writes on standard error: the live line on a terminal, plain lines
// otherwise. Time comes from a clock the test moves by hand.
#include "cli/download_progress.h"

#include <QtTest>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using cli::DownloadProgress;

class TestDownloadProgress : public QObject {
    Q_OBJECT

private slots:
    void formatBytes_data();
    void formatBytes();
    void progressLine_data();
    void progressLine();
    void plainLinesOnePerPage();
    void liveLineRewrittenInPlace();
    void liveRedrawsAreSpaced();
    void liveFailureStaysOnScreen();
    void terminalChoice();
};

void TestDownloadProgress::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("just below a KiB") << qint64(1023) << "1023 B";
    QTest::newRow("one KiB") << qint64(1024) << "1.00 KiB";
    QTest::newRow("one and a half KiB") << qint64(1536) << "1.50 KiB";
    QTest::newRow("tens of KiB") << qint64(50 * 1024 + 512) << "50.5 KiB";
    QTest::newRow("hundreds of KiB") << qint64(999 * 1024) << "999 KiB";
    QTest::newRow("just below a MiB") << qint64(1024 * 1024 - 1) << "1024 KiB";
    QTest::newRow("one MiB") << qint64(1024 * 1024) << "1.00 MiB";
    QTest::newRow("GiB") << qint64(3) * 1024 * 1024 * 1024 << "3.00 GiB";
    QTest::newRow("beyond TiB stays in TiB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048 TiB";
}

void TestDownloadProgress::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(cli::formatBytes(bytes), text);
}

void TestDownloadProgress::progressLine_data()
{
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<double>("speed"); // negative: not known yet
    QTest::addColumn<QString>("line");
    QTest::newRow("start") << 0 << 3 << qint64(0) << -1.0 << "[0/3] 0 B";
    QTest::newRow("under way") << 1 << 3 << qint64(3 * 1024 * 1024) << 1536.0 * 1024 << "[1/3] 3.00 MiB · 1.50 MiB/s";
    QTest::newRow("slow") << 2 << 3 << qint64(700) << 12.7 << "[2/3] 700 B · 12 B/s";
}

void TestDownloadProgress::progressLine()
{
    QFETCH(int, completed);
    QFETCH(int, total);
    QFETCH(qint64, bytes);
    QFETCH(double, speed);
    QFETCH(QString, line);
    QCOMPARE(cli::progressLine(completed, total, bytes, speed < 0 ? std::nullopt : std::optional<double>(speed)),
             line);
}

namespace {

// A progress whose writes are recorded and whose clock is `now`.
struct Fixture {
    explicit Fixture(bool live)
        : progress(live, [this](const QString &text) { writes << text; }, [this] { return now; })
    {}
    qint64 now = 1000;
    QStringList writes;
    DownloadProgress progress;
};

} // namespace

void TestDownloadProgress::plainLinesOnePerPage()
{
    Fixture f(false);
    f.progress.start(2);
    f.progress.received(4096);
    f.now += 500;
    f.progress.received(4096);
    f.progress.pageDone(1, 2, std::nullopt);
    f.progress.pageDone(2, 2, QStringLiteral("原图为空，未保存"));
    f.progress.finish();
    // Nothing is rewritten: no carriage returns, no escape sequences, and bytes alone print nothing.
    QCOMPARE(f.writes, (QStringList{"[1/2] 已保存\n", "[2/2] 保存失败：原图为空，未保存\n"}));
}

void TestDownloadProgress::liveLineRewrittenInPlace()
{
    Fixture f(true);
    f.progress.start(2);
    f.now += 1000;
    f.progress.received(2 * 1024 * 1024);
    f.now += 1000;
    f.progress.pageDone(1, 2, std::nullopt);
    f.now += 2000;
    f.progress.received(2 * 1024 * 1024);
    f.progress.pageDone(2, 2, std::nullopt);
    f.progress.finish();
    // Every draw starts at the line's beginning and clears what a longer line left; the speed is the
    // average since the start. Only the end leaves the line.
    QCOMPARE(f.writes, (QStringList{
                           "\r[0/2] 0 B\x1b[K",
                           "\r[0/2] 2.00 MiB · 2.00 MiB/s\x1b[K",
                           "\r[1/2] 2.00 MiB · 1.00 MiB/s\x1b[K",
                           "\r[1/2] 4.00 MiB · 1.00 MiB/s\x1b[K",
                           "\r[2/2] 4.00 MiB · 1.00 MiB/s\x1b[K",
                           "\n",
                       }));
}

void TestDownloadProgress::liveRedrawsAreSpaced()
{
    Fixture f(true);
    f.progress.start(1);
    f.now += 1;
    // Chunks arriving close together draw once; a finished page always draws.
    for (int i = 0; i < 50; ++i)
        f.progress.received(100);
    QCOMPARE(f.writes.size(), 1);
    f.now += DownloadProgress::kRedrawIntervalMs;
    f.progress.received(100);
    QCOMPARE(f.writes.size(), 2);
    QVERIFY2(f.writes.last().startsWith("\r[0/1] 4.98 KiB"), qPrintable(f.writes.last()));
    f.progress.received(100);
    QCOMPARE(f.writes.size(), 2);
    f.progress.pageDone(1, 1, std::nullopt);
    QCOMPARE(f.writes.size(), 3);
}

void TestDownloadProgress::liveFailureStaysOnScreen()
{
    Fixture f(true);
    f.progress.start(2);
    f.progress.pageDone(1, 2, QStringLiteral("源站错误"));
    f.progress.finish();
    QCOMPARE(f.writes.size(), 4);
    // The failure replaces the live line and ends its own line; the live line is drawn again below.
    QCOMPARE(f.writes.at(1), QString("\r[1/2] 保存失败：源站错误\x1b[K\n"));
    QVERIFY(f.writes.at(2).startsWith("\r[1/2] 0 B"));
    QCOMPARE(f.writes.at(3), QString("\n"));
}

void TestDownloadProgress::terminalChoice()
{
    // A file is never a terminal, so the plain lines go to it.
    QTemporaryFile file;
    QVERIFY(file.open());
    FILE *stream = fdopen(dup(file.handle()), "w");
    QVERIFY(stream);
    QVERIFY(!cli::isTerminal(stream));
    fclose(stream);
    // A pseudo-terminal is one.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        QSKIP("no pseudo-terminals here");
    FILE *terminal = fopen(ptsname(master), "w");
    QVERIFY(terminal);
    QVERIFY(cli::isTerminal(terminal));
    fclose(terminal);
    close(master);
}

QTEST_GUILESS_MAIN(TestDownloadProgress)
#include "tst_download_progress.moc"
