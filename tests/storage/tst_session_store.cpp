// What the session store writes, in which order, and how it reads back damaged or missing entries.
#include "core/storage/session_store.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QPromise>
#include <QTest>
#include <vector>

// Lets test tables carry optional values, so that a row can tell a missing entry from one that
// holds empty text.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// A session with every field used here filled in. The tests repeat these values as literals, so
// changing one means changing the expectations too.
AuthTokens sampleTokens()
{
    AuthTokens tokens;
    tokens.user.id = QStringLiteral("u42");
    tokens.user.username = QStringLiteral("neko");
    tokens.user.nickname = QStringLiteral("小猫");
    tokens.user.email = QStringLiteral("neko@example.com");
    tokens.token = QStringLiteral("access-1");
    tokens.refreshToken = QStringLiteral("refresh-1");
    tokens.refreshTokenExpiresAt = QStringLiteral("2030-01-02T03:04:05Z");
    return tokens;
}

// A store whose reads wait until the test opens the gate, as a keychain answers after a while.
class GatedStore : public MemorySecureStore {
public:
    // The promise is started here and finished in open(); in between, its future keeps every read
    // waiting.
    GatedStore() { m_gate.start(); }

    // The key is taken by value because the coroutine is suspended at the gate and may resume
    // after the caller's argument is gone.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Counted before the wait, so a test can see how many reads have reached the store while
        // none has been answered.
        ++reads;
        const QFuture<void> gate = m_gate.future();
        co_await gate;
        // The value, or the failure set with failOn(), is looked up only after the gate has
        // opened, so callers see either outcome late.
        co_return co_await MemorySecureStore::read(std::move(key));
    }

    // Works once and for good: the finished future no longer holds back reads that start later.
    void open()
    {
        m_gate.finish();
        // Let the reads waiting at the gate resume.
        QCoreApplication::processEvents();
    }

    int reads = 0;

private:
    QPromise<void> m_gate;
};

const QString kRemember = QString::fromLatin1(SessionStore::kRememberMe);
const QString kUser = QString::fromLatin1(SessionStore::kSessionUser);

} // namespace

// Each test makes its own in-memory store, so none depends on what another left behind. Most look
// from two sides: through the session's own calls, and directly at the entries and the operation
// log beneath it. Only the tests about overlapping reads need the gated store.
class TestSessionStore : public QObject {
    Q_OBJECT

private slots:
    void freshInstallHasNothing();
    void saveWritesInOrder();
    void rememberMeChoice_data();
    void rememberMeChoice();
    void saveReplacesPreviousSession();
    void hasCredentials_data();
    void hasCredentials();
    void unreadableUserIsNoneAndKept_data();
    void unreadableUserIsNoneAndKept();
    void clearKeepsChoiceAndQuickLogin();
    void pendingSsoRoundTrip();
    void storeFailuresReachTheCaller();
    void accessTokenKeptInMemory();
    void concurrentAccessTokenReadsShareOne_data();
    void concurrentAccessTokenReadsShareOne();
    void aReadOutlivingTheStoreTouchesNothingOfIt();

private:
    // The operations logged since `from`.
    static QStringList logSince(const MemorySecureStore &memory, qsizetype from)
    {
        // Take the log's size before the step under test and pass it here. After a first save that
        // logged five writes, mid(5) starts at the first operation of the next step.
        return memory.log().mid(from);
    }
};

void TestSessionStore::freshInstallHasNothing()
{
    MemorySecureStore memory;
    SessionStore session(memory);

    QCOMPARE(testing::wait(session.hasCredentials()), false);
    QCOMPARE(testing::wait(session.user()), std::nullopt);
    QCOMPARE(testing::wait(session.accessToken()), std::nullopt);
    QCOMPARE(testing::wait(session.refreshToken()), std::nullopt);
    // With no choice stored, the answer is to remember.
    QCOMPARE(testing::wait(session.rememberMe()), true);
    QCOMPARE(testing::wait(session.pendingSso()), (PendingSso{std::nullopt, std::nullopt}));
    // The log records writes and removals, not reads. Its being empty shows that asking did not
    // store any defaults.
    QVERIFY(memory.log().isEmpty());
}

