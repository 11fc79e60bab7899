// The theme as QML sees it: the dark colour scheme, the shared colours, the text styles and the curves
// every screen uses. All values are constant for the life of the engine.
#pragma once

#include "core/theme/material_scheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(MaterialScheme scheme READ scheme CONSTANT)

    Q_PROPERTY(QColor black READ black CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor hint READ hint CONSTANT)
    Q_PROPERTY(QColor line READ line CONSTANT)
    Q_PROPERTY(QColor lineStrong READ lineStrong CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor press READ press CONSTANT)
    Q_PROPERTY(QColor hover READ hover CONSTANT)
    // White at 38 %: text and icons of disabled controls.
    Q_PROPERTY(QColor disabled READ disabled CONSTANT)
    // White at 12 %: the fill of a disabled filled button.
    Q_PROPERTY(QColor disabledFill READ disabledFill CONSTANT)

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    // Body text is set 1.5 times its size apart; use with Text.FixedHeight.
    Q_PROPERTY(qreal bodyMediumLineHeight READ bodyMediumLineHeight CONSTANT)

    // Cubic curves as Easing.bezierCurve lists.
    Q_PROPERTY(QVariantList easeOutCubic READ easeOutCubic CONSTANT)
    Q_PROPERTY(QVariantList easeInCubic READ easeInCubic CONSTANT)
    Q_PROPERTY(QVariantList fastOutSlowIn READ fastOutSlowIn CONSTANT)
    Q_PROPERTY(QVariantList standardEaseOut READ standardEaseOut CONSTANT)
    Q_PROPERTY(QVariantList easeIn READ easeIn CONSTANT)
    Q_PROPERTY(int pageTransitionDuration READ pageTransitionDuration CONSTANT)

public:
    // Not default-constructible, so that QML builds it through create() (Qt 6.4 prefers a default
    // constructor over the factory).
    explicit Theme(QObject *parent)
        : QObject(parent)
    {}

    // Also installs the tinted-icon image provider on the engine, so that iconSource() works wherever the
    // theme is reachable.
    static Theme *create(QQmlEngine *engine, QJSEngine *);

    static MaterialScheme scheme();

    static QColor black();
    static QColor white();
    static QColor muted();
    static QColor hint();
    static QColor line();
    static QColor lineStrong();
    static QColor success();
    static QColor warning();
    static QColor danger();
    static QColor press();
    static QColor hover();
    static QColor disabled();
    static QColor disabledFill();

    static QString fontFamily();
    static QFont headlineLarge();
    static QFont headlineSmall();
    static QFont titleLarge();
    static QFont titleMedium();
    static QFont bodyLarge();
    static QFont bodyMedium();
    static QFont bodySmall();
    static QFont labelLarge();
    static qreal bodyMediumLineHeight() { return 21; }

    static QVariantList easeOutCubic();
    static QVariantList easeInCubic();
    static QVariantList fastOutSlowIn();
    static QVariantList standardEaseOut();
    static QVariantList easeIn();
    static int pageTransitionDuration() { return 300; }

    // The value of a cubic curve (as the lists above) at progress t in [0, 1]; for animations that drive
    // several values from one raw progress.
    Q_INVOKABLE static qreal ease(const QVariantList &curve, qreal t);
    // A font of the family at a pixel size and weight, for the one-off texts the styles do not cover.
    Q_INVOKABLE static QFont font(int pixelSize, int weight = QFont::Normal);
    // The URL of a vendored icon drawn in `colour`; see AppIcon.
    Q_INVOKABLE QString iconSource(const QString &name, const QColor &colour);

    static constexpr const char *iconProviderId = "appicon";
};
