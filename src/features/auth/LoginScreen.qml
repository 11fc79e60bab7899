import QtQuick

// Placeholder until the login screen is built.
Rectangle {
    color: "black"
}