void TestSessionStore::saveWritesInOrder()
{
    MemorySecureStore memory;
    SessionStore session(memory);
    const AuthTokens tokens = sampleTokens();

    testing::wait(session.save(tokens, false));

    // The order decides what a save that breaks off leaves behind. The refresh token and its
    // expiry come first, so by the time the access token is written the means to renew it is
    // already stored; storeFailuresReachTheCaller stops a save at that point.
    QCOMPARE(memory.log(), (QStringList{"write:refresh_token", "write:refresh_token_expires_at",
                                        "write:access_token", "write:session_user", "write:remember_me"}));
    QCOMPARE(memory.values().value("refresh_token"), "refresh-1");
    QCOMPARE(memory.values().value("refresh_token_expires_at"), "2030-01-02T03:04:05Z");
    QCOMPARE(memory.values().value("access_token"), "access-1");
    QCOMPARE(memory.values().value("remember_me"), "false");
    // Compact JSON, so the entry stays one line in keychain viewers.
    const QString userText = memory.values().value(kUser);
    QVERIFY(!userText.contains(u'\n'));
    // Compared as parsed objects, so the order of the members in the text does not matter.
    QCOMPARE(QJsonDocument::fromJson(userText.toUtf8()).object(), tokens.user.toJson());

    QCOMPARE(testing::wait(session.user()), tokens.user);
    QCOMPARE(testing::wait(session.accessToken()), "access-1");
    QCOMPARE(testing::wait(session.refreshToken()), "refresh-1");
    QCOMPARE(testing::wait(session.hasCredentials()), true);
    QCOMPARE(testing::wait(session.rememberMe()), false);
}

// Each row gives the entry found before the save, the choice passed to save(), the entry expected
// afterwards and what rememberMe() then answers.
void TestSessionStore::rememberMeChoice_data()
{
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<std::optional<bool>>("given");
    QTest::addColumn<std::optional<QString>>("storedAfter");
    QTest::addColumn<bool>("expected");

    const std::optional<QString> none;
    // Stands for a save without a choice, which must leave the stored entry as it is, even when
    // there is none.
    const std::optional<bool> notGiven;
    QTest::newRow("never chosen") << none << notGiven << none << true;
    QTest::newRow("false kept") << std::optional<QString>("false") << notGiven
                                << std::optional<QString>("false") << false;
    QTest::newRow("true kept") << std::optional<QString>("true") << notGiven << std::optional<QString>("true")
                               << true;
    // A given choice replaces the stored one: "false" is found, true is passed, "true" is stored
    // and the answer is true.
    QTest::newRow("false to true") << std::optional<QString>("false") << std::optional<bool>(true)
                                   << std::optional<QString>("true") << true;
    QTest::newRow("true to false") << std::optional<QString>("true") << std::optional<bool>(false)
                                   << std::optional<QString>("false") << false;
    // Anything but the exact text "false" counts as remembered.
    QTest::newRow("odd text") << std::optional<QString>("FALSE") << notGiven
                              << std::optional<QString>("FALSE") << true;
    QTest::newRow("empty text") << std::optional<QString>("") << notGiven << std::optional<QString>("")
                                << true;
}

void TestSessionStore::rememberMeChoice()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(std::optional<bool>, given);
    QFETCH(std::optional<QString>, storedAfter);
    QFETCH(bool, expected);

    MemorySecureStore memory;
    // Put in place directly, so the log holds nothing but what save() does.
    if (stored)
        memory.values().insert(kRemember, *stored);
    SessionStore session(memory);

    testing::wait(session.save(sampleTokens(), given));

    // For "never chosen" the key must still be missing after the save, although the answer is
    // true: the default is not written down.
    QCOMPARE(memory.values().contains(kRemember), storedAfter.has_value());
    if (storedAfter)
        QCOMPARE(memory.values().value(kRemember), *storedAfter);
    // The value alone cannot tell an untouched entry from one rewritten with the same text, as in
    // "true kept"; the log can.
    QCOMPARE(memory.log().contains("write:remember_me"), given.has_value());
    QCOMPARE(testing::wait(session.rememberMe()), expected);
}

