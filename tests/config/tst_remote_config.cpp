// The configuration document's rules and the version comparison.
#include "core/config/app_remote_config.h"
#include "core/config/version_compare.h"
#include "core/utils/format_error.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QtTest>

// Checks how AppRemoteConfig::fromText() turns a document into addresses and a Windows update
// entry, and how compareVersions() orders version texts. Nothing here uses the network: a _data
// function supplies rows of input and expected values, and the function of the same name parses or
// compares them. The rows show two levels of strictness. Text that is not a JSON object throws
// FormatError, while an unusable value inside an object is skipped or gives a default. The origin
// of a configuration, which also counts when two are compared, has a test of its own.
class TestRemoteConfig : public QObject {
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void signInPage_data();
    void signInPage();
    void updateEntry_data();
    void updateEntry();
    void fromTextErrors_data();
    void fromTextErrors();
    void fromCacheFlag();
    void compare_data();
    void compare();
    void compareOverflow();
};

// Expected wherever no usable backend address is given; taking it from the constant lets the rows
// follow a change of the built-in address.
static const QString kBuiltIn = QString::fromLatin1(kBuiltInBackendBaseUrl);

// Two steps decide an address. First the keys are searched for a text that is not blank, passing
// over other types; then that one text is trimmed and judged. The backend falls back to the
// built-in address, the login address to an empty string.
void TestRemoteConfig::addresses_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("login");

    QTest::newRow("empty object") << "{}" << kBuiltIn << "";
    QTest::newRow("first key wins")
        << R"({"backendBaseUrl":"https://a.example","backendUrl":"https://b.example"})"
        << "https://a.example"
        << "";
    // The slash at the end goes, the path before it stays.
    QTest::newRow("second key, one slash removed") << R"({"backendUrl":"https://b.example/api/"})"
                                                   << "https://b.example/api"
                                                   << "";
    // A number is not turned into text here, so the search moves on to a later key.
    QTest::newRow("number skipped, spaces trimmed")
        << R"({"backendBaseUrl":42,"apiBaseUrl":"  https://c.example/v1  "})"
        << "https://c.example/v1"
        << "";
    QTest::newRow("blank and null skipped")
        << R"({"backendBaseUrl":"   ","backendUrl":null,"apiBaseUrl":"https://d.example"})"
        << "https://d.example"
        << "";
    QTest::newRow("object skipped") << R"({"backendBaseUrl":{"url":"https://x.example"}})" << kBuiltIn << "";
    // backendUrl holds a good https address but is not tried: the first text found decides, and
    // when it is refused the built-in address is used.
    QTest::newRow("plain http to a public host refused")
        << R"({"backendBaseUrl":"http://api.example.com","backendUrl":"https://b.example"})" << kBuiltIn
        << "";
    QTest::newRow("http to 192.168 accepted unchanged") << R"({"backendBaseUrl":"http://192.168.1.20:3011"})"
                                                        << "http://192.168.1.20:3011"
                                                        << "";
    QTest::newRow("http to localhost") << R"({"backendBaseUrl":"http://localhost:3011/"})"
                                       << "http://localhost:3011"
                                       << "";
    QTest::newRow("http to emulator host") << R"({"backendBaseUrl":"http://10.0.2.2:8080"})"
                                           << "http://10.0.2.2:8080"
                                           << "";
    // Plain http is not open to private networks in general: this host is refused although the
    // emulator host, in the same private range, is accepted.
    QTest::newRow("http to another private host refused")
        << R"({"backendBaseUrl":"http://10.0.0.5"})" << kBuiltIn << "";
    // The name localhost is accepted over http, but the numeric loopback address is not treated as
    // the same host.
    QTest::newRow("http to loopback address is not on the list")
        << R"({"backendBaseUrl":"http://127.0.0.1:9000"})" << kBuiltIn << "";
    QTest::newRow("other scheme refused") << R"({"backendBaseUrl":"ftp://files.example"})" << kBuiltIn << "";
    QTest::newRow("no host refused") << R"({"backendBaseUrl":"https:///path"})" << kBuiltIn << "";
    // Of the two slashes at the end one is left, so the result can still end in a slash.
    QTest::newRow("only one trailing slash removed") << R"({"backendBaseUrl":"https://e.example/x//"})"
                                                     << "https://e.example/x/"
                                                     << "";
    // The number is passed over, the second key is trimmed and taken, and the third is not
    // reached.
    QTest::newRow("login keys in order")
        << R"({"loginUrl":7,"loginApiUrl":" https://acct.example/api/auth/login ","loginBaseUrl":"https://z.example"})"
        << kBuiltIn << "https://acct.example/api/auth/login";
    QTest::newRow("login third key") << R"({"loginBaseUrl":"https://acct.example/"})" << kBuiltIn
                                     << "https://acct.example";
    // There is no built-in login address to fall back on, so a refused one leaves the field empty;
    // the backend address is not affected.
    QTest::newRow("unacceptable login gives empty")
        << R"({"loginUrl":"http://acct.example"})" << kBuiltIn << "";
    QTest::newRow("keys are case-sensitive") << R"({"BackendBaseUrl":"https://f.example"})" << kBuiltIn << "";
}

