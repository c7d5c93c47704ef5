/*
 * Gives window code raw xcb access over Qt's own connection, which callers must check for null
 * before using the other helpers.
 */
#include "x11.h"

#include <QGuiApplication>

#include <cstring>

namespace x11 {

xcb_connection_t *connection()
{
    auto *native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    // A failed request yields XCB_ATOM_NONE; an unknown name does not fail, as the server creates
    // it.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace x11
