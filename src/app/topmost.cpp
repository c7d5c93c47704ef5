/*
 * Asks the window manager to raise or release a window's top-most state, and releases it while
 * modal scopes live. The scopes share one depth counter, so with nested scopes only the first one
 * opened and the last one closed send a request.
 */
#include "topmost.h"

#include "x11.h"

#include <QWidget>

namespace {
int g_modalDepth = 0;
}

void setStaysOnTop(QWidget *window, bool onTop)
{
    xcb_connection_t *c = x11::connection();
    // winId() would create a native window that does not exist yet, so such a widget is left
    // alone.
    if (!c || !window || !window->testAttribute(Qt::WA_WState_Created))
        return;
    // Looked up once per run, as each lookup waits for the X server's reply.
    static const xcb_atom_t state = x11::atom(c, "_NET_WM_STATE");
    static const xcb_atom_t above = x11::atom(c, "_NET_WM_STATE_ABOVE");
    static const xcb_atom_t staysOnTop = x11::atom(c, "_NET_WM_STATE_STAYS_ON_TOP");
    const xcb_window_t win = xcb_window_t(window->winId());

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
    xcb_send_event(c, 0, x11::rootWindow(c),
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
