// The HCT colour space, tonal palettes and tonal-spot schemes against reference colours, and the app's theme.
#include "core/theme/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/theme/hct.h"
#include "core/theme/material_scheme.h"
#include "core/theme/tonal_palette.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QtTest>

namespace {

// Reads the reference file once, on the first call, and keeps it for the whole run. A file that
// cannot be opened ends the process, because the data functions have no rows to offer without it.
const QJsonObject &vectors()
{
    static const QJsonObject root = [] {
        QFile file(QStringLiteral(VELTOPID_SCHEME_VECTORS));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", VELTOPID_SCHEME_VECTORS);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return root;
}

// Takes text such as "0xFF82D3E0"; with base 16, toUInt() accepts the "0x" prefix. Text that is no
// number ends the run instead of becoming a black that could match by chance.
QRgb argbOf(const QJsonValue &value)
{
    bool ok = false;
    const QRgb argb = value.toString().toUInt(&ok, 16);
    if (!ok)
        qFatal("not a colour: %s", qPrintable(value.toString()));
    return argb;
}

// Colours are compared as text so that a failure shows them the way designers write them.
QString hexOf(QRgb argb)
{
    // Padding keeps the leading zero of low alpha values: 0x01000000 would otherwise come out one
    // digit short.
    return QStringLiteral("0x") + QString::number(argb, 16).toUpper().rightJustified(8, u'0');
}

// Looks the role up by its property name, so the reference file's keys must equal the property
// names of MaterialScheme. An unknown role gives 0, transparent black, which fails the comparison
// with an opaque reference colour.
QRgb roleOf(const MaterialScheme &scheme, const QByteArray &role)
{
    const int index = MaterialScheme::staticMetaObject.indexOfProperty(role.constData());
    if (index < 0)
        return 0;
    return MaterialScheme::staticMetaObject.property(index).readOnGadget(&scheme).value<QColor>().rgba();
}

// Hue is compared on the circle so that 359.9 and 0.1 are close.
bool closeHue(double actual, double expected, double tolerance)
{
    // For 359.9 and 0.1 the plain difference is 359.8, and the shorter way round is 360 - 359.8 =
    // 0.2.
    const double d = std::fmod(std::abs(actual - expected), 360.0);
    return std::min(d, 360.0 - d) <= tolerance;
}

} // namespace

// The data functions turn the entries of the reference file into rows, and the test of the same
// name computes each colour afresh and compares it. The tests climb from single HCT colours
// through palettes to whole schemes, so when several fail, the lowest level is the place to start.
// Gamut mapping, opacity and the interaction colours use values written here instead of the file.
class TestColourScheme : public QObject {
    Q_OBJECT

private slots:
    void hctFromArgb_data();
    void hctFromArgb();
    void hctFrom_data();
    void hctFrom();
    void gamutMapping_data();
    void gamutMapping();
    void paletteTones_data();
    void paletteTones();
    void schemeRoles_data();
    void schemeRoles();
    void opacity_data();
    void opacity();
    void interactionColours();
    void darkTheme_data();
    void darkTheme();
    void schemeReadableFromQml();
};

void TestColourScheme::hctFromArgb_data()
{
    QTest::addColumn<QRgb>("argb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    for (const QJsonValue &entry : vectors().value("hct").toArray()) {
        const QJsonObject o = entry.toObject();
        // The "hct" list mixes two kinds of entry. Those with an "input" start from coordinates
        // and belong to hctFrom_data().
        if (o.contains("input"))
            continue;
        QTest::addRow("%s", qPrintable(o.value("argb").toString()))
            << argbOf(o.value("argb")) << o.value("hue").toDouble() << o.value("chroma").toDouble()
            << o.value("tone").toDouble();
    }
}

void TestColourScheme::hctFromArgb()
{
    QFETCH(QRgb, argb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    const Hct hct = Hct::fromArgb(argb);
    // The message prints 17 significant digits, enough to show a difference near the 1e-9
    // tolerance.
    QVERIFY2(closeHue(hct.hue(), hue, 1e-9), qPrintable(QString::number(hct.hue(), 'g', 17)));
    QVERIFY2(std::abs(hct.chroma() - chroma) < 1e-9, qPrintable(QString::number(hct.chroma(), 'g', 17)));
    QVERIFY2(std::abs(hct.tone() - tone) < 1e-9, qPrintable(QString::number(hct.tone(), 'g', 17)));
    // The solver finds the colour again from its own coordinates.
    QCOMPARE(hexOf(Hct::from(hue, chroma, tone).toArgb()), hexOf(argb));
}

void TestColourScheme::hctFrom_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::addColumn<QRgb>("argb");
    QTest::addColumn<double>("resultChroma");
    for (const QJsonValue &entry : vectors().value("hct").toArray()) {
        const QJsonObject o = entry.toObject();
        const QJsonObject input = o.value("input").toObject();
        if (input.isEmpty())
            continue;
        // resultChroma is kept apart from the chroma asked for, because a colour outside sRGB
        // comes back with less.
        QTest::addRow("h%g c%g t%g", input.value("hue").toDouble(), input.value("chroma").toDouble(),
                      input.value("tone").toDouble())
            << input.value("hue").toDouble() << input.value("chroma").toDouble()
            << input.value("tone").toDouble() << argbOf(o.value("argb"))
            << o.value("resultHct").toObject().value("chroma").toDouble();
    }
}

void TestColourScheme::hctFrom()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    QFETCH(QRgb, argb);
    QFETCH(double, resultChroma);
    const Hct hct = Hct::from(hue, chroma, tone);
    // The colour must match exactly, while the chroma is read back from the result and may differ
    // by rounding.
    QCOMPARE(hexOf(hct.toArgb()), hexOf(argb));
    QVERIFY(std::abs(hct.chroma() - resultChroma) < 1e-9);
}

