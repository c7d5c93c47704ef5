#include "streamfixes.h"

#include "media/gsthandles.h"

#include <gst/video/video.h>

#include <vector>

namespace {

struct Fixes
{
    explicit Fixes(GstElement *bin) : m_bin(bin) {}

    // Called in the streaming thread before the event goes on: nothing else
    // flows through the bin meanwhile, and the event reaches what was put in.
    static GstPadProbeReturn onEvent(GstPad *entrance, GstPadProbeInfo *info, gpointer self)
    {
        auto *f = static_cast<Fixes *>(self);
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && !f->m_deinterlace && interlaced(event)) {
            f->m_deinterlace = f->insert(entrance, make({"deinterlace"}), nullptr);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG && !f->m_flip && turned(event)) {
            // videoflip knows fewer formats than decoders give: the converter
            // in front of it converts only those.
            std::vector<GstPtr<GstElement>> made = make({"videoconvert", "videoflip"});
            if (!made.empty())
                gst_util_set_object_arg(G_OBJECT(made.back().get()), "video-direction", "auto");
            // Fields are woven before the picture turns: a turned field is a column.
            f->m_flip = f->insert(entrance, std::move(made), f->m_deinterlace);
        }
        return GST_PAD_PROBE_OK;
    }

    static bool interlaced(GstEvent *event)
    {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const char *mode = s ? gst_structure_get_string(s, "interlace-mode") : nullptr;
        return mode && g_strcmp0(mode, "progressive") != 0;
    }

    static bool turned(GstEvent *event)
    {
        GstTagList *tags = nullptr;
        gst_event_parse_tag(event, &tags);
        GCharPtr orientation;
        return gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, OutParam(orientation))
               && g_strcmp0(orientation.get(), "rotate-0") != 0;
    }

    // New elements of `factories`; none when one is missing, and the picture
    // is then shown as it comes.
    static std::vector<GstPtr<GstElement>> make(std::initializer_list<const char *> factories)
    {
        std::vector<GstPtr<GstElement>> made;
        for (const char *factory : factories) {
            made.push_back(makeElement(factory));
            if (!made.back()) {
                GST_WARNING("no %s: the picture is shown as it comes", factory);
                return {};
            }
        }
        return made;
    }

    // Puts `made` into the chain after `after`, or first when null, and
    // returns the last of them.
    GstElement *insert(GstPad *entrance, std::vector<GstPtr<GstElement>> made, GstElement *after)
    {
        GstElement *next = after ? nextOf(after) : firstOf(entrance);
        if (made.empty() || !next)
            return nullptr;
        if (after)
            gst_element_unlink(after, next);
        GstElement *previous = after;
        for (const GstPtr<GstElement> &e : made) {
            gst_bin_add(GST_BIN(m_bin), e.get()); // the bin takes a reference of its own
            if (previous)
                gst_element_link(previous, e.get());
            previous = e.get();
        }
        if (!after) {
            GstPtr<GstPad> pad(gst_element_get_static_pad(made.front().get(), "sink"));
            gst_ghost_pad_set_target(GST_GHOST_PAD(entrance), pad.get());
        }
        gst_element_link(previous, next);
        for (auto e = made.rbegin(); e != made.rend(); ++e)
            gst_element_sync_state_with_parent(e->get());
        return previous;
    }

    // What the entrance leads to: another element may have been put in
    // front since (the room for decoding ahead).
    static GstElement *firstOf(GstPad *entrance)
    {
        GstPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(entrance)));
        return target ? GST_PAD_PARENT(target.get()) : nullptr;
    }

    static GstElement *nextOf(GstElement *element)
    {
        GstPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
        GstPtr<GstPad> peer(gst_pad_get_peer(src.get()));
        return peer ? GST_PAD_PARENT(peer.get()) : nullptr;
    }

    // All in the bin, which owns this through the entrance's probe.
    GstElement *m_bin = nullptr, *m_deinterlace = nullptr, *m_flip = nullptr;
};

} // namespace

namespace streamfixes {

void watch(GstPad *entrance, GstElement *bin)
{
    gst_pad_add_probe(entrance, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Fixes::onEvent, new Fixes(bin),
                      [](gpointer p) { delete static_cast<Fixes *>(p); });
}

} // namespace streamfixes
