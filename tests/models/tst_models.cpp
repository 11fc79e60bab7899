// Decoding of the records the service sends, their defaults and the answers they refuse.
#include "domain/models/ad_models.h"
#include "domain/models/auth_models.h"
#include "domain/models/cache_mode.h"
#include "domain/models/decode_error.h"
#include "domain/models/pixiv_models.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

// Feeds JSON answers to the record decoders and compares what comes out, refusals included. Most
// checks come as a pair: a function ending in _data fills a table of JSON and expected values, and
// Qt Test runs its partner once per row, where QFETCH picks up the columns by name. JSON text
// passes through parse() into fromJson(), while refusals go through decodeFailure(), which turns
// the exception into a text that can be searched. The tests share only constant text, so their
// order does not matter. The registrations below let the records travel as table columns.
Q_DECLARE_METATYPE(AppUser)
Q_DECLARE_METATYPE(AuthTokens)
Q_DECLARE_METATYPE(HistoryItem)
Q_DECLARE_METATYPE(PixivCookieStatus)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(CacheMode)

namespace {

// Turns the JSON text of a row into the object that the decoders take. A mistake in that text ends
// the whole test program, so it can't pass for a refusal by the decoder.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // This covers text that does not parse, which leaves a null document, and valid JSON whose top
    // level is an array. In the second case the parser's error string reports no error.
    if (!document.isObject())
        qFatal("test JSON is not an object: %s (%s)", json.constData(), qPrintable(error.errorString()));
    return document.object();
}

// The detail of the DecodeError that decoding raises, or no value when decoding succeeds. What a user
// sees is one Chinese sentence, whatever the detail.
template <typename T> std::optional<QString> decodeFailure(const QByteArray &json)
{
    // Only DecodeError counts as a refusal. Any other exception leaves this function and fails the
    // test instead of being read as a detail.
    try {
        T::fromJson(parse(json));
    } catch (const DecodeError &error) {
        // A wrong user text is returned in place of the detail, so the caller's search for the
        // member name runs on it and a failing row prints what the user would have seen.
        if (error.message() != DecodeError::kMessage)
            return QStringLiteral("shown to the user: ") + error.message();
        return error.detail();
    }
    return std::nullopt;
}

// A fragment without outer braces: the rows add the braces and append further members that begin
// with a comma.
const QByteArray validUser = R"("user": {"id": "u1", "username": "neko"})";

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data is not run as a
// test of its own but supplies rows to the slot with the same name before the suffix, so the two
// must be renamed together.
class TestModels : public QObject {
    Q_OBJECT

private slots:
    void appUserDecodes_data();
    void appUserDecodes();
    void appUserRoundTrips_data();
    void appUserRoundTrips();
    void authTokensDecode_data();
    void authTokensDecode();
    void numbersInTextForm_data();
    void numbersInTextForm();
    void malformedAnswersAreRefused_data();
    void malformedAnswersAreRefused();
    void artworkDecodes();
    void artworkFallsBackToDefaults_data();
    void artworkFallsBackToDefaults();
    void pageIntegersAreCutTowardZero_data();
    void pageIntegersAreCutTowardZero();
    void historyItemDecodes_data();
    void historyItemDecodes();
    void cookieStatusDecodes_data();
    void cookieStatusDecodes();
    void adConfigKeepsOnlyShowableItems();
    void adConfigFlagAndEmptyList();
    void cacheModeParse_data();
    void cacheModeParse();
    void cacheModeTexts_data();
    void cacheModeTexts();
};

