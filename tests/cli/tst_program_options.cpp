// --help and --version of the three programs as a user or help2man runs them: printed on standard
// output with status 0, without a display and without any service to talk to.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class TestProgramOptions : public QObject {
    Q_OBJECT

private slots:
    void printsAndExits_data();
    void printsAndExits();
};

void TestProgramOptions::printsAndExits_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern"); // the whole of standard output

    const QString version = QRegularExpression::escape(VELTOPID_VERSION) + "\\+" + VELTOPID_BUILD_NUMBER;
    QTest::newRow("window --version") << VELTOPID_APP_PATH << QStringList{"--version"}
                                      << "^veltopid " + version + "\n$";
    // A link beside it changes nothing: nothing is opened or handed to a running window.
    QTest::newRow("window --version with a link")
        << VELTOPID_APP_PATH << QStringList{"veltopid://auth/callback?code=c&state=s", "--version"}
        << "^veltopid " + version + "\n$";
    QTest::newRow("window --help") << VELTOPID_APP_PATH << QStringList{"--help"}
                                   << "^Usage: veltopid .*--config-url URL.*--version.*";
    QTest::newRow("window -h after an address")
        << VELTOPID_APP_PATH << QStringList{"--config-url", "https://config.example/veltopid.txt", "-h"}
        << "^Usage: veltopid .*";
    QTest::newRow("cli --version") << VELTOPID_CLI_PATH << QStringList{"--version"}
                                   << "^veltopid-cli " + version + "\n$";
    QTest::newRow("cli --version after an address")
        << VELTOPID_CLI_PATH << QStringList{"--config-url", "https://config.example/veltopid.txt", "--version"}
        << "^veltopid-cli " + version + "\n$";
    QTest::newRow("cli --help") << VELTOPID_CLI_PATH << QStringList{"--help"}
                                << "^Usage: veltopid-cli .*download INPUT.*--version.*";
    QTest::newRow("server --version") << VELTOPID_SERVER_PATH << QStringList{"--version"}
                                      << "^veltopid-server " + QRegularExpression::escape(VELTOPID_VERSION) + "\n$";
    // Settings that would stop the service do not stop --version.
    QTest::newRow("server --version with a bad option")
        << VELTOPID_SERVER_PATH << QStringList{"--threads", "none", "--version"}
        << "^veltopid-server " + QRegularExpression::escape(VELTOPID_VERSION) + "\n$";
    QTest::newRow("server --help") << VELTOPID_SERVER_PATH << QStringList{"--help"}
                                   << "^Usage: veltopid-server .*--version.*";
}

void TestProgramOptions::printsAndExits()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display, and a platform that needs one: a program that made a window would fail here.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // No service answers there: a program that waited for its configuration would not print at once.
    environment.insert("VELTOPID_CONFIG_URL", "http://127.0.0.1:9/veltopid.txt");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QString("status %1; stderr: %2").arg(process.exitCode()).arg(err)));
    const QRegularExpression expected(pattern, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(expected.match(out).hasMatch(), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_program_options.moc"
