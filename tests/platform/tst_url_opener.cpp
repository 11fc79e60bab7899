// Opening links on a Linux desktop: a scheme of our own is opened only when the desktop names a handler.
#include "core/platform/platform_services.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestUrlOpener : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void desktopHandlesScheme_data();
    void desktopHandlesScheme();
    void unhandledSchemeIsNotOpened();

private:
    // Puts an executable script `name` with `body` into the folder that is the whole PATH.
    void addTool(const QString &name, const QByteArray &body);

    std::unique_ptr<QTemporaryDir> m_bin;
    QByteArray m_path;
};

void TestUrlOpener::init()
{
    m_bin = std::make_unique<QTemporaryDir>();
    m_path = qgetenv("PATH");
    qputenv("PATH", m_bin->path().toLocal8Bit());
}

void TestUrlOpener::cleanup()
{
    qputenv("PATH", m_path);
    m_bin.reset();
}

void TestUrlOpener::addTool(const QString &name, const QByteArray &body)
{
    QFile file(m_bin->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + '\n');
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestUrlOpener::desktopHandlesScheme_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("xdgMime"); // script body; empty: no xdg-mime at all
    QTest::addColumn<int>("expected");       // 1 handled, 0 not handled, -1 cannot tell

    // PATH holds nothing but the stand-ins: the scripts use shell built-ins only.
    const QByteArray record = "printf '%s ' \"$@\" > \"$ARGS_FILE\"; ";
    QTest::newRow("handler named") << "veltoacg" << record + "echo veltoacg.desktop" << 1;
    QTest::newRow("none named") << "veltoacg" << record + "echo" << 0;
    QTest::newRow("none named, failing") << "veltoacg" << record + "exit 4" << 0;
    QTest::newRow("scheme asked in lower case") << "VeltoACG" << record + "echo x.desktop" << 1;
    QTest::newRow("no xdg-mime") << "veltoacg" << QByteArray() << -1;
    QTest::newRow("not a scheme") << "velto acg" << record + "echo x.desktop" << 0;
}

void TestUrlOpener::desktopHandlesScheme()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, xdgMime);
    QFETCH(int, expected);
    if (!xdgMime.isEmpty())
        addTool("xdg-mime", xdgMime);
    qputenv("ARGS_FILE", m_bin->filePath("args").toLocal8Bit());

    const std::optional<bool> handled = DesktopUrlOpener::desktopHandlesScheme(scheme);
    QCOMPARE(handled ? int(*handled) : -1, expected);

    QFile args(m_bin->filePath("args"));
    if (expected >= 0 && !scheme.contains(u' ')) {
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), "query default x-scheme-handler/" + scheme.toLower().toLatin1() + ' ');
    } else {
        QVERIFY(!args.exists());
    }
}

void TestUrlOpener::unhandledSchemeIsNotOpened()
{
    addTool("xdg-mime", "echo");
    addTool("xdg-open", ": > \"$OPENED_FILE\"");
    qputenv("OPENED_FILE", m_bin->filePath("opened").toLocal8Bit());
    DesktopUrlOpener opener;
    QVERIFY(!opener.openUrl(QUrl("veltoacg://auth/authorize?state=s")));
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_bin->filePath("opened")));
}

QTEST_MAIN(TestUrlOpener)
#include "tst_url_opener.moc"
