import QtQuick
import QtQuick.Templates as T
import VeltoPid

// The top bar's way to the account: a filled person while someone is signed in, an outlined one
// otherwise; the tooltip names the user.
T.AbstractButton {
    id: control

    property bool signedIn: false
    property string displayName
    readonly property string toolTipText: signedIn ? displayName : "用户中心"

    padding: 10
    implicitWidth: 26 + leftPadding + rightPadding
    implicitHeight: 26 + topPadding + bottomPadding
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: toolTipText

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: control.signedIn ? "person-fill_rounded" : "person_outlined"
            size: 26
        }
    }

    background: InkLayer {
        radius: width / 2
        centered: true
        hovered: control.hovered || control.visualFocus
        pressed: control.pressed
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    AppToolTip {
        objectName: "userCenterToolTip"
        text: control.toolTipText
        visible: control.hovered
    }
}
