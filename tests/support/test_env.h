// Keeps each test executable away from the user's real settings and from other test runs.
#pragma once

#include <QString>

namespace testenv {

// Points XDG_CONFIG_HOME and XDG_RUNTIME_DIR at fresh temporary folders and sets the application's
// organisation and name. Call before QCoreApplication is created (VELTOPID_TEST_MAIN does).
void isolate();

// The temporary folder standing in for the user's home in this run.
QString root();

} // namespace testenv

// Like QTEST_GUILESS_MAIN / QTEST_MAIN, with isolated settings.
#define VELTOPID_TEST_MAIN_IMPL(TestObject, AppType)                                                         \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        testenv::isolate();                                                                                  \
        AppType app(argc, argv);                                                                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
#define VELTOPID_TEST_MAIN(TestObject) VELTOPID_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define VELTOPID_GUI_TEST_MAIN(TestObject) VELTOPID_TEST_MAIN_IMPL(TestObject, QGuiApplication)