void TestRemoteConfig::addresses()
{
    QFETCH(QString, document);
    QFETCH(QString, backend);
    QFETCH(QString, login);
    const AppRemoteConfig config = AppRemoteConfig::fromText(document);
    QCOMPARE(config.backendBaseUrl, backend);
    QCOMPARE(config.loginUrl, login);
    // fromText() was called without its second argument, so this also fixes the default: a
    // document counts as fetched unless the caller says otherwise.
    QCOMPARE(config.fromCache, false);
}

void TestRemoteConfig::signInPage_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("page");

    // The page is not derived from loginUrl; without its own key it stays empty.
    QTest::newRow("absent") << R"({"loginUrl":"https://acct.example"})" << "";
    // Treated like the other addresses: spaces around it and one slash at the end are removed.
    QTest::newRow("named") << R"({"ssoAuthorizeUrl":" https://acct.example/auth/sso/authorize/ "})"
                           << "https://acct.example/auth/sso/authorize";
    QTest::newRow("local service") << R"({"ssoAuthorizeUrl":"http://localhost:3011/auth/sso/authorize"})"
                                   << "http://localhost:3011/auth/sso/authorize";
    QTest::newRow("plain http to a public host refused")
        << R"({"ssoAuthorizeUrl":"http://acct.example/auth/sso/authorize"})" << "";
    QTest::newRow("other scheme refused") << R"({"ssoAuthorizeUrl":"ftp://acct.example/sso"})" << "";
    QTest::newRow("not a string") << R"({"ssoAuthorizeUrl":true})" << "";
}

void TestRemoteConfig::signInPage()
{
    QFETCH(QString, document);
    QFETCH(QString, page);
    const AppRemoteConfig config = AppRemoteConfig::fromText(document);
    QCOMPARE(config.ssoAuthorizeUrl, page);
    // The cached form keeps it.
    const QString cached = QString::fromUtf8(QJsonDocument(config.toJson()).toJson());
    // Rows with an empty page take the same way, so a refused address must not come back after the
    // round trip.
    QCOMPARE(AppRemoteConfig::fromText(cached, true).ssoAuthorizeUrl, page);
}

