// The user avatar's rules (the letter and the picture address) and the disk cache its picture loads through;
// the application mark's picture, cut to a rounded square when it loads.
#include "core/network/image_network_factory.h"
#include "features/auth/avatars.h"
#include "features/shell/rounded_picture_provider.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// Checks four independent behaviours, with no state shared between the tests. Two tests are
// table-driven: each row builds a user map, passes it to a fresh Avatars and compares the string
// that comes back. The cache test fetches one address twice from a fake local service through
// separate network managers, and the mark test passes a generated image through the provider and
// reads back single pixels. Files go into temporary directories that vanish with each test.
class TestAvatar : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data to fill the rows for its namesake, so the two names of a
    // pair must change together.
    void letter_data();
    void letter();
    void pictureUrl_data();
    void pictureUrl();
    void pictureIsCachedOnDisk();
    void markIsCutToARoundedSquare();
};

void TestAvatar::letter_data()
{
    QTest::addColumn<QVariantMap>("user");
    QTest::addColumn<QString>("letter");

    // An invalid nickname leaves the key out of the map, so a missing nickname and a blank one are
    // separate cases.
    const auto named = [](const QString &username, const QVariant &nickname = {}) {
        QVariantMap user{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("username"), username}};
        if (nickname.isValid())
            user.insert(QStringLiteral("nickname"), nickname);
        return user;
    };
    QTest::newRow("user name, upper-cased") << named(QStringLiteral("alice")) << QStringLiteral("A");
    QTest::newRow("nickname with spaces around")
        << named(QStringLiteral("alice"), QStringLiteral("  bob ")) << QStringLiteral("B");
    QTest::newRow("blank nickname gives the user name")
        << named(QStringLiteral("carol"), QStringLiteral("   ")) << QStringLiteral("C");
    QTest::newRow("blank nickname and user name")
        << named(QStringLiteral(" "), QStringLiteral("\t ")) << QStringLiteral("?");
    // The user name is "x" from here on, so a row passes only if the nickname wins.
    QTest::newRow("Chinese") << named(QStringLiteral("x"), QStringLiteral("张三")) << QStringLiteral("张");
    // The letter is a whole user-perceived character, not one QChar: here three code units, with
    // only the base letter changed by upper-casing.
    QTest::newRow("combining marks stay with their letter")
        << named(QStringLiteral("x"), QStringLiteral("e\u0301\u0323mile")) << QStringLiteral("E\u0301\u0323");
    // Four emoji of two UTF-16 units each plus three joiners make 11 units that must stay
    // together; the text after the space is dropped.
    QTest::newRow("family emoji joined by ZWJ")
        << named(QStringLiteral("x"), QStringLiteral("👨\u200D👩\u200D👧\u200D👦 home"))
        << QStringLiteral("👨\u200D👩\u200D👧\u200D👦");
    // A flag is a pair of regional indicators, so four in a row must split after the second.
    QTest::newRow("flag") << named(QStringLiteral("x"), QStringLiteral("🇯🇵🇫🇷")) << QStringLiteral("🇯🇵");
    QTest::newRow("emoji with skin tone")
        << named(QStringLiteral("x"), QStringLiteral("👍🏽ok")) << QStringLiteral("👍🏽");
}

void TestAvatar::letter()
{
    QFETCH(QVariantMap, user);
    QFETCH(QString, letter);
    QCOMPARE(Avatars().letter(user), letter);
}

void TestAvatar::pictureUrl_data()
{
    QTest::addColumn<QVariant>("avatarUrl");
    QTest::addColumn<QString>("loginUrl");
    QTest::addColumn<QString>("url");

    const QString login = QStringLiteral("https://login.example/api/v1");
    QTest::newRow("absent") << QVariant() << login << QString();
    QTest::newRow("only spaces") << QVariant(QStringLiteral("   ")) << login << QString();
    QTest::newRow("absolute, whatever the configuration")
        << QVariant(QStringLiteral("https://cdn.example/a.png")) << login
        << QStringLiteral("https://cdn.example/a.png");
    // The spaces are trimmed, and the leading slash replaces the whole path of the login address:
    // /api/v1 does not survive.
    QTest::newRow("path against the login address") << QVariant(QStringLiteral(" /avatars/1.png ")) << login
                                                    << QStringLiteral("https://login.example/avatars/1.png");
    // The fallback follows the same rule, so /base is dropped from the service address.
    QTest::newRow("path against the service base without a login address")
        << QVariant(QStringLiteral("/avatars/1.png")) << QString()
        << QStringLiteral("https://api.example/avatars/1.png");
}