// The values of a row must follow the order and the types of the columns, since Qt checks the
// types only when the rows are built.
void TestModels::appUserDecodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<AppUser>("expected");
    QTest::addColumn<QString>("displayName");

    QTest::newRow("empty object") << QByteArray("{}") << AppUser{} << u"VeltoUser"_s;
    // A null must not turn into the text "null": the record equals a default one, down to the
    // members without a value.
    QTest::newRow("nulls read as absent")
        << QByteArray(R"({"id": null, "username": null, "nickname": null, "role": null})") << AppUser{}
        << u"VeltoUser"_s;
    // Numbers and booleans become text instead of failing: 42 gives "42", 7 gives "7" and false
    // gives "false". The unnamed initialisers run in the order id, username, nickname, avatarUrl,
    // email, role.
    QTest::newRow("non-string values in text form")
        << QByteArray(R"({"id": 42, "username": "neko", "role": 7, "email": false})")
        << AppUser{u"42"_s, u"neko"_s, std::nullopt, std::nullopt, u"false"_s, u"7"_s} << u"neko"_s;
    QTest::newRow("every member")
        << QByteArray(R"({"id": "u1", "username": "neko", "nickname": "Neko", "avatarUrl": "https://a/1.png",
                          "email": "n@example.org", "role": "admin"})")
        << AppUser{.id = u"u1"_s,
                   .username = u"neko"_s,
                   .nickname = u"Neko"_s,
                   .avatarUrl = u"https://a/1.png"_s,
                   .email = u"n@example.org"_s,
                   .role = u"admin"_s}
        << u"Neko"_s;
    // Decoding keeps the three spaces, so nothing is lost when the record is written again. Only
    // displayName() treats them as blank and moves on to the username.
    QTest::newRow("blank nickname is kept but not shown")
        << QByteArray(R"({"username": "neko", "nickname": "   "})")
        << AppUser{u""_s, u"neko"_s, u"   "_s, std::nullopt, std::nullopt, std::nullopt} << u"neko"_s;
    // The check for blankness must not trim the result: " Neko " is shown with both of its spaces.
    QTest::newRow("nickname shown as stored")
        << QByteArray(R"({"username": "neko", "nickname": " Neko "})")
        << AppUser{u""_s, u"neko"_s, u" Neko "_s, std::nullopt, std::nullopt, std::nullopt} << u" Neko "_s;
}

void TestModels::appUserDecodes()
{
    QFETCH(QByteArray, json);
    QFETCH(AppUser, expected);
    QFETCH(QString, displayName);

    // The members are compared one at a time so that a failure names the member and prints both
    // values, which a single comparison of the records would not do.
    const AppUser user = AppUser::fromJson(parse(json));
    QCOMPARE(user.id, expected.id);
    QCOMPARE(user.username, expected.username);
    QCOMPARE(user.nickname, expected.nickname);
    QCOMPARE(user.avatarUrl, expected.avatarUrl);
    QCOMPARE(user.email, expected.email);
    QCOMPARE(user.role, expected.role);
    QCOMPARE(user.displayName(), displayName);
}

// Each row pairs a record with the exact keys its JSON may have. The keys are listed in sorted
// order because the test sorts the actual ones before comparing.
void TestModels::appUserRoundTrips_data()
{
    QTest::addColumn<AppUser>("user");
    QTest::addColumn<QStringList>("keys");

    // Members without a value are left out of the JSON, not written as null, while id and username
    // are written even for a default record.
    QTest::newRow("defaults") << AppUser{} << QStringList{u"id"_s, u"username"_s};
    QTest::newRow("only email") << AppUser{u"7"_s,       u"VeltoUser"_s,     std::nullopt,
                                           std::nullopt, u"n@example.org"_s, std::nullopt}
                                << QStringList{u"email"_s, u"id"_s, u"username"_s};
    // The empty email still gets its key. An empty text and no value are different states, and
    // both have to survive the round trip.
    QTest::newRow("every member") << AppUser{.id = u"u1"_s,
                                             .username = u"neko"_s,
                                             .nickname = u"  Neko "_s,
                                             .avatarUrl = u"https://a/1.png"_s,
                                             .email = u""_s,
                                             .role = u"admin"_s}
                                  << QStringList{u"avatarUrl"_s, u"email"_s, u"id"_s,
                                                 u"nickname"_s,  u"role"_s,  u"username"_s};
}

void TestModels::appUserRoundTrips()
{
    QFETCH(AppUser, user);
    QFETCH(QStringList, keys);

    const QJsonObject json = user.toJson();
    QStringList actualKeys = json.keys();
    actualKeys.sort();
    QCOMPARE(actualKeys, keys);
    for (const QString &key : keys)
        QVERIFY2(json.value(key).isString(), qPrintable(key));
    // The record is read back twice: from the object in memory, then from the same object written
    // out as text and parsed again, which also covers the quoting of its strings.
    QVERIFY(AppUser::fromJson(json) == user);
    QVERIFY(AppUser::fromJson(parse(QJsonDocument(json).toJson())) == user);
}