// A second save over an existing session, with less data and no choice, must replace everything
// but the remember-me entry.
void TestSessionStore::saveReplacesPreviousSession()
{
    MemorySecureStore memory;
    SessionStore session(memory);
    testing::wait(session.save(sampleTokens(), false));

    AuthTokens renewed;
    // User name, nickname and e-mail are left out on purpose: if the old record were merged
    // instead of replaced, "neko" would show up in the comparison below.
    renewed.user.id = QStringLiteral("u42");
    renewed.token = QStringLiteral("access-2");
    renewed.refreshToken = QStringLiteral("refresh-2");
    const qsizetype before = memory.log().size();
    testing::wait(session.save(renewed));

    // Four writes instead of five, as no choice was passed; the false from the first save is still
    // in force at the end.
    QCOMPARE(logSince(memory, before), (QStringList{"write:refresh_token", "write:refresh_token_expires_at",
                                                    "write:access_token", "write:session_user"}));
    QCOMPARE(testing::wait(session.accessToken()), "access-2");
    QCOMPARE(testing::wait(session.refreshToken()), "refresh-2");
    // No expiry from the service replaces the old one with empty text.
    QCOMPARE(memory.values().value("refresh_token_expires_at"), "");
    // value() gives an empty string for a missing key too, so this check is what proves the entry
    // was written.
    QVERIFY(memory.values().contains("refresh_token_expires_at"));
    // Members the new user lacks must not survive from the old record.
    QCOMPARE(testing::wait(session.user()), renewed.user);
    QCOMPARE(testing::wait(session.rememberMe()), false);
}

// One token that is not empty is enough, whichever of the two it is. Empty text counts the same as
// a missing entry.
void TestSessionStore::hasCredentials_data()
{
    QTest::addColumn<std::optional<QString>>("access");
    QTest::addColumn<std::optional<QString>>("refresh");
    QTest::addColumn<bool>("expected");

    const std::optional<QString> none;
    // An entry that exists but holds no text, unlike none, for which the test inserts nothing.
    const std::optional<QString> empty(QString(""));
    const std::optional<QString> token(QStringLiteral("t"));
    QTest::newRow("neither") << none << none << false;
    // With the access token gone, the refresh token alone still counts as being signed in.
    QTest::newRow("only refresh token left") << none << token << true;
    QTest::newRow("only access token") << token << none << true;
    QTest::newRow("empty access, no refresh") << empty << none << false;
    QTest::newRow("both empty") << empty << empty << false;
    QTest::newRow("empty access, refresh") << empty << token << true;
}

void TestSessionStore::hasCredentials()
{
    QFETCH(std::optional<QString>, access);
    QFETCH(std::optional<QString>, refresh);
    QFETCH(bool, expected);

    MemorySecureStore memory;
    if (access)
        memory.values().insert("access_token", *access);
    if (refresh)
        memory.values().insert("refresh_token", *refresh);
    SessionStore session(memory);

    QCOMPARE(testing::wait(session.hasCredentials()), expected);
}

// Two kinds of damage: text that is not valid JSON, and valid JSON that is not an object, such as
// null, an array or a string.
void TestSessionStore::unreadableUserIsNoneAndKept_data()
{
    QTest::addColumn<QString>("stored");

    QTest::newRow("null") << "null";
    QTest::newRow("array") << "[1]";
    QTest::newRow("broken JSON") << "{broken";
    QTest::newRow("empty") << "";
    QTest::newRow("string") << "\"neko\"";
    // The start is a complete object, but the text as a whole does not parse, so the id in front
    // must not be used.
    QTest::newRow("object then garbage") << "{\"id\":\"u1\"} x";
}

void TestSessionStore::unreadableUserIsNoneAndKept()
{
    QFETCH(QString, stored);

    MemorySecureStore memory;
    memory.values().insert(kUser, stored);
    memory.values().insert("access_token", "access-1");
    SessionStore session(memory);

    QCOMPARE(testing::wait(session.user()), std::nullopt);
    // Reading must not repair or delete the entry: the text stays exactly as it was, and the log
    // shows no operation.
    QCOMPARE(memory.values().value(kUser), stored);
    QVERIFY(memory.log().isEmpty());
    // The tokens still count: a damaged user record does not sign anyone out.
    QCOMPARE(testing::wait(session.hasCredentials()), true);
}

