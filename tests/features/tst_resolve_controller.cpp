// Looking up artworks, and the asynchronous values the artwork screens show.
#include "core/state/async_value.h"
#include "domain/models/decode_error.h"
#include "data/velto_pid_repository.h"
#include "features/home/resolve_controller.h"
#include "support/app_fixture.h"
#include "support/coro_wait.h"
#include "support/test_env.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds the data of one work with a single page. Only the id and the title differ between calls,
// so tests tell works apart by those two; the page, the author and the empty tag list are fixed.
QJsonObject artwork(const QString &pixivId, const QString &title = "作品")
{
    return {{"pixivId", pixivId},
            {"title", title},
            {"author", QJsonObject{{"name", "作者"}}},
            {"tags", QJsonArray{}},
            {"pages", QJsonArray{QJsonObject{{"pageIndex", 0},
                                             {"width", 10},
                                             {"height", 20},
                                             {"previewUrl", "/p/0"},
                                             {"downloadUrl", "/o/0"}}}}};
}

// Wraps the ids as a successful history answer, in the order given. The entries share one
// lastUsedAt, so a test that looks at the first entry relies on the order of the ids and not on
// the time.
QJsonObject history(const QStringList &ids)
{
    QJsonArray items;
    for (const QString &id : ids)
        items.append(QJsonObject{{"pixivId", id}, {"lastUsedAt", "2026-12-01T10:00:00Z"}});
    return AppFixture::ok(items);
}

} // namespace

// Each test takes a controller or an AsyncValue from a fresh context, drives it with
// testing::wait, and checks the published state together with the requests the fake service
// recorded. Where a test needs different answers to successive calls it enqueues them in the order
// of those calls; where one answer serves throughout it uses on(). asyncValueLifecycle alone needs
// no service: it builds its AsyncValue around a local coroutine.
class TestResolveController : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void blankInputShowsHintWithoutRequest();
    void inputIsTrimmedAndCacheModeSent_data();
    void inputIsTrimmedAndCacheModeSent();
    void failureKeepsArtworkAndSuccessClearsMessage();
    void malformedAnswerIsShownInChinese();
    void onlySuccessReloadsWatchedHistory();
    void asyncValueLifecycle();
    void asyncValueRefreshIsAwaitedAndOverlapsJoin();
    void aPastedListShowsItsFirstWork();
    void anAuthorsLinkShowsTheirWorks();

private:
    // Owns the fixture for one test. The controllers and values are held by reference from its
    // context, so none of them may be kept beyond cleanup().
    std::unique_ptr<AppFixture> m_app;
};

void TestResolveController::init()
{
    // A new fixture for each test, and for each data row, makes request counts start at zero; the
    // checks on exact counts depend on it. The context is made here because the tests call
    // context() straight away.
    m_app = std::make_unique<AppFixture>();
    m_app->newContext();
}

void TestResolveController::cleanup()
{
    // Qt Test runs cleanup() after a failed check too, so a broken test does not hand its fixture
    // on to the next one.
    m_app.reset();
}

void TestResolveController::blankInputShowsHintWithoutRequest()
{
    m_app->service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(artwork("1"))));
    ResolveController &resolver = m_app->context().resolveProvider();
    // A successful lookup comes first so that there is an artwork to lose. Without it the later
    // check for no artwork would pass on the initial state alone.
    testing::wait(resolver.resolve("1", CacheMode::Temporary));
    QVERIFY(resolver.state().artwork);

    // Space, tab and newline trim to nothing. The hint replaces the artwork, and the count below
    // stays at 1: only the first lookup was sent.
    testing::wait(resolver.resolve(" \t\n ", CacheMode::Temporary));
    QCOMPARE(resolver.state().artwork, std::nullopt);
    QCOMPARE(resolver.state().loading, false);
    QCOMPARE(resolver.state().error, ResolveController::kEmptyInput);
    QCOMPARE(m_app->service.count("POST", "/api/pixiv/resolve"), 1);
}

void TestResolveController::inputIsTrimmedAndCacheModeSent_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<CacheMode>("mode");
    QTest::addColumn<QString>("modeSent");
    QTest::newRow("number with spaces") << "  123456 \n"
                                        << "123456" << CacheMode::Temporary << "temporary";
    // Only the outer spaces go; the query part ?x=1 is still sent, so the link is not reduced to
    // its number.
    QTest::newRow("link unchanged") << " https://www.pixiv.net/artworks/123456?x=1 "
                                    << "https://www.pixiv.net/artworks/123456?x=1" << CacheMode::None
                                    << "none";
    QTest::newRow("anything else is the service's business") << "abc"
                                                             << "abc" << CacheMode::Keep << "keep";
}