// The rows cover three things: which object supplies the entry, how its values are read, and when
// it counts as configured. A version without a download address is not enough for that.
void TestRemoteConfig::updateEntry_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<QStringList>("changelog");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("configured");

    // The text is split into lines, which are trimmed, and blank ones are dropped: a, an empty
    // line and an indented b give two entries.
    QTest::newRow("updates.windows with CR LF changes")
        << "{\"updates\":{\"windows\":{\"version\":\"1.2.0\",\"url\":\"https://dl.example/v.exe\","
           "\"changes\":\"a\\r\\n\\r\\n  b  \"}}}"
        << "1.2.0"
        << "https://dl.example/v.exe" << QStringList{"a", "b"} << false << "" << true;
    // A value under updates.windows takes precedence even when it is unusable. The string there
    // yields an empty entry, and 9.9.9 from the top level is not used.
    QTest::newRow("updates.windows not an object hides top-level windows")
        << R"({"updates":{"windows":"1.0"},"windows":{"version":"9.9.9","downloadUrl":"https://x.example"}})"
        << ""
        << "" << QStringList{} << false << "" << false;
    // Unlike the string in the row above, null counts as absent, so the top-level entry is used.
    QTest::newRow("updates.windows null falls back to top level")
        << R"({"updates":{"windows":null},"windows":{"version":"2.0","downloadUrl":"https://x.example"}})"
        << "2.0"
        << "https://x.example" << QStringList{} << false << "" << true;
    // Here updates itself has the wrong type, so it cannot hold a windows entry and the top level
    // is read; version and address are trimmed.
    QTest::newRow("updates not an object")
        << R"({"updates":[1],"windows":{"version":" 3 ","downloadUrl":" https://y.example "}})"
        << "3"
        << "https://y.example" << QStringList{} << false << "" << true;
    // Versions and list items may be numbers: 1.5 becomes a text and 2 becomes an entry. Of the
    // five items the empty one, the null and the blank one are dropped, which leaves two.
    QTest::newRow("changelog array, text forms, blanks dropped, preferred over changes")
        << R"({"windows":{"version":1.5,"changelog":[" one ","",2,null,"   "],"changes":"ignored"}})"
        << "1.5"
        << "" << QStringList{"one", "2"} << false << "" << false;
    // The null does not block the search, so url supplies the address.
    QTest::newRow("downloadUrl before url, null skipped")
        << R"({"windows":{"version":"1","downloadUrl":null,"url":"https://u.example"}})"
        << "1"
        << "https://u.example" << QStringList{} << false << "" << true;
    // An object is neither a list nor a text, so the change list stays empty and no error is
    // raised.
    QTest::newRow("changelog of another type") << R"({"windows":{"changelog":{"a":1}}})"
                                               << ""
                                               << "" << QStringList{} << false << "" << false;
    QTest::newRow("forceUpdate true") << R"({"windows":{"forceUpdate":true}})"
                                      << ""
                                      << "" << QStringList{} << true << "" << false;
    // Either key can force the update; a false in forceUpdate does not overrule a true in force.
    QTest::newRow("force true") << R"({"windows":{"forceUpdate":false,"force":true}})"
                                << ""
                                << "" << QStringList{} << true << "" << false;
    // Only a JSON true forces an update. The text "true" and the number 1 do not, so a loosely
    // written document cannot force one by accident.
    QTest::newRow("string true is not forced") << R"({"windows":{"forceUpdate":"true","force":1}})"
                                               << ""
                                               << "" << QStringList{} << false << "" << false;
    // A checksum in one letter case can be compared as plain text with a computed one in lower
    // case.
    QTest::newRow("sha256 trimmed and lower-cased") << R"({"windows":{"sha256":"  ABCdef01 "}})"
                                                    << ""
                                                    << "" << QStringList{} << false << "abcdef01" << false;
    QTest::newRow("windows not an object") << R"({"windows":"1.2.0"})"
                                           << ""
                                           << "" << QStringList{} << false << "" << false;
}

void TestRemoteConfig::updateEntry()
{
    QFETCH(QString, document);
    const PlatformUpdateConfig update = AppRemoteConfig::fromText(document).windows;
    QTEST(update.version, "version");
    QTEST(update.downloadUrl, "downloadUrl");
    QTEST(update.changelog, "changelog");
    QTEST(update.forceUpdate, "force");
    QTEST(update.sha256, "sha256");
    // isConfigured() is worked out from the entry, so this checks that the values above combine to
    // the expected answer.
    QTEST(update.isConfigured(), "configured");
}

// The expected messages are beginnings only. Empty text and white space share one message, apart
// from the one for text that is not JSON.
void TestRemoteConfig::fromTextErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "远程配置为空";
    QTest::newRow("white space") << " \r\n\t "
                                 << "远程配置为空";
    QTest::newRow("not JSON") << "<html></html>"
                              << "远程配置不是有效的 JSON";
    QTest::newRow("array") << "[1,2]"
                           << "远程配置必须是 JSON 对象";
    // A quoted string is valid JSON, so it must be reported as the wrong kind of value and not as
    // a syntax error.
    QTest::newRow("string") << "\"https://a.example\""
                            << "远程配置必须是 JSON 对象";
}

void TestRemoteConfig::fromTextErrors()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        AppRemoteConfig::fromText(text);
        // Reached only when nothing was thrown; without it a document accepted by mistake would
        // pass the test unnoticed.
        QFAIL("fromText accepted a malformed document");
    } catch (const FormatError &error) {
        // Compares only the beginning, which leaves room for details after the fixed text.
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
}

