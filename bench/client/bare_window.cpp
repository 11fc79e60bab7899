// The baseline of the window benchmarks: a bare Qt Quick window of the application's size, black, with
// nothing in it. Prints the moment of its first frame as the application does.
//
// With --text it shows one line of Chinese text on a rounded, outlined panel instead: the least any
// window of this kind draws, which tells how much of the application's figures the first text and
// shapes cost by themselves.
#include <QDateTime>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    if (QGuiApplication::arguments().contains(QStringLiteral("--text"))) {
        engine.loadData(R"(
            import QtQuick
            Window {
                width: 1280; height: 800; visible: true; color: "black"; title: "bare"
                Rectangle {
                    x: 40; y: 40; width: 600; height: 120; radius: 20
                    color: "#1c1c1e"; border.color: "#2c2c2e"; border.width: 1
                    Text {
                        anchors.centerIn: parent
                        text: "输入 Pixiv 作品 ID 或链接"
                        font.family: "Noto Sans CJK SC"; font.pixelSize: 16; color: "white"
                    }
                }
            }
        )");
    } else {
        engine.loadData(R"(
            import QtQuick
            Window { width: 1280; height: 800; visible: true; color: "black"; title: "bare" }
        )");
    }
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            std::fprintf(stderr, "bare: first frame at %lld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    return QGuiApplication::exec();
}
