import QtQuick
import VeltoPid

// An artwork's tags as chips that wrap onto further lines; a tag shows its translation when it has one.
Flow {
    id: flow

    // The artwork's "tags": [{name, translation}]
    property var tags: []

    spacing: 6

    Repeater {
        model: flow.tags

        Chip {
            required property var modelData

            objectName: "tagChip"
            text: modelData.translation || modelData.name
            // A long tag takes at most the whole line and is cut with an ellipsis.
            width: Math.min(implicitWidth, flow.width)
        }
    }
}
