// Runs the Qt Quick tests (tst_*.qml in this folder) against a real application context whose service
// is the in-process fake. QML reaches the fixture through the context property `testSupport`.
#include "qml_test_support.h"
#include "app/window_context.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <memory>

class Setup : public QObject {
    Q_OBJECT
public:
    Setup() { testenv::isolate(); }

public slots:
    void applicationAvailable() { m_support = std::make_unique<QmlTestSupport>(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), m_support.get());
        m_support->window().prepareEngine(*engine);
    }
    void cleanupTestCase() { m_support.reset(); }

private:
    std::unique_ptr<QmlTestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(veltopid_qml, Setup)
#include "tst_qml.moc"
