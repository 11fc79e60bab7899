// The section the window shows: 0 resolve, 1 history, 2 settings.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class NavigationIndex : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)

public:
    enum Section { Resolve = 0, History = 1, Settings = 2 };
    Q_ENUM(Section)

    // Not default-constructible, so that QML takes the context's instance through create() (Qt 6.4
    // prefers a default constructor over the factory).
    explicit NavigationIndex(QObject *parent)
        : QObject(parent)
    {}

    static NavigationIndex *create(QQmlEngine *, QJSEngine *);

    int index() const { return m_index; }
    // Values outside the three sections are ignored.
    void setIndex(int index);

signals:
    void indexChanged();

private:
    int m_index = Resolve;
};
