import QtQuick
import VeltoPid

// What the history section shows while nobody is signed in: a short explanation and the way to the
// login page.
Column {
    id: panel

    // A sign-in is running: the button says so and does nothing.
    property bool loading: false

    signal loginRequested

    spacing: 0

    AppIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "lock_rounded"
        size: 52
        color: Theme.muted
    }

    Item {
        width: 1
        height: 16
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "登录后查看查询历史"
        color: Theme.white
        font: Theme.font(20, Font.Bold)
    }

    Item {
        width: 1
        height: 8
    }

    Text {
        width: Math.min(implicitWidth, panel.width > 0 ? panel.width : implicitWidth)
        anchors.horizontalCenter: parent.horizontalCenter
        text: "使用 VeltoUser 安全登录，不会在 APP 中收集密码。"
        color: Theme.muted
        font: Theme.bodyMedium
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        width: 1
        height: 22
    }

    FilledButton {
        objectName: "historyLoginButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.loading ? "正在登录" : "登录 Velto 账户"
        iconName: "login_rounded"
        enabled: !panel.loading
        onClicked: panel.loginRequested()
    }
}
