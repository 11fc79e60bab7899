// veltopid-cli as a user runs it: a separate process against the fake service, with its own settings
// folder and the test keyring.
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Originals start as pictures do; the rest of the body is whatever a test wants to recognise.
const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);
// The explicit length fixes the content to exactly these bytes. Tests append a text of their own,
// so a saved file can be matched to the page it came from.
const QByteArray kJpeg("\xff\xd8\xff\xe0", 4);

// What one finished run of the command left behind. A status of -1 marks a run that was still
// going at the time limit and was killed.
struct Run {
    int status = -1;
    QByteArray out;
    QString err;
    // Output that is not a JSON object gives an empty object, so a test then fails on the missing
    // member.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// An artwork of two pages, numbered from 0. Page i is downloaded from "/o/<i>", the paths for
// which the tests register their images, and its saved name is built from the id: page 0 becomes
// "100001_p0".
QJsonObject artworkJson()
{
    QJsonArray pages;
    for (int i = 0; i < 2; ++i)
        pages.append(QJsonObject{{"pageIndex", i},
                                 {"width", 1200},
                                 {"height", 1800},
                                 {"previewUrl", QString("/p/%1").arg(i)},
                                 {"downloadUrl", QString("/o/%1").arg(i)}});
    return {{"pixivId", "100001"},
            {"title", "夜の海"},
            {"author", QJsonObject{{"name", "作者"}}},
            {"tags", QJsonArray{QJsonObject{{"name", "海"}, {"translation", "sea"}}}},
            {"pages", pages}};
}

} // namespace

// Compares a run's exit status and shows what the command printed on its error output when it differs.
#define COMPARE_STATUS(run, expected)                                                              \
    do {                                                                                           \
        const Run &r_ = (run);                                                                     \
        QVERIFY2(r_.status == (expected),                                                          \
                 qPrintable(QString("status %1, expected %2; stderr: %3")                          \
                                .arg(r_.status)                                                    \
                                .arg(expected)                                                     \
                                .arg(r_.err)));                                                    \
    } while (false)

// Every step starts a new process through cli(), so whatever one command must remember for the
// next has to reach the settings folder or the keyring. Both are shared by all tests, which
// therefore run in the declared order and sign in afresh where they depend on it.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndUsage();
    void signInResolveAndDownload();
    void callbackWhileSignedIn_data();
    void callbackWhileSignedIn();
    void quickLoginPrint_data();
    void quickLoginPrint();
    // Changes the stored download folder, so it runs last.
    void settingsDownloadDirectory_data();
    void settingsDownloadDirectory();

private:
    Run cli(const QStringList &arguments, const QByteArray &input = {});

    // Serves the configuration document, with `extra` members.
    void serveConfig(const QJsonObject &extra = {});

    FakeService m_service;
    // Keeps the command's settings for the whole test run and also receives the downloads; it is
    // deleted with the test object.
    QTemporaryDir m_home;
    // Holds a stand-in xdg-mime, first on the command's PATH: it names m_handler as the desktop's
    // handler of every scheme, or none when m_handler is empty.
    QTemporaryDir m_tools;
    QString m_handler = QStringLiteral("veltoacg.desktop");
};