// The user built here has the same id and username as the shared fragment validUser, so a change
// to one needs the same change to the other.
void TestModels::authTokensDecode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<AuthTokens>("expected");

    AppUser user;
    user.id = u"u1"_s;
    user.username = u"neko"_s;
    // A numeric tokenExpiresIn is accepted, yet the expected record has no value for it: the
    // lifetime is checked for its type and otherwise leaves no trace in what is compared.
    QTest::newRow("complete") << QByteArray("{" + validUser + R"(, "token": "t", "refreshToken": "r",
                                            "refreshTokenExpiresAt": "2030-01-01T00:00:00Z",
                                            "tokenExpiresIn": 3600})")
                              << AuthTokens{user, u"t"_s, u"r"_s, u"2030-01-01T00:00:00Z"_s};
    // The expiry may be missing and then reads as an empty text, whereas a missing token or
    // refresh token makes the whole answer fail.
    QTest::newRow("no refresh expiry")
        << QByteArray("{" + validUser + R"(, "token": "t", "refreshToken": "r"})")
        << AuthTokens{user, u"t"_s, u"r"_s, u""_s};
    // Tokens are checked for being strings, not for their content, so empty ones pass. A user
    // object without members is enough too, and a null lifetime counts as absent.
    QTest::newRow("null lifetime, empty tokens")
        << QByteArray(R"({"user": {}, "token": "", "refreshToken": "", "tokenExpiresIn": null,
                          "refreshTokenExpiresAt": null})")
        << AuthTokens{AppUser{}, u""_s, u""_s, u""_s};
}

void TestModels::authTokensDecode()
{
    QFETCH(QByteArray, json);
    QFETCH(AuthTokens, expected);

    const AuthTokens tokens = AuthTokens::fromJson(parse(json));
    QVERIFY(tokens.user == expected.user);
    QCOMPARE(tokens.token, expected.token);
    QCOMPARE(tokens.refreshToken, expected.refreshToken);
    QCOMPARE(tokens.refreshTokenExpiresAt, expected.refreshTokenExpiresAt);
}

// The large values lie where a double can no longer hold each whole number. Passing through a
// double would turn 9007199254740993 into 9007199254740992, and the client would keep the id of
// something else.
void TestModels::numbersInTextForm_data()
{
    // The member "id" of an answer, as the service sends it, and the text the client keeps.
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << QByteArray("42") << u"42"_s;
    QTest::newRow("2^53") << QByteArray("9007199254740992") << u"9007199254740992"_s;
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << u"9007199254740993"_s;
    QTest::newRow("largest 64-bit") << QByteArray("9223372036854775807") << u"9223372036854775807"_s;
    QTest::newRow("negative") << QByteArray("-9007199254740993") << u"-9007199254740993"_s;
    // This is 2^64, too large for a 64-bit integer but exact as a double. The shortest form of
    // that double would be 1.8446744073709552e+19, so the row demands the plain digits.
    QTest::newRow("beyond 64 bits, no exponent") << QByteArray("18446744073709551616") << u"18446744073709551616"_s;
    QTest::newRow("fraction") << QByteArray("1.5") << u"1.5"_s;
    QTest::newRow("whole with a fraction part") << QByteArray("7.0") << u"7"_s;
    // Plain digits are not required at any size: a number this large keeps its exponent, written
    // with a plus sign.
    QTest::newRow("huge") << QByteArray("1e300") << u"1e+300"_s;
    // An object in the place of a text becomes its compact JSON, and the number inside it must
    // keep its last digit as well.
    QTest::newRow("inside an object") << QByteArray(R"({"n":9007199254740993})") << uR"({"n":9007199254740993})"_s;
}

void TestModels::numbersInTextForm()
{
    QFETCH(QByteArray, id);
    QFETCH(QString, text);
    // The value is put into the JSON without quotes, so the parser sees a real number or object.
    // With quotes, each row would just test the copying of a string.
    QCOMPARE(AppUser::fromJson(parse(R"({"id": )" + id + "}")).id, text);
}