void TestRemoteConfig::fromCacheFlag()
{
    QCOMPARE(AppRemoteConfig::fromText("{}", true).fromCache, true);
    const AppRemoteConfig builtIn = AppRemoteConfig::fallback();
    QCOMPARE(builtIn.backendBaseUrl, kBuiltIn);
    QCOMPARE(builtIn.loginUrl, QString());
    // The built-in configuration also reports true although it was read from no cache, so
    // fromCache alone cannot tell the two apart; source() can.
    QCOMPARE(builtIn.fromCache, true);
    QVERIFY(!builtIn.windows.isConfigured());
    // Where each came from, as the settings screen and `veltopid-cli config` tell it; a document that
    // happens to hold only the built-in values is still a document.
    QCOMPARE(AppRemoteConfig::fromText("{}", false).source(), QString("remote"));
    QCOMPARE(AppRemoteConfig::fromText("{}", true).source(), QString("cache"));
    QCOMPARE(builtIn.source(), QString("builtIn"));
    // Both hold the same built-in values and the same fromCache flag, so they can differ only by
    // their source, which the comparison must include.
    QVERIFY(AppRemoteConfig::fromText("{}", true) != builtIn);
    QCOMPARE(builtIn.toJson().value("source").toString(), QString("builtIn"));
}

// The expected value is 1 when a is newer, -1 when b is newer and 0 when they are equal.
void TestRemoteConfig::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // Parts are compared as numbers: 10 is above 9, although as text "1.0.10" would sort before
    // "1.0.9".
    QTest::newRow("patch above nine") << "1.0.10"
                                      << "1.0.9" << 1;
    // The shorter version is filled up with zeros, so 2 is compared as 2, 0, 0, 0.
    QTest::newRow("missing parts are zero") << "2"
                                            << "2.0.0+0" << 0;
    QTest::newRow("two empty texts") << ""
                                     << "" << 0;
    // Text without digits has no parts at all, which then count as zeros.
    QTest::newRow("no digits equals zero") << "beta"
                                           << "0.0" << 0;
    QTest::newRow("shorter equal") << "1.2"
                                   << "1.2.0" << 0;
    // The letter is passed over, which leaves 1 and 10 against 1 and 9.
    QTest::newRow("leading v") << "v1.10"
                               << "1.9" << 1;
    // The build number is simply a fourth part: 0 against 1 makes the first version the older one.
    QTest::newRow("build number counts") << "1.0.0"
                                         << "1.0.0+1" << -1;
    // The third part, 1 against 0, decides before the build number 3 is looked at.
    QTest::newRow("published without build number") << "1.0.1"
                                                    << "1.0.0+3" << 1;
    // The absent build number counts as 0, which is below 3. That is why hasUpdate() offers
    // nothing when the dotted parts are equal.
    QTest::newRow("same dotted part, build ignored when absent") << "1.0.0"
                                                                 << "1.0.0+3" << -1;
    QTest::newRow("separators do not matter") << "1-2_3"
                                              << "1.2.3" << 0;
    // The largest signed 64-bit number must still be accepted. It differs from its neighbour by
    // one, a difference that would be lost if the parts were compared as floating-point numbers.
    QTest::newRow("largest 64-bit value") << "9223372036854775807"
                                          << "9223372036854775806" << 1;
}

void TestRemoteConfig::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(compareVersions(a, b), expected);
    // Swapping the arguments must flip the sign, so every row also tests the opposite direction,
    // and equal versions must give 0 both ways.
    QCOMPARE(compareVersions(b, a), -expected);
}

void TestRemoteConfig::compareOverflow()
{
    // The second part is one above the largest signed 64-bit value, so it must be reported as an
    // error and neither wrap round nor be cut to the limit.
    QVERIFY_THROWS_EXCEPTION(FormatError, compareVersions("1.9223372036854775808", "1.0"));
    // The same rule holds for the second argument, here with an oversized first part.
    QVERIFY_THROWS_EXCEPTION(FormatError, compareVersions("1.0", "99999999999999999999999"));
}

VELTOPID_TEST_MAIN(TestRemoteConfig)
#include "tst_remote_config.moc"