void TestSessionStore::clearKeepsChoiceAndQuickLogin()
{
    MemorySecureStore memory;
    SessionStore session(memory);
    testing::wait(session.save(sampleTokens(), false));
    // A sign-in that is still under way, which signing out must not break off.
    testing::wait(session.savePendingSso("state-1", "verifier-1"));

    // Seven operations so far, five from save() and two from savePendingSso(); the comparison
    // starts after them.
    const qsizetype before = memory.log().size();
    testing::wait(session.clear());

    QCOMPARE(logSince(memory, before),
             (QStringList{"remove:access_token", "remove:refresh_token", "remove:refresh_token_expires_at",
                          "remove:session_user"}));
    QStringList left = memory.values().keys();
    // Sorted so that the comparison does not depend on the order in which the container lists its
    // keys.
    left.sort();
    QCOMPARE(left, (QStringList{"pending_sso_state", "pending_sso_verifier", "remember_me"}));
    QCOMPARE(testing::wait(session.hasCredentials()), false);
    QCOMPARE(testing::wait(session.user()), std::nullopt);
    // The false saved above is still the answer. Had the entry been removed, the default of true
    // would come back.
    QCOMPARE(testing::wait(session.rememberMe()), false);
    QCOMPARE(testing::wait(session.pendingSso()), (PendingSso{"state-1", "verifier-1"}));

    // Clearing again is harmless.
    testing::wait(session.clear());
    QCOMPARE(testing::wait(session.hasCredentials()), false);
}

void TestSessionStore::pendingSsoRoundTrip()
{
    MemorySecureStore memory;
    SessionStore session(memory);

    testing::wait(session.savePendingSso("state-1", "verifier-1"));
    QCOMPARE(memory.log(), (QStringList{"write:pending_sso_state", "write:pending_sso_verifier"}));
    QCOMPARE(testing::wait(session.pendingSso()), (PendingSso{"state-1", "verifier-1"}));

    // A half-written pair reads back as it is, for the caller to reject.
    memory.values().remove("pending_sso_verifier");
    // The state is returned without its verifier: the store does not treat the half pair as
    // nothing.
    QCOMPARE(testing::wait(session.pendingSso()), (PendingSso{"state-1", std::nullopt}));

    testing::wait(session.clearPendingSso());
    // Skips the two writes logged at the start. The direct removal above is not logged, and the
    // verifier's removal is asked for although the entry is already gone.
    QCOMPARE(memory.log().mid(2), (QStringList{"remove:pending_sso_state", "remove:pending_sso_verifier"}));
    QCOMPARE(testing::wait(session.pendingSso()), (PendingSso{std::nullopt, std::nullopt}));
}

void TestSessionStore::storeFailuresReachTheCaller()
{
    MemorySecureStore memory;
    SessionStore session(memory);
    // The old session differs from the new one in both tokens and the expiry, so each entry shows
    // afterwards which save wrote it.
    AuthTokens old = sampleTokens();
    old.token = QStringLiteral("access-old");
    old.refreshToken = QStringLiteral("refresh-old");
    testing::wait(session.save(old, true));

    // Not atomic: what was written before the failure stays written.
    memory.failOn("access_token");
    AuthTokens renewed = sampleTokens();
    renewed.refreshTokenExpiresAt = QStringLiteral("2031-01-01T00:00:00Z");
    // The access token is the third write, so two entries are new and the rest are old:
    // "refresh-1" has replaced "refresh-old", while "access-old" and the choice "true" remain.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(session.save(renewed, false)));
    QCOMPARE(memory.values().value("refresh_token"), "refresh-1");
    QCOMPARE(memory.values().value("refresh_token_expires_at"), "2031-01-01T00:00:00Z");
    QCOMPARE(memory.values().value("access_token"), "access-old");
    QCOMPARE(memory.values().value("remember_me"), "true");
    // This store still knows its access token; a fresh one must read it and fail.
    SessionStore fresh(memory);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(fresh.hasCredentials()));
    // The key set to fail breaks removals as well as reads and writes, and clear() has to pass
    // that on too.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(session.clear()));

    // A failing read is an error, not a missing or damaged entry.
    memory.clearFailures();
    // Both have a quiet answer for a missing entry, std::nullopt and true. A caller given those
    // would mistake a keychain that is out of reach for a fresh install.
    memory.failOn(kUser);
    memory.failOn(kRemember);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(session.user()));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(session.rememberMe()));
}