// Lists the answers that must fail as a whole. The last column is the path of the offending member
// as the detail has to name it, so a refusal for another reason does not pass.
void TestModels::malformedAnswersAreRefused_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("member");

    const auto tokens = [](const QByteArray &members) { return QByteArray("{" + members + "}"); };
    QTest::newRow("token as number") << u"AuthTokens"_s
                                     << tokens(validUser + R"(, "token": 1, "refreshToken": "r")")
                                     << u"token"_s;
    QTest::newRow("token missing") << u"AuthTokens"_s << tokens(validUser + R"(, "refreshToken": "r")")
                                   << u"token"_s;
    QTest::newRow("refresh token null")
        << u"AuthTokens"_s << tokens(validUser + R"(, "token": "t", "refreshToken": null)")
        << u"refreshToken"_s;
    QTest::newRow("user missing") << u"AuthTokens"_s << tokens(R"("token": "t", "refreshToken": "r")")
                                  << u"user"_s;
    QTest::newRow("user null") << u"AuthTokens"_s
                               << tokens(R"("user": null, "token": "t", "refreshToken": "r")") << u"user"_s;
    QTest::newRow("user as string") << u"AuthTokens"_s
                                    << tokens(R"("user": "neko", "token": "t", "refreshToken": "r")")
                                    << u"user"_s;
    // The text "3600" is refused although the lifetime is not part of the compared record; null in
    // the same place is accepted by authTokensDecode().
    QTest::newRow("lifetime as string")
        << u"AuthTokens"_s
        << tokens(validUser + R"(, "token": "t", "refreshToken": "r", "tokenExpiresIn": "3600")")
        << u"tokenExpiresIn"_s;

    // A list of the wrong type is an error, unlike a wrong element inside a proper list, which
    // artworkDecodes() expects to be skipped.
    QTest::newRow("pages as string") << u"PixivArtwork"_s << QByteArray(R"({"pages": "1"})") << u"pages"_s;
    QTest::newRow("tags as object") << u"PixivArtwork"_s << QByteArray(R"({"tags": {"name": "a"}})")
                                    << u"tags"_s;
    QTest::newRow("author as string")
        << u"PixivArtwork"_s << QByteArray(R"({"author": "someone"})") << u"author"_s;
    // The path counts from zero, so the second page is pages[1]. One wrong member inside a page
    // object refuses the whole artwork instead of dropping that page.
    QTest::newRow("width as string in second page")
        << u"PixivArtwork"_s << QByteArray(R"({"pages": [{"width": 1}, {"width": "1200"}]})")
        << u"pages[1].width"_s;
    // A boolean is not taken as 0 or 1 where a number is expected.
    QTest::newRow("page index as boolean")
        << u"PixivArtwork"_s << QByteArray(R"({"pages": [{"pageIndex": true}]})") << u"pages[0].pageIndex"_s;

    QTest::newRow("ad items as object")
        << u"AdConfig"_s << QByteArray(R"({"adItems": {"id": "a"}})") << u"adItems"_s;
}

void TestModels::malformedAnswersAreRefused()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QString, member);

    // A row can carry a name but not a type, so this table leads from the name to the matching
    // instance of decodeFailure(). A record new to the rows needs an entry here.
    const QHash<QString, std::function<std::optional<QString>(const QByteArray &)>> decoders{
        {u"AuthTokens"_s, decodeFailure<AuthTokens>},
        {u"PixivArtwork"_s, decodeFailure<PixivArtwork>},
        {u"AdConfig"_s, decodeFailure<AdConfig>},
    };
    // This check has to come first: value() would return an empty std::function for an unknown
    // name, and calling that throws std::bad_function_call.
    QVERIFY(decoders.contains(record));
    const std::optional<QString> message = decoders.value(record)(json);
    // Leaves the function when there was no refusal, so the next line can read the optional.
    QVERIFY2(message, "decoded without error");
    // The quotes are part of the search. Without them "pages" would also be found in a detail
    // about pages[1].width.
    QVERIFY2(message->contains(u'"' + member + u'"'), qPrintable(*message));
}

