import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A text field with a floating label over an underline: a hairline at rest, a white line while focused,
// a red line and the message below while `errorText` is set. The placeholder is the hint, shown once the
// label has moved up.
T.TextField {
    id: control

    property string label
    property string errorText
    readonly property bool hasError: errorText.length > 0
    // Icon name shown at the start of the field.
    property string leadingIcon
    // An item (e.g. an IconButton) shown at the end of the field.
    property Item trailing: null
    readonly property bool labelFloating: activeFocus || text.length > 0 || preeditText.length > 0

    readonly property real fieldHeight: topPadding + contentHeight + 14

    implicitWidth: 280
    implicitHeight: fieldHeight + (hasError ? 22 : 0)
    topPadding: label.length > 0 ? 26 : 14
    bottomPadding: 14 + (hasError ? 22 : 0)
    leftPadding: leadingIcon.length > 0 ? 44 : 4
    rightPadding: trailing ? trailing.width + 8 : 4
    verticalAlignment: TextInput.AlignTop

    font: Theme.bodyLarge
    color: enabled ? Theme.white : Theme.disabled
    selectionColor: Theme.lineStrong
    selectedTextColor: Theme.white
    placeholderTextColor: Theme.hint
    hoverEnabled: true
    Accessible.name: label
    Accessible.description: errorText

    onTrailingChanged: {
        if (trailing)
            trailing.parent = trailingSlot
    }

    Item {
        id: trailingSlot

        x: control.width - width
        y: control.topPadding + (control.contentHeight - height) / 2
        width: childrenRect.width
        height: childrenRect.height
    }

    cursorDelegate: Rectangle {
        id: cursor

        width: 2
        color: Theme.white
        visible: control.activeFocus && !control.readOnly && control.selectionStart === control.selectionEnd

        Connections {
            target: control

            function onCursorPositionChanged() {
                cursor.opacity = 1
                blink.restart()
            }
        }

        SequentialAnimation on opacity {
            id: blink

            running: cursor.visible
            loops: Animation.Infinite

            PropertyAction {
                value: 1
            }
            PauseAnimation {
                duration: 500
            }
            PropertyAction {
                value: 0
            }
            PauseAnimation {
                duration: 500
            }
        }
    }

    background: Item {
        implicitWidth: 280

        AppIcon {
            x: 10
            y: control.topPadding + (control.contentHeight - height) / 2
            visible: control.leadingIcon.length > 0
            name: control.leadingIcon
            size: 24
            color: control.hasError ? Theme.danger : Theme.muted
        }

        // The hint, which the label covers until it floats.
        Text {
            x: control.leftPadding
            y: control.topPadding
            width: control.width - control.leftPadding - control.rightPadding
            visible: control.text.length === 0 && control.preeditText.length === 0
                     && (control.label.length === 0 || control.labelFloating)
            text: control.placeholderText
            font: control.font
            color: control.placeholderTextColor
            elide: Text.ElideRight
        }

        // Floats up to the top and shrinks to three quarters (12 px) while focused or filled.
        Text {
            objectName: "fieldLabel"
            x: control.leftPadding
            y: control.labelFloating ? 6 : control.topPadding
            width: (control.width - control.leftPadding - control.rightPadding) / scale
            visible: control.label.length > 0
            transformOrigin: Item.TopLeft
            scale: control.labelFloating ? 0.75 : 1
            text: control.label
            font: control.font
            color: control.hasError ? Theme.danger : Theme.muted
            elide: Text.ElideRight

            Behavior on y {
                NumberAnimation {
                    duration: 167
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.fastOutSlowIn
                }
            }
            Behavior on scale {
                NumberAnimation {
                    duration: 167
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.fastOutSlowIn
                }
            }
        }

        Rectangle {
            objectName: "fieldUnderline"
            readonly property real thickness: control.activeFocus ? 1.5 : 1

            y: control.fieldHeight - thickness
            width: parent.width
            height: thickness
            color: control.hasError ? Theme.danger : control.activeFocus ? Theme.white : Theme.line
        }

        Text {
            objectName: "fieldError"
            x: 4
            y: control.fieldHeight + 6
            width: parent.width - 8
            visible: control.hasError
            text: control.errorText
            font: Theme.bodySmall
            color: Theme.danger
            elide: Text.ElideRight
        }
    }
}