void TestCli::initTestCase()
{
    // The service must be running first: serveConfig() writes its port into the document.
    QVERIFY(m_service.start());
    serveConfig();
    QFile xdgMime(m_tools.filePath("xdg-mime"));
    QVERIFY(xdgMime.open(QIODevice::WriteOnly));
    // Prints the variable that cli() fills from m_handler, whatever it is asked. An empty
    // m_handler gives an empty line, which means no handler.
    xdgMime.write("#!/bin/sh\necho \"$VELTOPID_TEST_HANDLER\"\n");
    // Closed before its first use: the text could still sit in the buffer, and Linux does not
    // execute a file that is open for writing.
    xdgMime.close();
    QVERIFY(xdgMime.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestCli::serveConfig(const QJsonObject &extra)
{
    const QString base = QString("http://localhost:%1").arg(m_service.port());
    QJsonObject document{{"backendBaseUrl", base}, {"loginUrl", base}};
    // Inserting replaces a member of the same name, so `extra` can override the defaults as well
    // as add to them.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        document.insert(it.key(), it.value());
    // Calling this again swaps the document for all later runs; quickLoginPrint() relies on that
    // to change the configuration and put it back.
    m_service.on("GET", "/veltopid.txt", FakeResponse::text(200, QJsonDocument(document).toJson()));
}

Run TestCli::cli(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    // Copied from the system so that the session's variables, which the keyring may need, reach
    // the command. Only the three entries below are changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the command's settings into the temporary folder, away from those of the user running
    // the tests.
    environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    // The first match on PATH wins, so the script from initTestCase() is found before an installed
    // xdg-mime.
    environment.insert("PATH", m_tools.path() + ':' + environment.value("PATH"));
    environment.insert("VELTOPID_TEST_HANDLER", m_handler);
    process.setProcessEnvironment(environment);
    const QStringList all =
        QStringList{"--config-url", m_service.url("/veltopid.txt").toString()} + arguments;
    // The fake service answers from this process's event loop, so wait without blocking it.
    QEventLoop loop;
    // Connected before the start, so that the end of a very short run is not missed.
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Ends the wait if the command hangs. The loop is also the timer's context, so a timer left
    // over from a quick run cannot reach a loop that is gone.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(VELTOPID_CLI_PATH, all);
    process.write(input);
    // Gives the command an end of input; without it, one that reads to the end would wait until
    // the time limit.
    process.closeWriteChannel();
    // If the start has already failed, finished() will not come any more, and entering the loop
    // would cost the full 60 seconds.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    Run run;
    // Still running at this point means that the timer, not the process, ended the loop.
    run.status = process.state() == QProcess::NotRunning ? process.exitCode() : -1;
    if (run.status == -1)
        process.kill();
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestCli::helpAndUsage()
{
    const Run help = cli({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.contains("download INPUT"));
    const Run commandHelp = cli({"download", "--help"});
    QCOMPARE(commandHelp.status, 0);
    QVERIFY(commandHelp.out.contains("--only"));
    // Status 2 stands for wrong usage: an unknown command, a missing input and an unknown option
    // value all end with it, apart from the 1 of a failed action and the 3 of being signed out.
    QCOMPARE(cli({"frobnicate"}).status, 2);
    QCOMPARE(cli({"resolve"}).status, 2);
    QCOMPARE(cli({"resolve", "1", "--cache-mode", "forever"}).status, 2);
}

void TestCli::signInResolveAndDownload()
{
    // Signing in stores tokens, so without the private keyring this test would write to the user's
    // own one.
    if (qEnvironmentVariableIsEmpty("VELTOPID_TEST_KEYRING_HOME"))
        QSKIP("needs the private test keyring that scripts/test provides");

    m_service.on("POST", "/auth/login",
                 FakeResponse::json(200, AppFixture::ok(QJsonObject{
                                             {"token", "access-1"},
                                             {"refreshToken", "refresh-1"},
                                             {"user", QJsonObject{{"id", "1"}, {"username", "demo"}}}})));
    m_service.on("GET", "/api/auth/me",
                 FakeResponse::json(200, AppFixture::ok(QJsonObject{
                                             {"mainUser", QJsonObject{{"id", "1"}, {"username", "demo"}}}})));
    m_service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(artworkJson())));
    m_service.on("GET", "/o/0", FakeResponse::bytes(200, kPng + "first-original", "image/png"));
    m_service.on("GET", "/o/1", FakeResponse::bytes(200, kJpeg + "second-original", "image/jpeg"));
    m_service.on("POST", "/api/auth/logout", FakeResponse::json(200, AppFixture::ok(QJsonObject{})));

    // Signed out at first.
    COMPARE_STATUS(cli({"whoami"}), 3);

    // The name has blanks around it and the password one inside. The request checked below must
    // carry "demo" trimmed, but "pa ss" unchanged except for the line break that ended the input.
    const Run login = cli({"login", " demo "}, "pa ss\n");
    COMPARE_STATUS(login, 0);
    QCOMPARE(login.json().value("username").toString(), QString("demo"));
    QCOMPARE(m_service.requestsTo("/auth/login").constLast().jsonBody().value("password").toString(),
             QString("pa ss"));
    QCOMPARE(m_service.requestsTo("/auth/login").constLast().jsonBody().value("usernameOrEmail").toString(),
             QString("demo"));
    // Neither the password nor the tokens may show up in either output, where a script or a log
    // would keep them.
    for (const QByteArray secret : {"pa ss", "access-1", "refresh-1"}) {
        QVERIFY(!login.out.contains(secret));
        QVERIFY(!login.err.toUtf8().contains(secret));
    }
    // A new process knows about the sign-in only from what the login stored, so this proves that
    // it was saved.
    COMPARE_STATUS(cli({"whoami"}), 0);

    const Run resolved = cli({"resolve", "100001", "--cache-mode", "keep"});
    COMPARE_STATUS(resolved, 0);
    QCOMPARE(resolved.json().value("title").toString(), QString("夜の海"));
    QCOMPARE(resolved.json().value("pages").toArray().size(), 2);
    const RecordedRequest resolveRequest = m_service.requestsTo("/api/pixiv/resolve").constLast();
    QCOMPARE(resolveRequest.jsonBody().value("cacheMode").toString(), QString("keep"));
    // Ties the stored sign-in to the request: the token is the one the login answer gave out.
    QCOMPARE(resolveRequest.header("Authorization"), QByteArray("Bearer access-1"));

    const QString folder = m_home.filePath("saved");
    // This first --dir also becomes the stored default. The runs below without --dir depend on
    // that, and the settings are expected to name this folder at the end.
    const Run download = cli({"download", "100001", "--dir", folder});
    COMPARE_STATUS(download, 0);
    // Standard error is no terminal here: one plain line per page, no live line.
    QVERIFY2(download.err.contains("[1/2] 已保存\n") && download.err.contains("[2/2] 已保存\n"),
             qPrintable(download.err));
    QVERIFY2(!download.err.contains('\r'), qPrintable(download.err));
    QVERIFY(download.err.contains("全部原图已保存"));
    QFile first(folder + "/100001_p0.png");
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), kPng + "first-original");
    QVERIFY(QFile::exists(folder + "/100001_p1.jpg"));
    // Standard output holds only the record of what was written, for scripts.
    QJsonParseError parseError;
    const QJsonObject written = QJsonDocument::fromJson(download.out, &parseError).object();
    // Checked explicitly, since object() turns unreadable text into an empty object without
    // complaint.
    QVERIFY2(parseError.error == QJsonParseError::NoError, download.out.constData());
    QCOMPARE(written.value("pixivId").toString(), QString("100001"));
    const QJsonArray savedPages = written.value("saved").toArray();
    QCOMPARE(savedPages.size(), 2);
    const QStringList names{"100001_p0.png", "100001_p1.jpg"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject page = savedPages.at(i).toObject();
        // The default of -1 keeps a missing number from passing as page 0.
        QCOMPARE(page.value("page").toInt(-1), i);
        QCOMPARE(page.value("path").toString(), folder + '/' + names.at(i));
        QCOMPARE(page.value("bytes").toInteger(), QFileInfo(folder + '/' + names.at(i)).size());
    }
    QCOMPARE(written.value("failed").toArray(), QJsonArray());

    // One page failing: the summary says so and the status is 1.
    m_service.on("GET", "/o/1", FakeResponse::json(500, AppFixture::failure("源站错误")));
    // --only takes the page's index, so 1 is the second page. Progress counts just the chosen
    // pages and therefore reads "[1/1]". With no --dir, the stored folder is used.
    const Run partly = cli({"download", "100001", "--only", "1"});
    COMPARE_STATUS(partly, 1);
    QVERIFY(partly.err.contains("完成，1 张保存失败"));
    QVERIFY2(partly.err.contains("[1/1] 保存失败：源站错误"), qPrintable(partly.err));
    QCOMPARE(partly.json().value("saved").toArray(), QJsonArray());
    QCOMPARE(partly.json().value("failed").toArray(),
             (QJsonArray{QJsonObject{{"page", 1}, {"message", "源站错误"}}}));

    // A 200 answer that is no picture fails its page: nothing saved, status 1.
    m_service.on("GET", "/o/1", FakeResponse::bytes(200, "<html>gateway error</html>", "image/png"));
    // The answer claims to be a PNG with status 200, so only a look at the content can reject it.
    const Run notPicture = cli({"download", "100001", "--only", "1"});
    COMPARE_STATUS(notPicture, 1);
    QVERIFY(notPicture.err.contains("完成，1 张保存失败"));
    QCOMPARE(notPicture.json().value("failed").toArray(),
             (QJsonArray{QJsonObject{{"page", 1}, {"message", "原图不是可识别的图片，未保存"}}}));
    // The name the claimed type would have led to. "100001_p1.jpg" from the first download is
    // still there and proves nothing.
    QVERIFY(!QFile::exists(folder + "/100001_p1.png"));

    // An explicit folder wins over the stored default for that run, and leaves the default alone.
    const QString elsewhere = m_home.filePath("elsewhere");
    const Run explicitFolder = cli({"download", "100001", "--only", "0", "--dir", elsewhere});
    COMPARE_STATUS(explicitFolder, 0);
    QVERIFY(QFile::exists(elsewhere + "/100001_p0.png"));
    // Page 0 was saved in this folder before, so a run that wrongly used it again would have had
    // to find another name for its copy.
    QVERIFY(!QFile::exists(folder + "/100001_p0_1.png"));
    QCOMPARE(cli({"settings"}).json().value("downloadDirectory").toString(), folder);

    COMPARE_STATUS(cli({"logout"}), 0);
    COMPARE_STATUS(cli({"whoami"}), 3);
}