void TestModels::artworkDecodes()
{
    // The input mixes good entries with stray ones. Of the five tags two are objects and remain,
    // and of the three pages the string in the middle is dropped; neither makes the decoding fail.
    const PixivArtwork artwork = PixivArtwork::fromJson(parse(R"({
        "pixivId": 12345678,
        "title": "夏の空",
        "author": {"name": "画家", "id": "99"},
        "tags": ["stray", {"name": "風景", "translation": "landscape"}, null, {"name": "空"}, 5],
        "pages": [
            {"pageIndex": 0, "width": 1200, "height": 1600,
             "previewUrl": "https://p/0_m.jpg", "downloadUrl": "https://p/0.png"},
            "stray",
            {"pageIndex": 1, "width": 800.9, "height": 600}
        ]
    })"));

    QCOMPARE(artwork.pixivId, u"12345678"_s);
    QCOMPARE(artwork.title, u"夏の空"_s);
    QCOMPARE(artwork.authorName, u"画家"_s);
    const QList<PixivTag> tags{{u"風景"_s, u"landscape"_s}, {u"空"_s, std::nullopt}};
    QVERIFY(artwork.tags == tags);
    // The second page has no addresses and gets empty texts, whereas a tag without a translation
    // has no value at all. Its width of 800.9 is cut to 800.
    const QList<PixivPage> pages{{0, 1200, 1600, u"https://p/0_m.jpg"_s, u"https://p/0.png"_s},
                                 {1, 800, 600, u""_s, u""_s}};
    // The sizes are compared first because a mismatch then prints both counts, while the
    // comparison after it can only report false.
    QCOMPARE(artwork.pages.size(), pages.size());
    QVERIFY(artwork.pages == pages);
}

// The two Chinese texts stand in for a missing title and a missing author name. They apply when
// the member is absent or null, not when it is an empty string, as the last row shows.
void TestModels::artworkFallsBackToDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authorName");

    QTest::newRow("empty object") << QByteArray("{}") << u"未命名作品"_s << u"未知作者"_s;
    QTest::newRow("nulls") << QByteArray(R"({"title": null, "author": null, "tags": null, "pages": null})")
                           << u"未命名作品"_s << u"未知作者"_s;
    // An author object without a name leads to the same default as no author at all.
    QTest::newRow("author without name")
        << QByteArray(R"({"author": {"id": 3}})") << u"未命名作品"_s << u"未知作者"_s;
    QTest::newRow("numbers in text form")
        << QByteArray(R"({"title": 2024, "author": {"name": 7}})") << u"2024"_s << u"7"_s;
    QTest::newRow("empty strings are kept")
        << QByteArray(R"({"title": "", "author": {"name": ""}})") << u""_s << u""_s;
}

void TestModels::artworkFallsBackToDefaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, title);
    QFETCH(QString, authorName);

    const PixivArtwork artwork = PixivArtwork::fromJson(parse(json));
    QCOMPARE(artwork.pixivId, u""_s);
    QCOMPARE(artwork.title, title);
    QCOMPARE(artwork.authorName, authorName);
    // No row supplies a tag or a page, so both lists must be empty, including the row where they
    // are null.
    QVERIFY(artwork.tags.isEmpty());
    QVERIFY(artwork.pages.isEmpty());
}

// Covers how a JSON number becomes a 64-bit integer: the fraction is dropped, absent and null give
// 0, and values out of range stop at the limits.
void TestModels::pageIntegersAreCutTowardZero_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("width");

    QTest::newRow("whole") << QByteArray(R"({"width": 1200})") << qint64(1200);
    QTest::newRow("fraction") << QByteArray(R"({"width": 1200.7})") << qint64(1200);
    // The negative value tells cutting from the alternatives: -3.9 gives -3, where rounding or
    // taking the floor would give -4.
    QTest::newRow("negative fraction") << QByteArray(R"({"width": -3.9})") << qint64(-3);
    QTest::newRow("below one") << QByteArray(R"({"width": 0.99})") << qint64(0);
    QTest::newRow("null") << QByteArray(R"({"width": null})") << qint64(0);
    QTest::newRow("missing") << QByteArray("{}") << qint64(0);
    // One above 2^53: reading it as a double would lose the final 3, so whole numbers need the
    // integer path.
    QTest::newRow("beyond double precision")
        << QByteArray(R"({"width": 9007199254740993})") << qint64(9007199254740993);
    // Converting a double this large straight to qint64 is undefined in C++. The expected result
    // is the nearest limit, here the maximum and in the next row the minimum.
    QTest::newRow("too large") << QByteArray(R"({"width": 1e300})") << std::numeric_limits<qint64>::max();
    QTest::newRow("too small") << QByteArray(R"({"width": -1e300})") << std::numeric_limits<qint64>::min();
}

