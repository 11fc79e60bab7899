// What the search field and the command line take besides one work: pasted lists and authors' links.
#include "core/utils/work_input.h"
#include "support/test_env.h"

#include <QtTest>

// Checks the two functions that read the input text: workinput::split, which turns pasted text
// into a list of entries, and workinput::authorId, which takes the number out of an author's link.
// Both tests are driven by tables, one run per row. The rows that expect an empty author matter as
// much as the others, since they keep works and foreign links from being taken for authors.
class TestWorkInput : public QObject {
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void authorLinks_data();
    void authorLinks();
};

void TestWorkInput::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("one work, trimmed") << "  123456 " << QStringList{"123456"};
    QTest::newRow("one link") << "https://www.pixiv.net/artworks/123456"
                              << QStringList{"https://www.pixiv.net/artworks/123456"};
    QTest::newRow("spaces") << "1 2  3" << QStringList{"1", "2", "3"};
    QTest::newRow("commas, also full-width") << "1,2，3、4" << QStringList{"1", "2", "3", "4"};
    // CRLF, the tab and the blank line form runs of separators, and a run must not produce empty
    // entries.
    QTest::newRow("pasted lines with CRLF and tabs")
        << "https://www.pixiv.net/artworks/1\r\n\t2\n\n3\n" << QStringList{"https://www.pixiv.net/artworks/1", "2", "3"};
    QTest::newRow("commas around spaces") << " 1 , 2 ,, 3 ," << QStringList{"1", "2", "3"};
    // The repeated 2 and 1 are dropped where they come back, so the order is that of first
    // appearance: 2, 1, 3.
    QTest::newRow("each entry once, first place kept") << "2 1 2 3 1" << QStringList{"2", "1", "3"};
    QTest::newRow("ideographic space") << QString("1\u30002") << QStringList{"1", "2"};
    // The result is an empty list, not a list with one empty entry.
    QTest::newRow("nothing but separators") << " ,\n，" << QStringList{};
}

void TestWorkInput::split()
{
    QFETCH(QString, text);
    QTEST(workinput::split(text), "entries");
}

void TestWorkInput::authorLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("author"); // empty: not an author's link
    QTest::newRow("users") << "https://www.pixiv.net/users/11" << "11";
    QTest::newRow("users, trailing slash") << "https://www.pixiv.net/users/11/" << "11";
    QTest::newRow("artworks tab") << "https://www.pixiv.net/users/11/artworks" << "11";
    QTest::newRow("illustrations tab") << "https://www.pixiv.net/users/11/illustrations" << "11";
    QTest::newRow("manga tab") << "https://www.pixiv.net/users/11/manga" << "11";
    QTest::newRow("language segment") << "https://www.pixiv.net/en/users/11" << "11";
    QTest::newRow("without www or scheme") << "pixiv.net/users/11" << "11";
    QTest::newRow("http") << "http://www.pixiv.net/users/11" << "11";
    QTest::newRow("member.php") << "https://www.pixiv.net/member.php?id=11" << "11";
    QTest::newRow("member_illust.php") << "https://www.pixiv.net/member_illust.php?id=11&type=all" << "11";
    QTest::newRow("with a query") << "https://www.pixiv.net/users/11?p=2" << "11";
    QTest::newRow("a work") << "https://www.pixiv.net/artworks/123" << "";
    // id=11 alone would name an author, as in the member_illust.php row above, but illust_id makes
    // this a work.
    QTest::newRow("a work by the old form") << "https://www.pixiv.net/member_illust.php?mode=medium&illust_id=5&id=11"
                                            << "";
    QTest::newRow("a bare number") << "11" << "";
    QTest::newRow("another tab") << "https://www.pixiv.net/users/11/bookmarks/artworks" << "";
    QTest::newRow("not digits") << "https://www.pixiv.net/users/abc" << "";
    // Thirteen digits are refused although they are all digits.
    QTest::newRow("too long an ID") << "https://www.pixiv.net/users/1234567890123" << "";
    // The host has to match as a whole; this one merely begins with pixiv.net.
    QTest::newRow("another host") << "https://pixiv.net.example.com/users/11" << "";
    QTest::newRow("another scheme") << "ftp://www.pixiv.net/users/11" << "";
}

void TestWorkInput::authorLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, author);
    // A missing result becomes an empty string, which is how the table writes "no author".
    QCOMPARE(workinput::authorId(text).value_or(QString()), author);
}

VELTOPID_TEST_MAIN(TestWorkInput)
#include "tst_work_input.moc"