void TestResolveController::inputIsTrimmedAndCacheModeSent()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(CacheMode, mode);
    QFETCH(QString, modeSent);
    m_app->service.on("POST", "/api/pixiv/resolve",
                      FakeResponse::json(200, AppFixture::ok(artwork("123456"))));
    testing::wait(m_app->context().resolveProvider().resolve(typed, mode));
    // The text and the mode are read from the recorded request, because the answer is the same for
    // every row and proves nothing about what was sent.
    const QJsonObject body = m_app->service.requestsTo("/api/pixiv/resolve").constLast().jsonBody();
    QCOMPARE(body.value("input").toString(), sent);
    QCOMPARE(body.value("cacheMode").toString(), modeSent);
}

void TestResolveController::failureKeepsArtworkAndSuccessClearsMessage()
{
    ResolveController &resolver = m_app->context().resolveProvider();
    // Three answers for three lookups, in this order: a work for "1", a 404 for "999", another
    // work for "2". Changing the order of the lookups below means changing the queue too.
    m_app->service.enqueue("POST", "/api/pixiv/resolve",
                           FakeResponse::json(200, AppFixture::ok(artwork("1", "第一"))));
    m_app->service.enqueue("POST", "/api/pixiv/resolve",
                           FakeResponse::json(404, AppFixture::failure("作品不存在")));
    m_app->service.enqueue("POST", "/api/pixiv/resolve",
                           FakeResponse::json(200, AppFixture::ok(artwork("2", "第二"))));

    testing::wait(resolver.resolve("1", CacheMode::Temporary));
    QList<ResolveState> states;
    // Connected after the first lookup, so the list holds only the states of the failing one when
    // its size is checked: one for the start and one for the end.
    connect(&resolver, &ResolveController::stateChanged, this, [&] { states << resolver.state(); });
    testing::wait(resolver.resolve("999", CacheMode::Temporary));
    QCOMPARE(states.size(), 2);
    QCOMPARE(states[0].loading, true);
    // The previous work stays in the loading state as well as in the failed one, so the screen is
    // not emptied while a lookup runs.
    QCOMPARE(states[0].artwork->title, QString("第一"));
    QCOMPARE(states[1].loading, false);
    QCOMPARE(states[1].artwork->title, QString("第一"));
    // The message comes from the body of the 404 answer, not from the status code.
    QCOMPARE(states[1].error, QString("作品不存在"));

    testing::wait(resolver.resolve("2", CacheMode::Temporary));
    QCOMPARE(resolver.state().artwork->title, QString("第二"));
    QCOMPARE(resolver.state().error, std::nullopt);
}

void TestResolveController::malformedAnswerIsShownInChinese()
{
    QJsonObject broken = artwork("1");
    // A string where the decoder expects an array. The status and the envelope are still those of
    // a success, so the failure arises only in decoding.
    broken.insert("pages", "none");
    m_app->service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(broken)));
    ResolveController &resolver = m_app->context().resolveProvider();
    // This must come before the lookup. Qt Test also fails the test if the expected message never
    // appears, so the line checks that the technical detail is logged while the user sees only the
    // fixed text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"pages\" must be an array"));
    testing::wait(resolver.resolve("1", CacheMode::Temporary));
    QCOMPARE(resolver.state().error, DecodeError::kMessage);
}

void TestResolveController::onlySuccessReloadsWatchedHistory()
{
    AppContext &context = m_app->context();
    // The first answer serves the read below, the second the reload after a successful lookup. The
    // lists differ in length, 1 and 2, so the size tells which one is shown.
    m_app->service.enqueue("GET", "/api/pixiv/history", FakeResponse::json(200, history({"1"})));
    m_app->service.enqueue("GET", "/api/pixiv/history", FakeResponse::json(200, history({"2", "1"})));
    AsyncValue &historyValue = context.historyProvider();
    // The history has to be read once before the lookups: an AsyncValue nobody has read ignores
    // invalidation, as asyncValueLifecycle shows.
    testing::wait(historyValue.get());

    m_app->service.enqueue("POST", "/api/pixiv/resolve",
                           FakeResponse::json(500, AppFixture::failure("失败")));
    testing::wait(context.resolveProvider().resolve("3", CacheMode::Temporary));
    // Still the one request from the first read: the failed lookup caused no reload.
    QCOMPARE(m_app->service.count("GET", "/api/pixiv/history"), 1);

    m_app->service.enqueue("POST", "/api/pixiv/resolve",
                           FakeResponse::json(200, AppFixture::ok(artwork("2"))));
    testing::wait(context.resolveProvider().resolve("2", CacheMode::Temporary));
    // The lookup does not wait for the history. When it returns, the reload has begun but not
    // ended, and QTRY_VERIFY below runs the event loop until it has.
    QVERIFY(historyValue.reloading());
    QCOMPARE(historyValue.value().toList().size(), 1); // the old list stays visible meanwhile
    QTRY_VERIFY(!historyValue.reloading());
    QCOMPARE(historyValue.value().toList().size(), 2);
    QCOMPARE(historyValue.value().toList().constFirst().toMap().value("pixivId").toString(), QString("2"));
}