void TestModels::pageIntegersAreCutTowardZero()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, width);

    QCOMPARE(PixivPage::fromJson(parse(json)).width, width);
}

void TestModels::historyItemDecodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<HistoryItem>("expected");

    QTest::newRow("empty object") << QByteArray("{}") << HistoryItem{};
    QTest::newRow("every member")
        << QByteArray(R"({"pixivId": "123", "lastUsedAt": "2024-05-01T10:00:00Z", "title": "夏",
                          "authorName": "画家"})")
        << HistoryItem{u"123"_s, u"2024-05-01T10:00:00Z"_s, u"夏"_s, u"画家"_s};
    // Null has two outcomes: lastUsedAt becomes an empty text, title has no value. The single
    // space in authorName is kept, since decoding does not trim it.
    QTest::newRow("numbers and nulls")
        << QByteArray(R"({"pixivId": 123, "lastUsedAt": null, "title": null, "authorName": " "})")
        << HistoryItem{u"123"_s, u""_s, std::nullopt, u" "_s};
}

void TestModels::historyItemDecodes()
{
    QFETCH(QByteArray, json);
    QFETCH(HistoryItem, expected);

    const HistoryItem item = HistoryItem::fromJson(parse(json));
    QCOMPARE(item.pixivId, expected.pixivId);
    QCOMPARE(item.lastUsedAt, expected.lastUsedAt);
    // Title and authorName are compared as optionals, so a missing value and an empty text count
    // as different.
    QCOMPARE(item.title, expected.title);
    QCOMPARE(item.authorName, expected.authorName);
}

// Only the JSON value true marks the account as bound. The string "true" and the number 1 read as
// false without an error, which is more lenient than the page numbers, where a wrong type is
// refused.
void TestModels::cookieStatusDecodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<PixivCookieStatus>("expected");

    QTest::newRow("empty object") << QByteArray("{}") << PixivCookieStatus{};
    QTest::newRow("bound") << QByteArray(R"({"bound": true, "pixivUserId": 4242, "pixivUserName": "neko",
                          "cookieFingerprint": "ab:cd"})")
                           << PixivCookieStatus{true, u"4242"_s, u"neko"_s, u"ab:cd"_s};
    QTest::newRow("false") << QByteArray(R"({"bound": false})") << PixivCookieStatus{};
    QTest::newRow("string true is not true") << QByteArray(R"({"bound": "true"})") << PixivCookieStatus{};
    QTest::newRow("one is not true") << QByteArray(R"({"bound": 1})") << PixivCookieStatus{};
    QTest::newRow("null") << QByteArray(R"({"bound": null, "pixivUserName": null})") << PixivCookieStatus{};
}

void TestModels::cookieStatusDecodes()
{
    QFETCH(QByteArray, json);
    QFETCH(PixivCookieStatus, expected);

    const PixivCookieStatus status = PixivCookieStatus::fromJson(parse(json));
    QCOMPARE(status.bound, expected.bound);
    QCOMPARE(status.pixivUserId, expected.pixivUserId);
    QCOMPARE(status.pixivUserName, expected.pixivUserName);
    QCOMPARE(status.cookieFingerprint, expected.cookieFingerprint);
}

