#pragma once
#include <gst/gst.h>
#include <memory>

// Owning handles for the GLib and GStreamer types the player keeps.
struct GstObjectUnref { void operator()(gpointer p) const { if (p) gst_object_unref(p); } };
struct GstMessageUnref { void operator()(GstMessage *m) const { if (m) gst_message_unref(m); } };
struct GstCapsUnref { void operator()(GstCaps *c) const { if (c) gst_caps_unref(c); } };
struct GstBufferUnref { void operator()(GstBuffer *b) const { if (b) gst_buffer_unref(b); } };
struct GstSampleUnref { void operator()(GstSample *s) const { if (s) gst_sample_unref(s); } };
struct GErrorFree { void operator()(GError *e) const { if (e) g_error_free(e); } };
struct GFree { void operator()(gpointer p) const { g_free(p); } };

template <typename T> using GstPtr = std::unique_ptr<T, GstObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;
using SamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A new element of `factory`, owned: its floating reference is sunk, so
// every path that drops it releases it. Nothing when the factory is missing.
inline GstPtr<GstElement> makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *e = gst_element_factory_make(factory, name);
    return GstPtr<GstElement>(e ? GST_ELEMENT(gst_object_ref_sink(e)) : nullptr);
}

// Hands a C out-parameter (`T **`) to a call and takes what it wrote into
// the owning handle when the full expression ends:
//   gst_message_parse_error(msg, OutParam(error), nullptr);
template <typename Handle> class OutParam
{
public:
    explicit OutParam(Handle &target) : m_target(target) {}
    ~OutParam() { m_target.reset(m_raw); }
    OutParam(const OutParam &) = delete;
    OutParam &operator=(const OutParam &) = delete;
    operator typename Handle::pointer *() { return &m_raw; }

private:
    Handle &m_target;
    typename Handle::pointer m_raw = nullptr;
};