void TestResolveController::asyncValueLifecycle()
{
    // The counter is also the loaded value, so a value names the load it came from. Both variables
    // are declared before the AsyncValue because its coroutine uses them by reference and they
    // must outlive it.
    int computed = 0;
    bool fail = false;
    AsyncValue value([&]() -> QCoro::Task<QVariant> {
        ++computed;
        // The pause makes each load end later than the call that starts it; otherwise the loading
        // and reloading states could not be observed. The fail flag is read after the pause, so it
        // must keep its value until the load ends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (fail)
            throw AppError("读取失败");
        co_return QVariant(computed);
    });

    // Nobody has read it: invalidating does nothing.
    value.invalidate();
    QCOMPARE(computed, 0);

    // The first read starts the first load.
    QVERIFY(value.loading());
    QTRY_VERIFY(value.hasValue());
    QCOMPARE(value.value().toInt(), 1);
    QVERIFY(!value.loading());

    // A failing reload keeps the old value visible until it ends, then shows the failure.
    fail = true;
    // An awaited refresh() passes the failure on to its caller, and the value records the same
    // message for those who only watch it.
    const auto failure = testing::failureOf<AppError>(value.refresh());
    QCOMPARE(failure->message(), QString("读取失败"));
    QVERIFY(value.hasError());
    QCOMPARE(value.error(), QString("读取失败"));
    QVERIFY(!value.hasValue());

    // The failure stays until the next invalidation.
    QCOMPARE(computed, 2);
    fail = false;
    value.invalidate();
    QVERIFY(value.reloading());
    QCOMPARE(value.error(), QString("读取失败"));
    QTRY_VERIFY(value.hasValue());
    // Load 1 gave 1, load 2 threw after counting, so load 3 gives 3.
    QCOMPARE(value.value().toInt(), 3);
    QVERIFY(!value.hasError());
}

void TestResolveController::asyncValueRefreshIsAwaitedAndOverlapsJoin()
{
    // The delay of 50 ms keeps the first load running while the second read arrives; with an
    // immediate answer the overlap would not be certain.
    m_app->service.on(
        "GET", "/api/pixiv/cookie",
        FakeResponse::json(200, AppFixture::ok(QJsonObject{{"bound", true}, {"pixivUserId", "42"}}))
            .withDelay(50));
    AsyncValue &status = m_app->context().cookieStatusProvider();
    // Two reads while the first load runs share it.
    auto first = status.get();
    const QVariant second = testing::wait(status.get());
    // The task is moved because a QCoro task cannot be copied. Both reads give the same value from
    // one request.
    QCOMPARE(testing::wait(std::move(first)), second);
    QCOMPARE(second.toMap().value("pixivUserId").toString(), QString("42"));
    QCOMPARE(m_app->service.count("GET", "/api/pixiv/cookie"), 1);

    // Unlike get(), refresh() asks again although a value is already there, which makes the count
    // 2.
    testing::wait(status.refresh());
    QCOMPARE(m_app->service.count("GET", "/api/pixiv/cookie"), 2);
}

void TestResolveController::aPastedListShowsItsFirstWork()
{
    m_app->service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(artwork("11"))));
    ResolveController &resolver = m_app->context().resolveProvider();
    // The text mixes a newline and a comma with a space as separators. It splits into three
    // entries, of which only the first is sent.
    testing::wait(resolver.resolve("https://www.pixiv.net/artworks/11\n22, 33", CacheMode::Keep));
    const QList<RecordedRequest> sent = m_app->service.requestsTo("/api/pixiv/resolve");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.constFirst().jsonBody().value("input").toString(), QString("https://www.pixiv.net/artworks/11"));
    QCOMPARE(resolver.state().entries, QStringList({"https://www.pixiv.net/artworks/11", "22", "33"}));
    QCOMPARE(resolver.state().artwork->pixivId, QString("11"));

    // One work again: the list is forgotten, and the text goes as typed.
    testing::wait(resolver.resolve(" 11 ", CacheMode::Keep));
    QCOMPARE(m_app->service.requestsTo("/api/pixiv/resolve").last().jsonBody().value("input").toString(), QString("11"));
    QVERIFY(resolver.state().entries.isEmpty());
}