void TestCli::callbackWhileSignedIn_data()
{
    // "%1" stands for the state of the quick login started just before.
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("exchangeStatus");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("status"); // of the last run
    QTest::addColumn<bool>("refused");
    QTest::newRow("valid") << "code=c1&state=%1" << 200 << 1 << 0 << false;
    // The first run completes the sign-in and uses up the state. The second run of the same link
    // finds no request waiting and is refused, and only that last status is compared.
    QTest::newRow("repeated link") << "code=c1&state=%1" << 200 << 2 << 1 << true;
    QTest::newRow("wrong state") << "code=c1&state=wrong" << 200 << 1 << 1 << true;
    QTest::newRow("missing code") << "state=%1" << 200 << 1 << 1 << true;
    QTest::newRow("missing state") << "code=c1" << 200 << 1 << 1 << true;
    // The callback itself is valid here and the service turns down the code. The run fails, but
    // the message about an invalid callback is not expected, hence `refused` is false.
    QTest::newRow("failed exchange") << "code=c1&state=%1" << 400 << 1 << 1 << false;
}

void TestCli::callbackWhileSignedIn()
{
    if (qEnvironmentVariableIsEmpty("VELTOPID_TEST_KEYRING_HOME"))
        QSKIP("needs the private test keyring that scripts/test provides");
    QFETCH(QString, query);
    QFETCH(int, exchangeStatus);
    QFETCH(int, runs);
    QFETCH(int, status);
    QFETCH(bool, refused);
    const QJsonObject user{{"id", "1"}, {"username", "demo"}};
    m_service.on("POST", "/auth/login",
                 FakeResponse::json(200, AppFixture::ok(QJsonObject{
                                             {"token", "access-1"}, {"refreshToken", "refresh-1"}, {"user", user}})));
    m_service.on("GET", "/api/auth/me", FakeResponse::json(200, AppFixture::ok(QJsonObject{{"mainUser", user}})));
    m_service.on("POST", "/auth/sso/exchange",
                 exchangeStatus == 200
                     ? FakeResponse::json(200, AppFixture::ok(QJsonObject{{"token", "access-2"},
                                                                          {"refreshToken", "refresh-2"},
                                                                          {"user", user}}))
                     : FakeResponse::json(exchangeStatus, AppFixture::failure("授权码无效")));
    // Every row signs in first, so that the callback always meets an existing session, whatever
    // the previous row left.
    QCOMPARE(cli({"login", "demo"}, "pw\n").status, 0);

    const Run started = cli({"quick-login", "--print"});
    QCOMPARE(started.status, 0);
    // The state is random for each request, so it has to be read back from the printed address.
    // The callback then runs in another process, which knows the state only from what this one
    // stored.
    const QString state = QUrlQuery(QUrl(QString::fromUtf8(started.out.trimmed()))).queryItemValue("state");
    QVERIFY(!state.isEmpty());
    // Rows without "%1" pass through replace() unchanged, which is how the wrong and the missing
    // state are made.
    const QString link = "veltopid://auth/callback?" + QString(query).replace("%1", state);
    Run last;
    for (int i = 0; i < runs; ++i)
        last = cli({"callback", link});
    QCOMPARE(last.status, status);
    if (status == 0) {
        QCOMPARE(last.json().value("username").toString(), QString("demo"));
    } else {
        // A failed callback must leave standard output empty, so that a script does not take
        // anything for an account.
        QVERIFY2(last.out.isEmpty(), last.out.constData());
        if (refused)
            QVERIFY2(last.err.contains("快速登录回调无效或状态不匹配，请重新尝试"), qPrintable(last.err));
    }
}

