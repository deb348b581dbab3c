import QtQuick 2.12
import QtTest 1.12

Rectangle {
    id: stage
    width: 720
    height: 518
    color: "#edebe9"

    Loader {
        id: loader
        anchors.fill: parent
    }

    TestCase {
        name: "TestingsPage"
        when: windowShown

        function load() {
            loader.source = ""
            loader.source = "qrc:/qml/testings.qml"
            tryCompare(loader, "status", Loader.Ready)
            waitForRendering(loader.item)
            return loader.item
        }

        function child(name) {
            var item = findChild(loader.item, name)
            verify(item !== null, "no " + name)
            return item
        }

        function logText() {
            return child("logArea").text
        }

        function cleanup() {
            loader.source = ""
        }

        function test_run_to_success() {
            load()
            var testings = child("testings")
            var button = child("runButton")
            var lamp = child("statusLamp")
            compare(button.text, "执行")
            verify(Qt.colorEqual(lamp.color, "tomato"))
            testings.setUseCasePath("file://" + useCaseDir + "/one_second.xml")
            verify(logText().indexOf("已添加动作: sleep1s") >= 0, logText())
            mouseClick(button)
            compare(button.text, "停止")
            verify(Qt.colorEqual(lamp.color, "limegreen"))
            verify(!child("useCaseField").enabled)
            waitForRendering(stage)
            grabImage(stage).save(artifactDir + "/page_testings_running.png")
            tryVerify(function() { return logText().indexOf("用例执行成功!") >= 0 }, 10000)
            compare(button.text, "执行")
            verify(button.enabled)
            verify(child("useCaseField").enabled)
            verify(Qt.colorEqual(lamp.color, "tomato"))
        }

        // The step that fails is followed by its cause and what to do, then the result.
        function test_failed_step_shows_its_cause() {
            load()
            var testings = child("testings")
            testings.setUseCasePath("file://" + useCaseDir + "/switch_without_fixture.xml")
            mouseClick(child("runButton"))
            tryVerify(function() { return logText().indexOf("用例执行失败!") >= 0 }, 10000)
            var text = logText()
            var failed = text.indexOf("找不到可用设备")
            var cause = text.indexOf("原因: 没有 USB 标识为 1a86:7523 的串口，MARLIX_FIXTURE_PORT 也没有指定串口")
            var advice = text.indexOf("建议: 把治具的 USB 串口线接到本机")
            var result = text.indexOf("用例执行失败!")
            verify(failed >= 0 && failed < cause && cause < advice && advice < result, text)
            waitForRendering(stage)
            grabImage(stage).save(artifactDir + "/page_testings_failed_step.png")
        }

        function test_stop_button() {
            load()
            var testings = child("testings")
            var button = child("runButton")
            testings.setUseCasePath("file://" + useCaseDir + "/ten_seconds.xml")
            mouseClick(button)
            tryVerify(function() { return logText().indexOf("正在执行动作: sleep10s") >= 0 }, 5000)
            mouseClick(button)
            compare(button.text, "")
            verify(!button.enabled)
            tryVerify(function() { return logText().indexOf("用例执行失败!") >= 0 }, 3000)
            verify(logText().indexOf("正在停止，请稍候...") >= 0)
            compare(button.text, "执行")
            verify(button.enabled)
            waitForRendering(stage)
            grabImage(stage).save(artifactDir + "/page_testings_stopped.png")
        }
    }
}