void TestResolveController::anAuthorsLinkShowsTheirWorks()
{
    // Answers with one part of author 9's list. The total is 49 whatever ids are passed, so a part
    // may hold fewer works than its range covers.
    const auto slice = [](int offset, const QStringList &ids) {
        QJsonArray works;
        for (const QString &id : ids)
            works.append(QJsonObject{{"pixivId", id}, {"title", "t" + id}, {"pageCount", 2}, {"type", "manga"},
                                     {"coverUrl", "/c/" + id}});
        return FakeResponse::json(200, AppFixture::ok(QJsonObject{{"author", QJsonObject{{"id", "9"}, {"name", "画师"}}},
                                                                  {"total", 49},
                                                                  {"offset", offset},
                                                                  {"works", works}}));
    };
    // 49 works: 48 asked for at first, one of them hidden by Pixiv; then the last.
    QStringList first;
    // From 49 down to 2 makes 48 ids; leaving out 30 gives the 47 works checked below.
    for (int id = 49; id >= 2; --id)
        if (id != 30)
            first << QString::number(id);
    m_app->service.enqueue("GET", "/api/pixiv/users/9/works", slice(0, first));
    m_app->service.enqueue("GET", "/api/pixiv/users/9/works", slice(48, {"1"}));
    m_app->service.on("POST", "/api/pixiv/resolve", FakeResponse::json(200, AppFixture::ok(artwork("2"))));
    ResolveController &resolver = m_app->context().resolveProvider();

    testing::wait(resolver.resolve("https://www.pixiv.net/users/9/illustrations", CacheMode::Temporary));
    QCOMPARE(m_app->service.count("POST", "/api/pixiv/resolve"), 0);
    QVERIFY(resolver.state().showingAuthor);
    QCOMPARE(resolver.state().author->authorName, QString("画师"));
    QCOMPARE(resolver.state().author->works.size(), 47);
    QCOMPARE(resolver.state().author->works[1].coverUrl, QString("/c/48"));
    QVERIFY(resolver.state().author->hasMore());

    testing::wait(resolver.loadMoreWorks());
    // The next offset is 48, the number asked for, not 47, the number received. Positions count
    // from 0 at work 49, so offset 47 would bring work 2 a second time.
    QCOMPARE(m_app->service.requestsTo("/api/pixiv/users/9/works").last().query.queryItemValue("offset"), QString("48"));
    QCOMPARE(resolver.state().author->works.size(), 48);
    // 48 works are held against a total of 49, and still there is no more: the hidden work never
    // arrives, so comparing the list's size with the total would never come to an end.
    QVERIFY(!resolver.state().author->hasMore());
    // Nothing more to ask for.
    testing::wait(resolver.loadMoreWorks());
    QCOMPARE(m_app->service.count("GET", "/api/pixiv/users/9/works"), 2);

    // A cover opens its work; the author stays for the way back.
    testing::wait(resolver.resolve("2", CacheMode::Temporary));
    QVERIFY(!resolver.state().showingAuthor);
    QCOMPARE(resolver.state().artwork->pixivId, QString("2"));
    // Going back needs no waiting: the author's list was kept in the state while the work was
    // open.
    resolver.showAuthor();
    QVERIFY(resolver.state().showingAuthor);

    // A service without author lists says so; what is on screen stays.
    testing::wait(resolver.resolve("https://www.pixiv.net/users/8", CacheMode::Temporary));
    QCOMPARE(resolver.state().error, VeltoPidRepository::kNoAuthorWorks);
    QCOMPARE(resolver.state().author->authorId, QString("9"));
    // An author it does not know is told in its own words.
    m_app->service.on("GET", "/api/pixiv/users/7/works",
                      FakeResponse::json(404, QJsonObject{{"success", false}, {"error", "USER_NOT_FOUND"},
                                                          {"message", "作者不存在或没有作品"}}));
    // The older link form with the id in the query leads to the same works request as /users/7.
    testing::wait(resolver.resolve("https://www.pixiv.net/member.php?id=7", CacheMode::Temporary));
    QCOMPARE(resolver.state().error, QString("作者不存在或没有作品"));
}

// The moc file is included below because a class with Q_OBJECT is declared in this source file and
// not in a header.
VELTOPID_TEST_MAIN(TestResolveController)
#include "tst_resolve_controller.moc"
