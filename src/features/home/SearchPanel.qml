import QtQuick
import QtQuick.Layouts
import VeltoPid

// The input for a PID or an artwork link, and the button that starts the lookup. Enter starts it too,
// unless one is already running.
Item {
    id: panel

    property bool loading: false
    readonly property alias text: field.text
    readonly property alias field: field

    signal submitted(string text)

    function submit() {
        if (!loading)
            submitted(field.text)
    }

    implicitHeight: column.implicitHeight + 20

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 4
        spacing: 12

        AppTextField {
            id: field

            objectName: "searchField"
            Layout.fillWidth: true
            label: "PID / Pixiv 作品链接"
            placeholderText: "例如 123456789"
            leadingIcon: "link_rounded"
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
            EnterKey.type: Qt.EnterKeySearch
            onAccepted: panel.submit()
            // A pasted list keeps its entries apart on the one line the field has.
            onTextChanged: {
                if (/[\r\n]/.test(text)) {
                    const position = cursorPosition
                    text = text.replace(/[ \t]*[\r\n]+[ \t]*/g, " ").trim()
                    cursorPosition = Math.min(position, text.length)
                }
            }
        }

        FilledButton {
            objectName: "searchButton"
            Layout.alignment: Qt.AlignRight
            text: panel.loading ? "正在解析" : "解析作品"
            iconName: "search_rounded"
            busy: panel.loading
            enabled: !panel.loading
            onClicked: panel.submit()
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.line
    }
}
