#pragma once
#include <gst/gst.h>
#include <memory>

// Owning handles for the GStreamer types the player keeps.
struct GstObjectUnref { void operator()(gpointer p) const { if (p) gst_object_unref(p); } };
struct GstMessageUnref { void operator()(GstMessage *m) const { if (m) gst_message_unref(m); } };
struct GstCapsUnref { void operator()(GstCaps *c) const { if (c) gst_caps_unref(c); } };

template <typename T> using GstPtr = std::unique_ptr<T, GstObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

struct GErrorFree { void operator()(GError *e) const { if (e) g_error_free(e); } };
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GFree { void operator()(gpointer p) const { g_free(p); } };
using GCharPtr = std::unique_ptr<gchar, GFree>;
