import QtQuick 2.12
import QtTest 1.12
import CppPacket 1.0

// Each page in an area of the main window's page size, on its background.
Rectangle {
    id: stage
    width: 720
    height: 518
    color: "#edebe9"

    Loader {
        id: loader
        anchors.fill: parent
    }
    AppSettings { id: settings }
    DataConversion { id: reference }

    TestCase {
        name: "Pages"
        when: windowShown

        function load(url) {
            loader.source = ""
            loader.source = url
            tryCompare(loader, "status", Loader.Ready)
            verify(loader.item !== null, url)
            waitForRendering(loader.item)
            return loader.item
        }

        function child(name) {
            var item = findChild(loader.item, name)
            verify(item !== null, "no " + name)
            return item
        }

        function shot(name) {
            waitForRendering(stage)
            wait(300)
            var image = grabImage(stage)
            image.save(artifactDir + "/" + name + ".png")
        }

        function typeInto(field, text) {
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function cleanup() {
            loader.source = ""
        }

        function test_server_fields_are_written_at_once() {
            settings.setServerIP("127.0.0.42")
            settings.setServerMqttPort("18830")
            load("qrc:/qml/settings/server.qml")
            var ip = child("serverIp")
            var port = child("serverMqttPort")
            compare(ip.text, "127.0.0.42")
            compare(port.text, "18830")
            typeInto(ip, "127.0.0.7")
            compare(settings.getServerIP(), "127.0.0.7")
            keyClick(Qt.Key_Backspace)
            compare(settings.getServerIP(), "127.0.0.")
            typeInto(port, "1884")
            compare(settings.getServerMqttPort(), "1884")
            keyClick("9")
            shot("page_settings_server")
            compare(settings.getServerMqttPort(), "18849")
            settings.setServerIP("nowhere.invalid")
        }

        function test_settings_tabs_switch_to_about() {
            load("qrc:/qml/settings.qml")
            var tabs = child("settingsTabs")
            var inner = child("settingsLoader")
            tryCompare(inner, "status", Loader.Ready)
            compare(inner.item.objectName, "serverPage")
            shot("page_settings")
            mouseClick(tabs, 150 + 75, 25)
            tryCompare(inner, "status", Loader.Ready)
            compare(inner.item.objectName, "aboutPage")
            var lines = findChild(inner.item, "aboutLines")
            compare(lines.count, 3)
            var texts = []
            for (var i = 0; i < lines.count; ++i)
                texts.push(lines.model[i])
            compare(texts, ["支持设备: DX40、DX41、DX43、DX44、DX45", "版本信息: 3.5.1", "提交信息: b279165"])
            tryCompare(inner, "opacity", 1)
            shot("page_settings_about")
        }

        function test_data_conversion_round_trip() {
            load("qrc:/qml/tools/data_conversion.qml")
            var input = child("conversionInput")
            var output = child("conversionOutput")
            typeInto(input, "{\"cmd\":\"ls\"}")
            mouseClick(child("conversionEncrypt"))
            compare(output.text, reference.encrypto("{\"cmd\":\"ls\"}"))
            verify(output.text.length > 0)
            var cipher = output.text
            input.text = cipher
            mouseClick(child("conversionDecrypt"))
            compare(output.text, "{\"cmd\":\"ls\"}")
            input.text = "传屏器"
            mouseClick(child("conversionEncrypt"))
            compare(reference.decrypto(output.text), "传屏器")
            input.text = cipher
            mouseClick(child("conversionEncrypt"))
            shot("page_data_conversion")
        }

        function test_log_page_directory_before_capture() {
            load("qrc:/qml/log.qml")
            var output = child("logOutput")
            compare(output.text, "")
            // Nothing captured on this page yet: nothing to share.
            var share = child("logShare")
            compare(share.text, "Share")
            compare(share.enabled, false)
            mouseClick(share)
            compare(output.text, "")
            // The check box beside Share only says how the next share goes.
            var mask = child("logMask")
            verify(!mask.checked)
            mouseClick(mask)
            verify(mask.checked)
            compare(output.text, "")
            mouseClick(child("logDirectory"))
            tryVerify(function() {
                return output.text.indexOf("Unable to find log, please click the start button first and try again...") >= 0
            })
            shot("page_log_directory_before_capture")
        }

        function test_log_page_offline_dongle() {
            load("qrc:/qml/log.qml")
            var output = child("logOutput")
            var busy = child("logBusy")
            mouseClick(child("logStart"))
            verify(busy.visible)
            shot("page_log_busy")
            tryVerify(function() { return !busy.visible }, 60000)
            verify(output.text.indexOf("Start capturing logs, please wait...") >= 0, output.text)
            verify(output.text.indexOf("No dongle detected: -1") >= 0, output.text)
            // The result line is followed by its cause and what to do.
            tryVerify(function() { return output.text.indexOf("What to do: ") >= 0 })
            var lines = output.text.split("\n")
            var at = lines.indexOf("No dongle detected: -1")
            compare(lines[at + 1], "Cause: the dongle at nowhere.invalid does not answer ping")
            compare(lines[at + 2], "What to do: check that the dongle is plugged in and that server/ip_addr names its address")
            // No answer, no folder: still nothing to share.
            compare(child("logShare").enabled, false)
        }

        function test_dongle_pair_fields_saved_before_start() {
            settings.setPairSSID("Lab-5G")
            settings.setPairPassword("secret99")
            settings.setPairHostIP("10.1.2.3")
            settings.setPairHidMode("1")
            settings.setPairBYOMSupport("0")
            settings.setPairBYOM1080P("1")
            load("qrc:/qml/tools/dongle_pair.qml")
            var ssid = child("pairSsid")
            compare(ssid.text, "Lab-5G")
            compare(child("pairPassword").text, "secret99")
            compare(child("pairHostIp").text, "10.1.2.3")
            var hid = child("pairHid")
            verify(hid.checked)
            verify(!hid.enabled)
            var byom = child("pairByom")
            var p1080 = child("pair1080p")
            verify(!byom.checked)
            verify(p1080.checked)
            mouseClick(byom)
            compare(settings.getPairBYOMSupport(), "1")
            mouseClick(p1080)
            compare(settings.getPairBYOM1080P(), "0")
            mouseClick(hid)
            compare(settings.getPairHidMode(), "1")

            typeInto(ssid, "Meeting Room 3")
            // Typing alone does not save.
            compare(settings.getPairSSID(), "Lab-5G")
            var busy = child("pairBusy")
            mouseClick(child("pairStart"))
            verify(busy.visible)
            compare(settings.getPairSSID(), "Meeting Room 3")
            compare(settings.getPairPassword(), "secret99")
            compare(settings.getPairHostIP(), "10.1.2.3")
            tryVerify(function() { return !busy.visible }, 60000)
            var output = child("pairOutput")
            verify(output.text.indexOf("Start pairing, please wait...") >= 0, output.text)
            verify(output.text.indexOf("No dongle detected: -1") >= 0, output.text)
            tryVerify(function() { return output.text.indexOf("What to do: ") >= 0 })
            var lines = output.text.split("\n")
            var at = lines.indexOf("No dongle detected: -1")
            compare(lines[at + 1], "Cause: the dongle at nowhere.invalid does not answer ping")
            compare(lines[at + 2], "What to do: check that the dongle is plugged in and that server/ip_addr names its address")
        }

        function test_tools_page_tabs_pair_and_conversion() {
            load("qrc:/qml/tools.qml")
            var tabs = child("toolsTabs")
            var inner = child("toolsLoader")
            tryCompare(inner, "status", Loader.Ready)
            compare(inner.item.objectName, "donglePairPage")
            compare(tabs.count, 2)
            // The second tab is as wide as its text needs, the first keeps 150.
            var second = tabs.itemAtIndex(1)
            verify(second.width > 150, second.width)
            compare(tabs.itemAtIndex(0).width, 150)
            mouseClick(second)
            tryCompare(inner, "status", Loader.Ready)
            compare(inner.item.objectName, "dataConversionPage")
            tryCompare(inner, "opacity", 1)
            shot("page_tools_message_conversion")
        }

        function test_update_page_start_stop_and_lines() {
            var page = load("qrc:/qml/tools/dongle_ota.qml")
            compare(child("otaInstruction").text,
                    "使用方法：\n1.点击文件目录将升级文件放到对应的产品命名的文件夹（如：DX40、DX41）\n2.点击开始后再插入传屏器")
            compare(child("otaDirButton").text, "文件目录")
            var start = child("otaStartButton")
            var output = child("otaOutput")
            compare(start.text, "开始")
            mouseClick(start)
            compare(start.text, "停止")
            verify(page.controller.isStart())
            tryVerify(function() { return output.text.indexOf("升级功能已开启，等待传屏器插入...") >= 0 })
            // A second start only logs: still one started line (checked below).
            page.controller.start(false)
            // Lines the library's threads send arrive the same way.
            page.controller.sigProcessUpdated("[10:00:00]检测到传屏器插入：DX40")
            page.controller.sigProcessUpdated("已经执行步骤[30]，用时：1200ms")
            tryVerify(function() { return output.text.indexOf("已经执行步骤[30]，用时：1200ms") >= 0 })
            // No dongle here, so no rows: the lines have the room.
            compare(page.controller.rows.count, 0)
            verify(!child("otaRowsPanel").visible)
            shot("page_update_running")
            mouseClick(start)
            compare(start.text, "开始")
            verify(!page.controller.isStart())
            tryVerify(function() { return output.text.indexOf("升级功能已关闭!") >= 0 })
            var lines = output.text.split("\n")
            compare(lines[0], "升级功能已开启，等待传屏器插入...")
            compare(lines[1], "[10:00:00]检测到传屏器插入：DX40")
            compare(lines[2], "已经执行步骤[30]，用时：1200ms")
            compare(lines[3], "升级功能已关闭!")
            verify(page.controller.getDir().endsWith("/ota"))
        }
}
}
