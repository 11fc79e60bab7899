// The section the window shows: 0 resolve, 1 history, 2 settings.
#pragma once

#include <QObject>

class NavigationIndex : public QObject {
    Q_OBJECT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)

public:
    enum Section { Resolve = 0, History = 1, Settings = 2 };
    Q_ENUM(Section)

    // The context's one instance is the window's: no default constructor for anyone to make another.
    explicit NavigationIndex(QObject *parent)
        : QObject(parent)
    {}

    int index() const { return m_index; }
    // Values outside the three sections are ignored.
    void setIndex(int index);

signals:
    void indexChanged();

private:
    int m_index = Resolve;
};
