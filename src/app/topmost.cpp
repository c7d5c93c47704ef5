#include "topmost.h"

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

int g_modalDepth = 0;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

} // namespace

void setStaysOnTop(QWidget *window, bool onTop)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *c = x11->connection();
    static const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    static const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    static const xcb_atom_t staysOnTop = atom(c, "_NET_WM_STATE_STAYS_ON_TOP");
    const xcb_window_t win = xcb_window_t(window->winId());
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // The EWMH request to the window manager; 1 adds, 0 removes; source 1 is an application.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = state;
    ev.data.data32[0] = onTop ? 1 : 0;
    ev.data.data32[1] = above;
    ev.data.data32[2] = staysOnTop;
    ev.data.data32[3] = 1;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
}

ModalScope::ModalScope(QWidget *window) : m_window(window)
{
    if (g_modalDepth++ == 0)
        setStaysOnTop(m_window, false);
}

ModalScope::~ModalScope()
{
    if (--g_modalDepth == 0)
        setStaysOnTop(m_window, true);
}
