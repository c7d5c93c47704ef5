#pragma once
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// The small part of X11 the window reaches past the toolkit for.
namespace x11 {

// The toolkit's own connection to the X server; null off X11.
xcb_connection_t *connection();
xcb_window_t rootWindow(xcb_connection_t *c);
xcb_atom_t atom(xcb_connection_t *c, const char *name);

struct ReplyFree { void operator()(void *reply) const { std::free(reply); } };
// A reply xcb allocated for us.
template <typename T> using Reply = std::unique_ptr<T, ReplyFree>;

} // namespace x11
