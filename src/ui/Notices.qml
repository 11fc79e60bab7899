pragma Singleton
import QtQml

// Floating notices for the whole window: any screen calls Notices.show(text); the window's NoticeHost
// shows it.
QtObject {
    signal requested(string text, int duration)

    // duration in milliseconds; 4 seconds unless given.
    function show(text, duration) {
        requested(text, duration > 0 ? duration : 4000)
    }
}