void TestCli::quickLoginPrint_data()
{
    QTest::addColumn<QString>("handler");  // of veltoacg:// on the desktop; empty: none
    QTest::addColumn<QString>("page");     // the configuration's web sign-in page; empty: none
    QTest::addColumn<QString>("printed");  // how the printed address starts; empty: nothing printed
    // Both ways are open in this row, and the desktop handler must win over the web page.
    QTest::newRow("VeltoACG installed") << "veltoacg.desktop" << "https://sso.example/authorize?client=pid"
                                        << "veltoacg://auth/authorize?";
    // The configured page already has a query, so the request has to be joined with '&' and
    // "client=pid" kept; a second '?' would break the address.
    QTest::newRow("no VeltoACG: the sign-in page") << "" << "https://sso.example/authorize?client=pid"
                                                   << "https://sso.example/authorize?client=pid&";
    QTest::newRow("neither") << "" << "" << "";
}

// --print gives the address the window would open: the hand-over link when something takes it, else
// the web sign-in page with the same request.
void TestCli::quickLoginPrint()
{
    if (qEnvironmentVariableIsEmpty("VELTOPID_TEST_KEYRING_HOME"))
        QSKIP("needs the private test keyring that scripts/test provides");
    QFETCH(QString, handler);
    QFETCH(QString, page);
    QFETCH(QString, printed);
    serveConfig(page.isEmpty() ? QJsonObject() : QJsonObject{{"ssoAuthorizeUrl", page}});
    m_handler = handler;
    const Run run = cli({"quick-login", "--print"});
    // Put back before the first check, because a failing check returns from the function at once
    // and would leave the changed handler and configuration to the rows and tests that follow.
    m_handler = QStringLiteral("veltoacg.desktop");
    serveConfig();

    if (printed.isEmpty()) {
        COMPARE_STATUS(run, 1);
        QVERIFY2(run.out.isEmpty(), run.out.constData());
        QVERIFY2(run.err.contains("没有检测到 VeltoACG"), qPrintable(run.err));
        return;
    }
    COMPARE_STATUS(run, 0);
    const QString address = QString::fromUtf8(run.out.trimmed());
    QVERIFY2(address.startsWith(printed), qPrintable(address));
    QVERIFY2(!address.contains('\n'), qPrintable(address));
    // The request itself travels in both: a callback with its state completes the sign-in.
    const QUrlQuery query(QUrl(address).query());
    QVERIFY(!query.queryItemValue("state").isEmpty());
    // The challenge is sent in place of the secret it was derived from, and S256 names SHA-256 as
    // the derivation.
    QVERIFY(!query.queryItemValue("codeChallenge").isEmpty());
    QCOMPARE(query.queryItemValue("codeChallengeMethod"), QString("S256"));
}