void TestColourScheme::gamutMapping_data()
{
    QTest::addColumn<double>("hue");
    for (int hue = 0; hue < 360; hue += 30)
        QTest::addRow("hue %d", hue) << double(hue);
}

// Asking for far more chroma than sRGB has must still keep hue and tone, and land on the gamut's edge.
void TestColourScheme::gamutMapping()
{
    QFETCH(double, hue);
    for (double tone = 10; tone <= 90; tone += 10) {
        // A chroma of 200 lies beyond what sRGB can show at these tones, so the result is the most
        // colourful one for this hue and tone.
        const Hct limit = Hct::from(hue, 200, tone);
        const QString where = QStringLiteral("tone %1").arg(tone);
        QVERIFY2(std::abs(limit.tone() - tone) < 0.5, qPrintable(where));
        // Dark 8-bit colours are coarse: a step in one channel can turn the hue by two degrees.
        QVERIFY2(closeHue(limit.hue(), hue, 3.0), qPrintable(where));
        // A little less chroma must not come out more colourful than the limit.
        QVERIFY2(Hct::from(hue, limit.chroma() - 5, tone).chroma() < limit.chroma(), qPrintable(where));
        const QRgb argb = limit.toArgb();
        // A colour on the surface of the RGB cube has at least one channel at 0 or 255; one inside
        // the cube could still be made more colourful.
        const bool onEdge = qRed(argb) == 0 || qGreen(argb) == 0 || qBlue(argb) == 0 || qRed(argb) == 255 ||
                            qGreen(argb) == 255 || qBlue(argb) == 255;
        QVERIFY2(onEdge, qPrintable(where));
    }
}

void TestColourScheme::paletteTones_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QRgb>("argb");
    const QJsonObject palettes = vectors().value("palettes").toObject();
    for (const QString name : {"primary", "secondary", "tertiary", "neutral", "neutralVariant", "error"}) {
        const QJsonObject palette = palettes.value(name).toObject();
        // Without this check a misspelt or absent palette would simply add no rows and go
        // unnoticed.
        QVERIFY(!palette.isEmpty());
        const QJsonObject tones = palette.value("tones").toObject();
        for (auto it = tones.begin(); it != tones.end(); ++it) {
            // The tones are the keys of a JSON object and therefore text, so toInt() turns a key
            // such as "40" into the tone to ask for.
            QTest::addRow("%s %s", qPrintable(name), qPrintable(it.key()))
                << palette.value("hue").toDouble() << palette.value("chroma").toDouble() << it.key().toInt()
                << argbOf(it.value());
        }
    }
}

void TestColourScheme::paletteTones()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(int, tone);
    QFETCH(QRgb, argb);
    QCOMPARE(hexOf(TonalPalette(hue, chroma).tone(tone)), hexOf(argb));
}

void TestColourScheme::schemeRoles_data()
{
    QTest::addColumn<QRgb>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QRgb>("argb");
    for (const QJsonValue &entry : vectors().value("schemes").toArray()) {
        const QJsonObject scheme = entry.toObject();
        const bool dark = scheme.value("dark").toBool();
        const QJsonObject roles = scheme.value("roles").toObject();
        for (auto it = roles.begin(); it != roles.end(); ++it) {
            // One row per seed, brightness and role, so a failure names the single role that is
            // off.
            QTest::addRow("%s %s %s", qPrintable(scheme.value("seed").toString()), dark ? "dark" : "light",
                          qPrintable(it.key()))
                << argbOf(scheme.value("seed")) << dark << it.key().toLatin1() << argbOf(it.value());
        }
    }
}