void TestAvatar::pictureUrl()
{
    QFETCH(QVariant, avatarUrl);
    QFETCH(QString, loginUrl);
    QFETCH(QString, url);

    QVariantMap user{{QStringLiteral("username"), QStringLiteral("demo")}};
    if (avatarUrl.isValid())
        user.insert(QStringLiteral("avatarUrl"), avatarUrl);
    const QVariantMap config{{QStringLiteral("backendBaseUrl"), QStringLiteral("https://api.example/base")},
                             {QStringLiteral("loginUrl"), loginUrl}};
    Avatars avatars;
    QCOMPARE(avatars.pictureUrl(user, config), url);
    // hasPicture() sees no configuration, yet must agree with whether an address results.
    QCOMPARE(avatars.hasPicture(user), !url.isEmpty());
}

void TestAvatar::pictureIsCachedOnDisk()
{
    FakeService service;
    QVERIFY(service.start());
    // An hour of freshness lets the second round be answered without asking the service again.
    service.on("GET", QStringLiteral("/avatar.png"),
               FakeResponse::bytes(200, QByteArray("picture"), "image/png")
                   .withHeader("Cache-Control", "max-age=3600"));
    QTemporaryDir cacheDir;
    QVERIFY(cacheDir.isValid());
    ImageNetworkFactory factory(cacheDir.path());

    // A second manager stands in for a later image load or the next run: only the disk is shared.
    for (int round = 0; round < 2; ++round) {
        // Declared before the reply, so the reply is deleted first when the round ends.
        QObject owner;
        QNetworkAccessManager *manager = factory.create(&owner);
        std::unique_ptr<QNetworkReply> reply(
            manager->get(QNetworkRequest(service.url(QStringLiteral("/avatar.png")))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("picture"));
        // Round 0 must come from the network and round 1 from the cache.
        QCOMPARE(reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool(), round == 1);
    }
    QCOMPARE(service.count("GET", QStringLiteral("/avatar.png")), 1);
}

void TestAvatar::markIsCutToARoundedSquare()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("square.png"));
    QImage square(200, 100, QImage::Format_ARGB32);
    square.fill(Qt::white);
    QVERIFY(square.save(path));
    // The id is the whole file URL percent-encoded, with its colon and slashes escaped too.
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(QUrl::fromLocalFile(path).toString()));

    RoundedPictureProvider provider;
    QSize size;
    // The scale is the smaller of 40/200 and 40/100, so 200x100 becomes 40x20.
    const QImage cut = provider.requestImage(id, &size, QSize(40, 40));
    // Scaled into the requested box with its proportions, corners transparent, the middle untouched.
    QCOMPARE(cut.size(), QSize(40, 20));
    // The size reported is that of the scaled result, not the source's 200x100.
    QCOMPARE(size, QSize(40, 20));
    QCOMPARE(qAlpha(cut.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(cut.pixel(39, 19)), 0);
    // qRgb() carries full alpha, so this checks opacity as well as colour.
    QCOMPARE(cut.pixel(20, 10), qRgb(255, 255, 255));
    QCOMPARE(qAlpha(cut.pixel(20, 0)), 255);

    // Nothing to show for a missing file or an address that is not a local one.
    QVERIFY(provider.requestImage(QStringLiteral("file%3A%2F%2F%2Fnowhere%2Fmissing.png"), &size, {}).isNull());
    QVERIFY(provider.requestImage(QStringLiteral("https%3A%2F%2Fexample.org%2Fa.png"), &size, {}).isNull());
}

VELTOPID_TEST_MAIN(TestAvatar)
#include "tst_avatar.moc"
