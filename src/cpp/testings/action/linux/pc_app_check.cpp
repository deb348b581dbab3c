/*
 * Looks for the application's top-level window over an X connection. Present connects to the given
 * or default display, walks each screen's top-level windows and compares each title with kTitle,
 * stopping at the first match; the helpers fetch atoms, raw property bytes and the window list,
 * freeing each xcb reply they receive.
 */
#include "cpp/testings/action/linux/pc_app_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpp/common/app_log.h"

namespace {

xcb_atom_t internAtom(xcb_connection_t* conn, const char* name)
{
    // only_if_exists is set, so an atom the server has never seen comes back as none instead of
    // being created; a missing reply also gives none.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Raw bytes of a property, empty when the window or the property is gone.
std::string property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE) {
        return std::string();
    }
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, name, type, 0, 1 << 16), nullptr);
    std::string value;
    if (reply != nullptr) {
        const int length = xcb_get_property_value_length(reply);
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)), size_t(length > 0 ? length : 0));
        std::free(reply);
    }
    return value;
}

std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* conn, xcb_window_t root)
{
    std::vector<xcb_window_t> windows;
    const std::string clients = property(conn, root, internAtom(conn, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!clients.empty()) {
        // The client list is an array of window ids, so its byte count divided by the id size
        // gives the window count.
        windows.resize(clients.size() / sizeof(xcb_window_t));
        std::memcpy(windows.data(), clients.data(), windows.size() * sizeof(xcb_window_t));
        return windows;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return windows;
}

}  // namespace

PcAppCheck::PcAppCheck(QByteArray display) : display_(std::move(display))
{
    MLOGI("PcAppCheck create!");
}

PcAppCheck::~PcAppCheck()
{
    MLOGI("PcAppCheck destory!");
}

bool PcAppCheck::Present()
{
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), &screen_number);
    // xcb_connect returns a connection object even when it fails, so that object is still
    // disconnected here.
    if (xcb_connection_has_error(conn)) {
        MLOGW("no X display to look for the application window");
        xcb_disconnect(conn);
        seen_ = QString::fromUtf8("无法连接 X 显示 %1，找不到应用窗口")
                    .arg(QString::fromLocal8Bit(display_.isEmpty() ? qgetenv("DISPLAY") : display_));
        return false;
    }
    const xcb_atom_t net_wm_name = internAtom(conn, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(conn, "UTF8_STRING");
    bool found = false;
    std::size_t windows = 0;
    // The count covers every screen walked, so the failure text reports windows across all
    // screens.
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem && !found;
         xcb_screen_next(&it)) {
        const std::vector<xcb_window_t> top_level = topLevelWindows(conn, it.data->root);
        windows += top_level.size();
        for (xcb_window_t window : top_level) {
            std::string title = property(conn, window, net_wm_name, utf8);
            if (title.empty()) {
                title = property(conn, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
            }
            // The comparison is exact on the raw bytes: a title with extra text or another letter
            // case does not match.
            if (title == kTitle) {
                found = true;
                break;
            }
        }
    }
    xcb_disconnect(conn);
    if (!found) {
        seen_ =
            QString::fromUtf8("没有标题为 %1 的顶层窗口（共有 %2 个顶层窗口）").arg(QLatin1String(kTitle)).arg(windows);
    }
    return found;
}

QString PcAppCheck::Describe() const
{
    return seen_;
}
