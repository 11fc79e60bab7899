import QtQuick
import QtTest
import VeltoPid

// The user avatar: the letter circle, the picture loaded from the service, and its label.
Item {
    id: root

    width: 200
    height: 200

    Component {
        id: avatarComponent

        UserAvatar {
            size: 40
        }
    }

    TestCase {
        name: "UserAvatar"
        when: windowShown

        function init() {
            testSupport.reset()
        }

        function avatarFor(user) {
            const avatar = createTemporaryObject(avatarComponent, root, { user: user })
            verify(avatar)
            return avatar
        }

        function test_letterCircleWithoutPicture_data() {
            return [
                { tag: "no picture address", user: { id: "1", username: "demo", nickname: "  bob " }, letter: "B" },
                { tag: "address of spaces", user: { id: "1", username: "carol", nickname: "   ", avatarUrl: "  " },
                  letter: "C" },
                { tag: "nothing to show", user: { id: "1", username: " " }, letter: "?" },
            ]
        }

        function test_letterCircleWithoutPicture(data) {
            const avatar = avatarFor(data.user)
            const letter = findChild(avatar, "avatarLetter")
            compare(letter.text, data.letter)
            compare(letter.font.pixelSize, 17)
            verify(findChild(avatar, "avatarFallback").visible)
            compare(String(findChild(avatar, "avatarPicture").source), "")
            compare(avatar.Accessible.name, "")
        }

        function test_picture_data() {
            return [
                { tag: "loads", path: "/avatars/loads.png", served: true },
                { tag: "fails", path: "/avatars/fails.png", served: false },
            ]
        }

        function test_picture(data) {
            if (data.served)
                testSupport.answerImage(data.path)
            const avatar = avatarFor({ id: "1", username: "demo", nickname: "Neo", avatarUrl: data.path })
            const picture = findChild(avatar, "avatarPicture")
            // A path is resolved against the login address.
            const loginUrl = RemoteConfigController.state.loginUrl
            verify(loginUrl !== "")
            compare(String(picture.source), loginUrl + data.path)

            tryCompare(picture, "status", data.served ? Image.Ready : Image.Error, 5000)
            compare(testSupport.requestCount("GET", data.path), 1)
            compare(findChild(avatar, "avatarFallback").visible, !data.served)
            compare(findChild(avatar, "avatarLetter").text, "N")
            compare(avatar.Accessible.name, "Neo的头像")
        }
    }
}
