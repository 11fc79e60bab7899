/*
 * Supplies the values QML reads through the Theme singleton: colours from packed ARGB constants,
 * fonts built by one helper on a single family, curves as flat lists of control points, and icon
 * URLs. QML gets the object from create(), which first puts the image provider on the engine; the
 * URLs from iconSource() resolve only through that provider, as both use iconProviderId.
 */
#include "theme.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_theme.h"
#include "icon_image_provider.h"

#include <QEasingCurve>
#include <QQmlEngine>

namespace {

QFont styled(int pixelSize, int weight, qreal letterSpacing = 0)
{
    QFont font(Theme::fontFamily());
    font.setPixelSize(pixelSize);
    // The cast is needed because QFont takes its weight as an enum, while QML hands font() a plain
    // int.
    font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QVariantList bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    // QEasingCurve's spline layout: two control points, then the end point (1, 1); the start (0,
    // 0) is implied.
    return {x1, y1, x2, y2, 1.0, 1.0};
}

} // namespace

Theme *Theme::create(QQmlEngine *engine, QJSEngine *)
{
    // The engine takes ownership of the provider. The lookup keeps a second call from replacing
    // one already in use.
    if (engine && !engine->imageProvider(QLatin1String(iconProviderId)))
        engine->addImageProvider(QLatin1String(iconProviderId), new IconImageProvider);
    return new Theme(nullptr);
}

MaterialScheme Theme::scheme()
{
    static const MaterialScheme dark = AppTheme::dark();
    return dark;
}

QColor Theme::black()
{
    return QColor::fromRgba(AppColors::black);
}
QColor Theme::white()
{
    return QColor::fromRgba(AppColors::white);
}
QColor Theme::muted()
{
    return QColor::fromRgba(AppColors::muted);
}
QColor Theme::hint()
{
    return QColor::fromRgba(AppColors::hint);
}
QColor Theme::line()
{
    return QColor::fromRgba(AppColors::line);
}
QColor Theme::lineStrong()
{
    return QColor::fromRgba(AppColors::lineStrong);
}
QColor Theme::success()
{
    return QColor::fromRgba(AppColors::success);
}
QColor Theme::warning()
{
    return QColor::fromRgba(AppColors::warning);
}
QColor Theme::danger()
{
    return QColor::fromRgba(AppColors::danger);
}
QColor Theme::press()
{
    return QColor::fromRgba(AppColors::press);
}
QColor Theme::hover()
{
    return QColor::fromRgba(AppColors::hover);
}
QColor Theme::disabled()
{
    return QColor::fromRgba(withOpacity(AppColors::white, 38));
}
QColor Theme::disabledFill()
{
    return QColor::fromRgba(withOpacity(AppColors::white, 12));
}

QString Theme::fontFamily()
{
    return QStringLiteral("Noto Sans CJK SC");
}

// Sizes and letter spacing follow the Material 3 type scale; the theme makes the headlines bold and the
// medium title semi-bold.
QFont Theme::headlineLarge()
{
    return styled(32, QFont::Bold, -1.0);
}
QFont Theme::headlineSmall()
{
    return styled(24, QFont::Bold);
}
QFont Theme::titleLarge()
{
    return styled(22, QFont::Normal);
}
QFont Theme::titleMedium()
{
    return styled(16, QFont::DemiBold, 0.15);
}
QFont Theme::bodyLarge()
{
    return styled(16, QFont::Normal, 0.5);
}
QFont Theme::bodyMedium()
{
    return styled(14, QFont::Normal, 0.25);
}
QFont Theme::bodySmall()
{
    return styled(12, QFont::Normal, 0.4);
}
QFont Theme::labelLarge()
{
    return styled(14, QFont::Medium, 0.1);
}

QVariantList Theme::easeOutCubic()
{
    return bezier(0.215, 0.61, 0.355, 1.0);
}
// easeOutCubic mirrored in time: a transition played backwards follows it.
QVariantList Theme::easeInCubic()
{
    // Each point (x, y) becomes (1 - x, 1 - y) and the two swap places: (0.355, 1.0) gives (0.645,
    // 0.0), and (0.215, 0.61) gives (0.785, 0.39).
    return bezier(0.645, 0.0, 0.785, 0.39);
}
QVariantList Theme::fastOutSlowIn()
{
    return bezier(0.4, 0.0, 0.2, 1.0);
}
QVariantList Theme::standardEaseOut()
{
    return bezier(0.0, 0.0, 0.58, 1.0);
}
QVariantList Theme::easeIn()
{
    return bezier(0.42, 0.0, 1.0, 1.0);
}

qreal Theme::ease(const QVariantList &curve, qreal t)
{
    t = qBound(0.0, t, 1.0);
    // A list too short to hold two control points falls back to linear progress.
    if (curve.size() < 4)
        return t;
    QEasingCurve easing(QEasingCurve::BezierSpline);
    // The end is fixed at (1, 1), so the list's last two numbers are not read.
    easing.addCubicBezierSegment(QPointF(curve[0].toReal(), curve[1].toReal()),
                                 QPointF(curve[2].toReal(), curve[3].toReal()), QPointF(1, 1));
    return easing.valueForProgress(t);
}

QFont Theme::font(int pixelSize, int weight)
{
    return styled(pixelSize, weight);
}

QString Theme::iconSource(const QString &name, const QColor &colour)
{
    return QStringLiteral("image://%1/%2/%3")
        .arg(QLatin1String(iconProviderId), name, colour.name(QColor::HexArgb).mid(1));
}