VELTOPID_TEST_MAIN(TestSessionStore)
void TestSessionStore::accessTokenKeptInMemory()
{
    MemorySecureStore memory;
    // Inserted directly and not through save(), so the session has not come across the token yet.
    memory.values().insert("access_token", "stored");
    SessionStore session(memory);
    // Tells only what the session already holds: the entry exists, but nothing has been read so
    // far.
    QCOMPARE(session.knownAccessToken(), std::nullopt);

    // Read once, then answered from memory: a broken keychain no longer matters for it.
    QCOMPARE(testing::wait(session.accessToken()), "stored");
    // From here a read of this key would throw, so the next answer can only come from memory.
    memory.failOn("access_token");
    QCOMPARE(testing::wait(session.accessToken()), "stored");
    QCOMPARE(session.knownAccessToken(), "stored");
    memory.clearFailures();

    // Sign-in and renewal reach the next request, sign-out too.
    testing::wait(session.save(sampleTokens()));
    // Known right after the save, with no read in between, and in place of the earlier "stored".
    QCOMPARE(session.knownAccessToken(), "access-1");
    // Every read from memory gives it, not just the first.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(testing::wait(session.accessToken()), "access-1");
    QCOMPARE(session.knownAccessToken(), "access-1");
    testing::wait(session.clear());
    // Signing out must drop the copy together with the entry; otherwise requests would go on using
    // a token that is no longer stored.
    QCOMPARE(session.knownAccessToken(), std::nullopt);
    QCOMPARE(testing::wait(session.accessToken()), std::nullopt);

    // The refresh token is never remembered: another process may have rotated it.
    testing::wait(session.save(sampleTokens()));
    // Changes the entry behind the session's back, as another process would; the next read has to
    // see it.
    memory.values().insert("refresh_token", "rotated-elsewhere");
    QCOMPARE(testing::wait(session.refreshToken()), "rotated-elsewhere");

    // A failed write leaves the copy as the store has it.
    memory.failOn("access_token");
    AuthTokens next = sampleTokens();
    next.token = QStringLiteral("access-2");
    // The copy may change only once the write has succeeded. If "access-2" were kept here, memory
    // and store would disagree until the next run.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, testing::wait(session.save(next)));
    QCOMPARE(session.knownAccessToken(), "access-1");
}

// Both outcomes have to reach every waiting caller, but only a success may be kept for later
// calls.
void TestSessionStore::concurrentAccessTokenReadsShareOne_data()
{
    QTest::addColumn<bool>("failing");
    QTest::newRow("read succeeds") << false;
    QTest::newRow("read fails") << true;
}

void TestSessionStore::concurrentAccessTokenReadsShareOne()
{
    QFETCH(bool, failing);
    GatedStore store;
    store.values().insert("access_token", "stored");
    if (failing)
        store.failOn("access_token");
    SessionStore session(store);

    // Three callers before the keychain answers: one read, and every caller gets its outcome.
    std::vector<QCoro::Task<std::optional<QString>>> callers;
    // A QCoro task starts running when it is called, so after the loop all three callers are
    // already waiting at the gate.
    for (int i = 0; i < 3; ++i)
        callers.push_back(session.accessToken());
    // The second and third caller have joined the first one's read instead of sending their own to
    // the keychain.
    QCOMPARE(store.reads, 1);
    store.open();
    for (QCoro::Task<std::optional<QString>> &caller : callers) {
        if (failing)
            QVERIFY(testing::failureOf<SecureStoreError>(std::move(caller)));
        else
            QCOMPARE(testing::wait(std::move(caller)), "stored");
    }

    // Afterwards: from memory when it was read, afresh after a failure.
    store.clearFailures();
    QCOMPARE(testing::wait(session.accessToken()), "stored");
    // After a success the extra call adds no read, so the count stays at 1. A failure is not
    // remembered, so the call reads again, making 2, and finds the entry now that it no longer
    // fails.
    QCOMPARE(store.reads, failing ? 2 : 1);
}

// The application context (and with it the store) is deleted while the keychain is still being read:
// when the answer comes, the read and its waiters touch nothing of the store (the asan run proves it),
// and the waiters are told rather than left hanging.
void TestSessionStore::aReadOutlivingTheStoreTouchesNothingOfIt()
{
    // The secure store itself lives until the end of the test; only the session on top of it goes
    // away early.
    GatedStore store;
    store.values().insert("access_token", "stored");
    auto session = std::make_unique<SessionStore>(store);
    QCoro::Task<std::optional<QString>> first = session->accessToken();
    // Needs the access token too and so joins the read under way, which is why the count below is
    // 1. This gives two different kinds of waiter.
    QCoro::Task<bool> second = session->hasCredentials();
    QCOMPARE(store.reads, 1);
    // Both tasks are suspended at this point, and the read they depend on is still unanswered.
    session.reset();
    store.open();
    // The keychain does deliver "stored", but the session it was meant for is gone, so both
    // callers get a SecureStoreError instead of the value.
    QVERIFY(testing::failureOf<SecureStoreError>(std::move(first)));
    QVERIFY(testing::failureOf<SecureStoreError>(std::move(second)));
}

#include "tst_session_store.moc"
