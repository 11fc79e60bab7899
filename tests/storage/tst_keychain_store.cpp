// The keychain store against a real Secret Service. scripts/test provides one: a private D-Bus session
// with an unlocked keyring of its own. Outside that wrapper the tests are skipped.
#include "core/storage/secure_store.h"
#include "core/storage/session_store.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The exact opening the store's message must have when the keychain cannot be reached. It is
// compared as text, so a change of wording or punctuation in the store has to be repeated here.
const QString kUnreachable = QStringLiteral("无法访问系统钥匙串（请确认钥匙串服务正在运行并已解锁）：");

// A new name for each call: 64 random bits as 16 hexadecimal digits padded with zeros, so 255
// would end in 00000000000000ff. Two stores, or two runs against one keyring, therefore do not
// meet each other's entries.
QString uniqueService()
{
    return QStringLiteral("VeltoPID-test-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

} // namespace

// Qt Test runs these slots in the order they are declared, and the order matters:
// unreachableServiceIsReported has to stay ahead of the tests that reach the keyring.
class TestKeychainStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unreachableServiceIsReported();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void missingKeys();
    void servicesAreSeparate();
    void sessionRoundTrip();

private:
    // Shared by the whole run, since cleanupTestCase can only reach entries under the service name
    // they were written with.
    KeychainSecureStore m_store{uniqueService()};
    // Keys are added before their first write, so a check that fails halfway still leaves them
    // listed for the clean-up.
    QStringList m_usedKeys;
};

void TestKeychainStore::initTestCase()
{
    // A skip here skips the whole class. The list of used keys is then still empty, so the
    // clean-up has nothing to remove.
    if (qEnvironmentVariableIsEmpty("VELTOPID_TEST_KEYRING_HOME"))
        QSKIP("needs the private keyring of scripts/test (VELTOPID_TEST_KEYRING_HOME is not set)");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("no D-Bus session: run the tests through scripts/test");
}

void TestKeychainStore::cleanupTestCase()
{
    // Leave nothing behind in the keyring, even after a failure.
    for (const QString &key : std::as_const(m_usedKeys)) {
        // Each key has its own try, so that one failing removal does not keep the remaining keys
        // in the keyring.
        try {
            testing::wait(m_store.remove(key));
        } catch (const SecureStoreError &) {
        }
    }
}

void TestKeychainStore::unreachableServiceIsReported()
{
    // Runs first: the session bus address is read only when the process first connects.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // A path under the test's own root where no socket exists, so connecting fails whatever bus
    // the machine runs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + testenv::root().toUtf8() + "/no-such-bus");
    // Stays empty when the read does not throw; the check waits until the address is back in
    // place.
    std::optional<QString> message;
    try {
        testing::wait(m_store.read(QStringLiteral("probe")));
    } catch (const SecureStoreError &error) {
        message = error.message();
    }
    // Restored before the first check, because a failing QVERIFY2 returns at once and would leave
    // the later tests on the dead address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QVERIFY2(message, "reading without a session bus did not fail");
    QVERIFY2(message->startsWith(kUnreachable), qPrintable(*message));
    // The keychain's own reason follows the sentence.
    QVERIFY2(message->size() > kUnreachable.size(), qPrintable(*message));

    // The failed bus connection lingers in the process for a moment; once it is gone the same store must
    // work again, as it does when the user starts the keychain service after a failure.
    const auto reachable = [this] {
        // The macro below evaluates this again and again for up to five seconds, so a failure has
        // to become false instead of an exception that would end the test.
        try {
            testing::wait(m_store.read(QStringLiteral("probe")));
            return true;
        } catch (const SecureStoreError &) {
            return false;
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(reachable(), 5000);
}

void TestKeychainStore::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("replacement");

    QTest::newRow("plain") << "access-token-1"
                           << "access-token-2";
    QTest::newRow("chinese") << "小猫的令牌 🐱"
                             << "新的令牌";
    // 16385 characters, then a replacement of five: nothing of the longer value may remain behind
    // the shorter one.
    QTest::newRow("long token") << QString(8192, u'x') + u'.' + QString(8192, u'y') << "short";
    // An empty value must read back as present and empty; std::nullopt is reserved for a key that
    // is not there.
    QTest::newRow("empty") << ""
                           << "not empty";
    QTest::newRow("json") << R"({"id":"u1","nickname":"小猫"})"
                          << "{}";
}

void TestKeychainStore::valuesRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QString, replacement);
    // The row's name is part of the key, as in "round-trip-json", so the rows cannot see each
    // other's values.
    const QString key = QStringLiteral("round-trip-") + QTest::currentDataTag();
    m_usedKeys.append(key);

    try {
        testing::wait(m_store.write(key, value));
        QCOMPARE(testing::wait(m_store.read(key)), value);

        testing::wait(m_store.write(key, replacement));
        QCOMPARE(testing::wait(m_store.read(key)), replacement);

        testing::wait(m_store.remove(key));
        QCOMPARE(testing::wait(m_store.read(key)), std::nullopt);
    } catch (const SecureStoreError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

// A key that was never written is an ordinary case for both calls: reading gives std::nullopt, and
// removing completes without an error.
void TestKeychainStore::missingKeys()
{
    try {
        QCOMPARE(testing::wait(m_store.read(QStringLiteral("never-written"))), std::nullopt);
        testing::wait(m_store.remove(QStringLiteral("never-written")));
    } catch (const SecureStoreError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

void TestKeychainStore::servicesAreSeparate()
{
    KeychainSecureStore other(uniqueService());
    const QString key = QStringLiteral("shared-key");
    m_usedKeys.append(key);

    try {
        testing::wait(m_store.write(key, QStringLiteral("mine")));
        QCOMPARE(testing::wait(other.read(key)), std::nullopt);
        // Removing the key through the other service must leave the entry of the first one alone,
        // which the next read confirms.
        testing::wait(other.remove(key));
        QCOMPARE(testing::wait(m_store.read(key)), QStringLiteral("mine"));
        testing::wait(m_store.remove(key));
    } catch (const SecureStoreError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

void TestKeychainStore::sessionRoundTrip()
{
    // All five are listed although clear() runs below: the remember-me choice survives it, so only
    // cleanupTestCase takes that entry out of the keyring.
    m_usedKeys << SessionStore::kAccessToken << SessionStore::kRefreshToken
               << SessionStore::kRefreshTokenExpiresAt << SessionStore::kSessionUser
               << SessionStore::kRememberMe;
    SessionStore session(m_store);
    AuthTokens tokens;
    tokens.user.id = QStringLiteral("u42");
    tokens.user.username = QStringLiteral("neko");
    tokens.user.nickname = QStringLiteral("小猫");
    tokens.token = QStringLiteral("access-1");
    tokens.refreshToken = QStringLiteral("refresh-1");

    try {
        testing::wait(session.save(tokens, false));
        QCOMPARE(testing::wait(session.user()), tokens.user);
        QCOMPARE(testing::wait(session.accessToken()), QStringLiteral("access-1"));
        QCOMPARE(testing::wait(session.refreshToken()), QStringLiteral("refresh-1"));
        QCOMPARE(testing::wait(session.rememberMe()), false);

        testing::wait(session.clear());
        QCOMPARE(testing::wait(session.hasCredentials()), false);
        QCOMPARE(testing::wait(session.user()), std::nullopt);
        QCOMPARE(testing::wait(session.rememberMe()), false);
    } catch (const SecureStoreError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

VELTOPID_TEST_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