void TestModels::adConfigKeepsOnlyShowableItems()
{
    // Three of the eight entries survive. An entry needs an id that is not blank and at least one
    // of image, title and text that is not blank; a link alone is not enough. The other entries
    // are skipped without failing the configuration.
    const AdConfig config = AdConfig::fromJson(parse(R"({
        "adEnabled": true,
        "adItems": [
            {"id": "   ", "imageUrl": "https://i/blank-id.png"},
            {"imageUrl": "https://i/no-id.png"},
            {"id": "link-only", "linkUrl": "https://l/1"},
            {"id": "blank-content", "imageUrl": "  ", "title": "", "text": null, "linkUrl": "https://l/2"},
            "stray",
            {"id": "titled", "title": "Hello"},
            {"id": " pic ", "imageUrl": " https://i/1.png ", "linkUrl": "   "},
            {"id": 9, "text": 5}
        ]
    })"));

    QVERIFY(config.adEnabled);
    // The survivors keep the order of the answer. Values are trimmed, so " pic " becomes "pic", a
    // blank link becomes no value, and the numbers 9 and 5 turn into text.
    const QList<AdItem> expected{
        {u"titled"_s, std::nullopt, std::nullopt, u"Hello"_s, std::nullopt},
        {u"pic"_s, u"https://i/1.png"_s, std::nullopt, std::nullopt, std::nullopt},
        {u"9"_s, std::nullopt, std::nullopt, std::nullopt, u"5"_s},
    };
    // The loop below runs to the expected size and indexes both lists, so the sizes must match
    // before it starts.
    QCOMPARE(config.adItems.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const AdItem &item = config.adItems.at(i);
        QCOMPARE(item.id, expected.at(i).id);
        QCOMPARE(item.imageUrl, expected.at(i).imageUrl);
        QCOMPARE(item.linkUrl, expected.at(i).linkUrl);
        QCOMPARE(item.title, expected.at(i).title);
        QCOMPARE(item.text, expected.at(i).text);
    }
}

// Only the JSON value true switches the ads on; "true" and 1 leave them off without an error. A
// null list reads as an empty one, although an object in its place is refused.
void TestModels::adConfigFlagAndEmptyList()
{
    QVERIFY(AdConfig::fromJson(parse("{}")) == AdConfig{});
    QVERIFY(AdConfig::fromJson(parse(R"({"adEnabled": "true", "adItems": null})")) == AdConfig{});
    QVERIFY(AdConfig::fromJson(parse(R"({"adEnabled": 1, "adItems": []})")) == AdConfig{});
}

// The three known words must match exactly. Anything else gives Temporary instead of an error:
// "KEEP" fails on its case, " keep" on its leading space.
void TestModels::cacheModeParse_data()
{
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<CacheMode>("expected");

    QTest::newRow("temporary") << std::optional<QString>(u"temporary"_s) << CacheMode::Temporary;
    QTest::newRow("none") << std::optional<QString>(u"none"_s) << CacheMode::None;
    QTest::newRow("keep") << std::optional<QString>(u"keep"_s) << CacheMode::Keep;
    QTest::newRow("other case") << std::optional<QString>(u"KEEP"_s) << CacheMode::Temporary;
    QTest::newRow("padded") << std::optional<QString>(u" keep"_s) << CacheMode::Temporary;
    QTest::newRow("empty") << std::optional<QString>(u""_s) << CacheMode::Temporary;
    QTest::newRow("unknown word") << std::optional<QString>(u"forever"_s) << CacheMode::Temporary;
    QTest::newRow("absent") << std::optional<QString>() << CacheMode::Temporary;
}

void TestModels::cacheModeParse()
{
    QFETCH(std::optional<QString>, value);
    QFETCH(CacheMode, expected);

    QCOMPARE(cacheMode::parse(value), expected);
}

// Fixes the position of each mode in cacheMode::all along with its texts. The apiValue column
// holds the same words that cacheModeParse_data() reads, so a mode written with apiValue() comes
// back from parse() unchanged.
void TestModels::cacheModeTexts_data()
{
    QTest::addColumn<CacheMode>("mode");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("apiValue");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("description");

    QTest::newRow("temporary") << CacheMode::Temporary << 0 << u"temporary"_s << u"短期缓存"_s
                               << u"7 天内重复下载更快"_s;
    QTest::newRow("none") << CacheMode::None << 1 << u"none"_s << u"只代理"_s << u"不在服务器保留文件"_s;
    QTest::newRow("keep") << CacheMode::Keep << 2 << u"keep"_s << u"长期保存"_s << u"保留到手动清理"_s;
}

void TestModels::cacheModeTexts()
{
    QFETCH(CacheMode, mode);
    QFETCH(int, position);
    QFETCH(QString, apiValue);
    QFETCH(QString, label);
    QFETCH(QString, description);

    QCOMPARE(cacheMode::all.at(position), mode);
    QCOMPARE(cacheMode::apiValue(mode), apiValue);
    QCOMPARE(cacheMode::label(mode), label);
    QCOMPARE(cacheMode::description(mode), description);
}

// The generated moc code is included after this line because the class with Q_OBJECT is declared
// in a .cpp file.
VELTOPID_TEST_MAIN(TestModels)
#include "tst_models.moc"
