// File names of saved images.
#include "core/utils/file_names.h"
#include "support/test_env.h"

#include <QtTest>

// Checks how a work's ID, a page number and a content type become a file name. Each _data slot
// fills a table and Qt Test runs the slot of the same name once per row, so a new case is just a
// new row. The last table runs two naming functions on the same input, to pin where their results
// differ.
class TestFileNames : public QObject {
    Q_OBJECT

private slots:
    void sanitise_data();
    void sanitise();
    void extension_data();
    void extension();
    void pageNames_data();
    void pageNames();
};

void TestFileNames::sanitise_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "123456_p0"
                           << "123456_p0";
    QTest::newRow("each forbidden character") << "a<b>c:d\"e/f\\g|h?i*j"
                                              << "a_b_c_d_e_f_g_h_i_j";
    // Tab and line feed become underscores too. The NUL is added as a QChar because a string
    // literal would end at it.
    QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0x1F) + QChar(0) << "a_b_c__";
    // DEL, 0x7F, is not treated as a control character, unlike 0x1F above.
    QTest::newRow("DEL and non-ASCII kept") << QString("星空") + QChar(0x7F) << QString("星空") + QChar(0x7F);
    // Dots and spaces alternate, so trimming one kind and then the other once would leave some
    // behind.
    QTest::newRow("trailing dots and spaces") << "name. . ."
                                              << "name";
    QTest::newRow("inner dots kept") << "a.b c"
                                     << "a.b c";
    QTest::newRow("leading white space trimmed") << "  \u3000x"
                                                 << "x";
    QTest::newRow("only dots") << "..."
                               << "pixiv_artwork";
    QTest::newRow("empty") << ""
                           << "pixiv_artwork";
    // Replacing leaves three underscores, so the name is not empty and the fallback is not used.
    QTest::newRow("forbidden only stays visible") << "???"
                                                  << "___";
}

void TestFileNames::sanitise()
{
    QFETCH(QString, text);
    QTEST(safeFileName(text), "expected");
}

void TestFileNames::extension_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("png") << QByteArray("image/png") << ".png";
    QTest::newRow("png with parameter") << QByteArray("image/png; name=a") << ".png";
    QTest::newRow("upper-case webp") << QByteArray("IMAGE/WEBP") << ".webp";
    QTest::newRow("gif") << QByteArray("image/gif") << ".gif";
    QTest::newRow("jpeg") << QByteArray("image/jpeg") << ".jpg";
    QTest::newRow("missing") << QByteArray() << ".jpg";
    // The type is cut at the semicolon but not trimmed: "image/png " with its space matches
    // nothing and falls back to .jpg.
    QTest::newRow("space before parameter") << QByteArray("image/png ; x") << ".jpg";
    QTest::newRow("leading space") << QByteArray(" image/png") << ".jpg";
}

void TestFileNames::extension()
{
    QFETCH(QByteArray, contentType);
    QTEST(filenames::extensionForContentType(contentType), "expected");
}

void TestFileNames::pageNames_data()
{
    QTest::addColumn<QString>("pixivId");
    // QFETCH needs exactly this type, hence the qint64 casts in the rows.
    QTest::addColumn<qint64>("page");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("single");
    QTest::newRow("ordinary") << "123456" << qint64(0) << ".png"
                              << "123456_p0.png"
                              << "123456_p0.png";
    QTest::newRow("colon") << "a:b" << qint64(0) << ".jpg"
                           << "a_b_p0.jpg"
                           << "a_b_p0.jpg";
    // The batch name cleans the ID first, so "ab." loses its dot. The single name keeps it, as the
    // dot is no longer at the end once "_p0.jpg" follows.
    QTest::newRow("trailing dot") << "ab." << qint64(0) << ".jpg"
                                  << "ab_p0.jpg"
                                  << "ab._p0.jpg";
    QTest::newRow("empty PID") << "" << qint64(0) << ".jpg"
                               << "pixiv_artwork_p0.jpg"
                               << "_p0.jpg";
    QTest::newRow("later page") << "100001" << qint64(29) << ".webp"
                                << "100001_p29.webp"
                                << "100001_p29.webp";
}

void TestFileNames::pageNames()
{
    QFETCH(QString, pixivId);
    QFETCH(qint64, page);
    QFETCH(QString, extension);
    QTEST(filenames::batchPageName(pixivId, page, extension), "batch");
    QTEST(filenames::singlePageName(pixivId, page, extension), "single");
}

// The .moc include after this has to stay, as the Q_OBJECT class is defined in a .cpp file.
VELTOPID_TEST_MAIN(TestFileNames)
#include "tst_file_names.moc"