void TestColourScheme::schemeRoles()
{
    QFETCH(QRgb, seed);
    QFETCH(bool, dark);
    QFETCH(QByteArray, role);
    QFETCH(QRgb, argb);
    // Tells an absent property from a wrong colour, since roleOf() would return 0 for the first
    // and look like the second.
    QVERIFY2(MaterialScheme::staticMetaObject.indexOfProperty(role.constData()) >= 0, "role missing");
    QCOMPARE(hexOf(roleOf(MaterialScheme::tonalSpot(seed, dark), role)), hexOf(argb));
}

// The alpha is the percentage of 255, rounded to nearest: 10 % is 25.5 and gives 26 (0x1A), 6 % is
// 15.3 and gives 15 (0x0F), 50 % is 127.5 and gives 128 (0x80).
void TestColourScheme::opacity_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QRgb>("expected");
    QTest::newRow("25.5 rounds up") << AppColors::white << 10.0 << QRgb(0x1AFFFFFF);
    QTest::newRow("15.3 rounds down") << AppColors::white << 6.0 << QRgb(0x0FFFFFFF);
    QTest::newRow("line") << AppColors::white << 8.0 << AppColors::line;
    QTest::newRow("strong line") << AppColors::white << 16.0 << AppColors::lineStrong;
    QTest::newRow("127.5 rounds up, RGB kept") << QRgb(0xFF123456) << 50.0 << QRgb(0x80123456);
    QTest::newRow("transparent") << AppColors::danger << 0.0 << QRgb(0x00F87171);
    // The new alpha replaces the old one and is not multiplied with it: a translucent white at 100
    // % is fully opaque.
    QTest::newRow("opaque from translucent") << AppColors::line << 100.0 << AppColors::white;
    // 0.2 % of 255 is 0.51, which rounds up to 1. A percentage cut to a whole number would give 0.
    QTest::newRow("fraction") << AppColors::black << 0.2 << QRgb(0x01000000);
}

void TestColourScheme::opacity()
{
    QFETCH(QRgb, colour);
    QFETCH(double, percent);
    QTEST(withOpacity(colour, percent), "expected");
}

void TestColourScheme::interactionColours()
{
    // 26 and 15 are white at 10 % and 6 %, the same roundings as in opacity_data().
    QCOMPARE(qAlpha(AppColors::press), 26);
    QCOMPARE(qAlpha(AppColors::hover), 15);
    QCOMPARE(AppColors::press & 0xFFFFFF, 0xFFFFFFu);
    QCOMPARE(AppColors::hover & 0xFFFFFF, 0xFFFFFFu);
}

void TestColourScheme::darkTheme_data()
{
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QRgb>("argb");
    QJsonObject roles;
    for (const QJsonValue &entry : vectors().value("schemes").toArray()) {
        const QJsonObject scheme = entry.toObject();
        // The theme is checked against the dark reference scheme whose seed is white.
        if (argbOf(scheme.value("seed")) == AppColors::white && scheme.value("dark").toBool())
            roles = scheme.value("roles").toObject();
    }
    QVERIFY(!roles.isEmpty());
    // insert() replaces the reference value, so these two roles are expected to differ from the
    // generated scheme: a pure black surface and the RGB of AppColors::danger for errors. Any
    // other deliberate deviation in AppTheme::dark() needs its entry here.
    roles.insert("surface", "0xFF000000");
    roles.insert("error", "0xFFF87171");
    for (auto it = roles.begin(); it != roles.end(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key().toLatin1() << argbOf(it.value());
}

void TestColourScheme::darkTheme()
{
    QFETCH(QByteArray, role);
    QFETCH(QRgb, argb);
    // An unknown role is not reported separately here; it shows up as 0x00000000.
    QCOMPARE(hexOf(roleOf(AppTheme::dark(), role)), hexOf(argb));
}

void TestColourScheme::schemeReadableFromQml()
{
    QQmlEngine engine;
    // The scheme is handed over as a value in a QVariant, so QML can reach its roles only through
    // the properties of its meta-object.
    engine.rootContext()->setContextProperty("scheme", QVariant::fromValue(AppTheme::dark()));
    QQmlExpression expression(engine.rootContext(), nullptr, "[scheme.surface, scheme.primary]");
    const QVariantList colours = expression.evaluate().toList();
    // hasError() has a meaning only after evaluate(), and checking it first shows the script's own
    // message instead of a bare size mismatch.
    QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    QCOMPARE(colours.size(), 2);
    QCOMPARE(colours.at(0).value<QColor>(), QColor(Qt::black));
    QCOMPARE(colours.at(1).value<QColor>(), QColor(0xFF82D3E0));
}

VELTOPID_TEST_MAIN(TestColourScheme)
#include "tst_colour_scheme.moc"
