import QtQuick
import QtTest
import VeltoPid

// The module loads and its singletons reach the test's application context.
TestCase {
    name: "Smoke"

    function init() {
        testSupport.reset()
    }

    function test_singletons() {
        compare(NavigationIndex.index, 0)
        compare(AuthController.state.signedIn, false)
        compare(AuthController.state.loading, false)
        testSupport.signIn("demo")
        compare(AuthController.state.signedIn, true)
        compare(AuthController.state.user.username, "demo")
        compare(SettingsController.state.defaultCacheMode, "temporary")
    }
}
