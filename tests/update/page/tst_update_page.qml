import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12
import QtTest 1.12
import CppPacket 1.0

// The update page in an area of the main window's page size, with real dongles.
Rectangle {
    id: stage
    width: 720
    height: 518
    color: "#edebe9"

    Loader {
        id: loader
        anchors.fill: parent
    }

    // Keeps the window repainting while it runs, and counts the frames shown.
    Rectangle {
        id: spinner
        width: 8
        height: 8
        color: "#7Fedebe9"
        property int frames: 0
        RotationAnimation on rotation {
            running: true
            loops: Animation.Infinite
            from: 0
            to: 360
            duration: 1000
        }
    }
    Connections {
        target: stage.Window.window
        function onFrameSwapped() { ++spinner.frames }
    }

    TestCase {
        name: "UpdatePage"
        when: windowShown

        // Updates take seconds each on a loaded machine; the limit only stops a hang.
        readonly property int updateLimit: 180000

        function child(name) {
            var item = findChild(loader.item, name)
            verify(item !== null, "no " + name)
            return item
        }

        // A cell of the row labelled `label`; null while there is none.
        function cellItem(label, name) {
            var rows = child("otaRows")
            for (var i = 0; i < rows.count; ++i) {
                var row = rows.itemAtIndex(i)
                if (row !== null && findChild(row, "rowLabel").text === label)
                    return findChild(row, name)
            }
            return null
        }

        // Its text; undefined while there is none.
        function cell(label, name) {
            var item = cellItem(label, name)
            return item === null ? undefined : item.text
        }

        function shot(name) {
            waitForRendering(stage)
            wait(300)
            grabImage(stage).save(artifactDir + "/" + name + ".png")
        }

        function cleanup() {
            loader.source = ""
            station.unplugAll()
        }

        function startPage() {
            verify(station.makePackage("DX40"), station.lastError)
            loader.source = "qrc:/qml/tools/dongle_ota.qml"
            tryCompare(loader, "status", Loader.Ready)
            verify(!child("otaRowsPanel").visible)
            mouseClick(child("otaStartButton"))
        }

        // Two dongles there before 开始, one failing on the dongle: each gets its row at
        // once and ends in it; the lines below name their dongle; a removed dongle's row
        // stays until the next start.
        function test_two_dongles_one_failing() {
            verify(station.plug(3, "a1b2c3d4", "1-3", []), station.lastError)
            verify(station.plug(4, "", "1-4", ["--fail-cmd", "sync"]), station.lastError)
            startPage()
            var rows = child("otaRows")
            var output = child("otaOutput")
            var start = child("otaStartButton")
            tryCompare(rows, "count", 2, 30000)
            verify(child("otaRowsPanel").visible)
            tryVerify(function() { return cell("A1B2C3D4", "rowState") === "done" }, updateLimit)
            tryVerify(function() { return cell("1-4", "rowState") === "failed" }, updateLimit)
            compare(cell("A1B2C3D4", "rowModel"), "DX40")
            compare(cell("A1B2C3D4", "rowConnection"), "HID")
            compare(cell("A1B2C3D4", "rowResult"), "0 Success")
            verify(/^[0-9]+\.[0-9] s$/.test(cell("A1B2C3D4", "rowTime")), cell("A1B2C3D4", "rowTime"))
            compare(cell("A1B2C3D4", "rowFile"), "")
            compare(cell("1-4", "rowModel"), "DX40")
            compare(cell("1-4", "rowConnection"), "HID")
            verify(cell("1-4", "rowResult").indexOf("1004 ") === 0, cell("1-4", "rowResult"))
            verify(/^[0-9]+\.[0-9] s$/.test(cell("1-4", "rowTime")), cell("1-4", "rowTime"))
            // It stopped after the file: the file stays in its row.
            compare(cell("1-4", "rowFile"), "app.bin 100%")
            compare(station.dongleFileSize(3, "/data/x/app.bin"), 512 * 1024)

            // The lines keep their texts, each after its dongle's label.
            tryVerify(function() { return output.text.indexOf("全部步骤执行完成") >= 0 })
            var lines = output.text.split("\n")
            compare(lines[0], "升级功能已开启，等待传屏器插入...")
            var named = { "A1B2C3D4": 0, "1-4": 0 }
            for (var i = 1; i < lines.length; ++i) {
                var label = lines[i].substring(1, lines[i].indexOf("] "))
                verify(label in named, lines[i])
                ++named[label]
            }
            verify(named["A1B2C3D4"] >= 4 && named["1-4"] >= 4, JSON.stringify(named))
            verify(output.text.indexOf("[A1B2C3D4] 全部步骤执行完成，总用时：") >= 0, output.text)
            verify(/\[1-4\] 步骤\[40\]发生错误，用时：[0-9]+ms，错误代号：1004，错误详情：/.test(output.text), output.text)
            // The failed step is followed by its cause: the dongle refused the command.
            verify(/错误详情：hid run cmd \[sync\] fail\n\[1-4\] cause: hid run cmd \[sync\] fail: refused by the dongle: response status 2(\n|$)/
                   .test(output.text), output.text)
            shot("page_update_rows")
            // A result cut short is whole in its tool tip.
            var result = cellItem("1-4", "rowResult")
            verify(result.truncated)
            mouseMove(result, 20, 10)
            tryVerify(function() { return result.ToolTip.visible })
            compare(result.ToolTip.text, "1004 hid run cmd [sync] fail")
            mouseMove(stage, 1, 1)

            station.unplug(4)
            tryVerify(function() { return cell("1-4", "rowState") === "removed" }, 30000)
            verify(cell("1-4", "rowResult").indexOf("1004 ") === 0, cell("1-4", "rowResult"))
            mouseClick(start)
            compare(start.text, "开始")
            compare(rows.count, 2)
            // The next start forgets the removed dongle; the one still there comes back.
            mouseClick(start)
            tryVerify(function() { return rows.count === 1 && cell("A1B2C3D4", "rowState") !== undefined }, 30000)
            compare(cell("1-4", "rowState"), undefined)
            tryVerify(function() { return cell("A1B2C3D4", "rowState") === "done" }, updateLimit)
        }

        // A serial number with an escape sequence in it (one that would set a terminal's
        // title) shows as text, in the row and in the lines.
        function test_serial_with_control_characters() {
            verify(station.plug(11, "\u001b]0;owned\u0007x", "1-11", []), station.lastError)
            startPage()
            var shown = "\\x1b]0;OWNED\\x07X"
            tryVerify(function() { return cell(shown, "rowState") === "done" }, updateLimit)
            var output = child("otaOutput")
            tryVerify(function() { return output.text.indexOf("[" + shown + "] 全部步骤执行完成") >= 0 }, 30000)
            verify(output.text.indexOf("\u001b") < 0 && output.text.indexOf("\u0007") < 0, output.text)
        }

        // Reports still queued from before a restart (a dongle pulled out while its update
        // ran, whose end the stop waits for) do not bring that dongle's row back.
        function test_restart_drops_reports_of_the_start_before() {
            verify(station.plug(7, "c0ffee07", "1-7", []), station.lastError)
            verify(station.plug(8, "c0ffee08", "1-8", ["--hid-rate", "50000"]), station.lastError)
            startPage()
            tryVerify(function() { return cell("C0FFEE08", "rowState") === "updating" }, updateLimit)
            tryVerify(function() { return cell("C0FFEE07", "rowState") === "done" }, updateLimit)
            var controller = loader.item.controller
            // One turn of the event loop: nothing posted meanwhile reaches the rows before
            // the new start.
            station.unplug(8)
            controller.stop()
            controller.start(false)
            // The dongle still there is found and updated again after all that was queued.
            tryVerify(function() { return cell("C0FFEE07", "rowState") === "done" }, updateLimit)
            compare(child("otaRows").count, 1)
            compare(cell("C0FFEE08", "rowState"), undefined)
        }

        // A slow dongle's update (its file alone would take most of a minute) ends at once
        // when the page stops or is left: the click or the leaving returns at once, the
        // window repaints meanwhile, and the dongle gets no more of the file; the row of a
        // stopped page shows the update as stopped (2203).
        function test_stop_ends_the_update_at_once_data() {
            return [{tag: "stop button", hidraw: 9, serial: "50F7A009"},
                    {tag: "leaving the page", hidraw: 10, serial: "50F7A010"}]
        }

        function test_stop_ends_the_update_at_once(data) {
            verify(station.plug(data.hidraw, data.serial, "1-" + data.hidraw, ["--hid-rate", "10000"]),
                   station.lastError)
            startPage()
            tryVerify(function() {
                var file = cell(data.serial, "rowFile")
                return file !== undefined && file.indexOf("app.bin ") === 0
            }, updateLimit)
            wait(500)
            var limit = 1000 * station.slowdown
            var start = child("otaStartButton")
            var frames = spinner.frames
            var began = Date.now()
            if (data.tag === "stop button") {
                mouseClick(start)
            } else {
                // The page goes at the next turn of the event loop.
                loader.source = ""
                wait(50)
            }
            var held = Date.now() - began
            verify(held < limit, "the window was held " + held + " ms")
            if (data.tag === "stop button") {
                compare(start.text, "开始")
                tryVerify(function() { return cell(data.serial, "rowState") === "failed" }, limit)
                verify(cell(data.serial, "rowResult").indexOf("2203 ") === 0, cell(data.serial, "rowResult"))
                verify(child("otaOutput").text.indexOf("错误代号：2203") >= 0, child("otaOutput").text)
            }
            wait(300)
            verify(spinner.frames >= frames + 3, (spinner.frames - frames) + " frames")
            compare(station.dongleFileSize(data.hidraw, "/data/x/app.bin"), -1)
        }

        // A full station: eight rows show, the ninth scrolls, the lines keep room below.
        function test_nine_dongles_scroll() {
            var labels = []
            for (var n = 0; n < 9; ++n) {
                var serial = "dx40-00" + (n + 11)
                labels.push(serial.toUpperCase())
                verify(station.plug(20 + n, serial, "1-5." + (n + 1), []), station.lastError)
            }
            startPage()
            var rows = child("otaRows")
            tryCompare(rows, "count", 9, 60000)
            tryVerify(function() {
                for (var i = 0; i < labels.length; ++i) {
                    rows.positionViewAtIndex(i, ListView.Contain)
                    if (cell(labels[i], "rowState") !== "done")
                        return false
                }
                return true
            }, updateLimit)
            rows.positionViewAtBeginning()
            verify(rows.contentHeight > rows.height, rows.contentHeight + " <= " + rows.height)
            var shown = Math.round(rows.height / 26)
            compare(shown, 8)
            // Room for five lines or so.
            verify(child("otaOutputPanel").height >= 80, child("otaOutputPanel").height)
            shot("page_update_nine_rows")
        }
    }
}