void TestCli::settingsDownloadDirectory_data()
{
    // Paths below the home folder, where "a-file" is a file.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // empty when the folder is taken
    QTest::newRow("missing, parents too") << "new/deeper" << QString();
    QTest::newRow("a file") << "a-file" << QString("不是目录：");
    // The parent is a file, so the folder cannot be created; the row above differs in that the
    // path itself exists already but is no folder.
    QTest::newRow("below a file") << "a-file/sub" << QString("无法创建目录：");
}

void TestCli::settingsDownloadDirectory()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFile file(m_home.filePath("a-file"));
    // Opening for writing creates the file, or empties it when an earlier row has made it, so each
    // row finds the same start.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Remembered because the default depends on the tests and rows before; a refused folder must
    // leave exactly this value.
    const QString before = cli({"settings"}).json().value("downloadDirectory").toString();

    const QString folder = m_home.filePath(path);
    const Run run = cli({"settings", "--download-dir", folder});
    if (error.isEmpty()) {
        COMPARE_STATUS(run, 0);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(run.json().value("downloadDirectory").toString(), folder);
        // Asks a new process, which shows that the folder was stored and not just echoed by the
        // run that set it.
        QCOMPARE(cli({"settings"}).json().value("downloadDirectory").toString(), folder);
    } else {
        COMPARE_STATUS(run, 1);
        // The message must end with the full path that was refused, not with the parent that
        // caused the failure.
        QVERIFY2(run.err.contains(error + folder), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(cli({"settings"}).json().value("downloadDirectory").toString(), before);
    }
}

VELTOPID_TEST_MAIN(TestCli)
#include "tst_cli.moc"
