#include "aheadroom.h"

#include "media/elements/decoder.h"
#include "media/gsthandles.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The room of one bin; the streaming thread's alone, but for the size
// filter's caps, which the application's sets.
struct Room
{
    GstElement *bin, *scaler, *size, *sink; // in the bin, which owns this through its entrance
    int areaWidth, areaHeight;              // the area before a rectangle is told
    GstElement *queue = nullptr;            // once put in
    GstClockTime time = 0;
    double rate = 0;
    guint64 pictureBytes = 0; // of the pictures it last held

    void bound(guint64 bytes)
    {
        g_object_set(queue, "max-size-time", guint64(time), "max-size-buffers", 0u, "max-size-bytes",
                     guint(aheadroom::aheadBytes(time, rate, bytes)), nullptr);
    }

    // The rectangle's once told, else the one the bin was made for.
    void area(int &width, int &height) const
    {
        width = areaWidth;
        height = areaHeight;
        GstCaps *told = nullptr;
        g_object_get(size, "caps", &told, nullptr);
        const CapsPtr caps(told);
        if (caps && !gst_caps_is_any(caps.get()) && !gst_caps_is_empty(caps.get())) {
            const GstStructure *a = gst_caps_get_structure(caps.get(), 0);
            int w = 0, h = 0;
            if (gst_structure_get_int(a, "width", &w) && gst_structure_get_int(a, "height", &h))
                width = w, height = h;
        }
    }

    // A queue for the room, put where a picture is the smaller: as decoded
    // in front of the scaler when the area is larger, else scaled to the
    // area. A 480p picture scaled to a 1080p area is 8.3 MB; as decoded, 0.6.
    // Nothing flows in the bin meanwhile: the caps event that asks for it
    // waits at the entrance, in the only thread that brings pictures.
    void putIn(GstPad *entrance, bool decoded, std::shared_ptr<Room> self);

    static GstPadProbeReturn onCaps(GstPad *entrance, GstPadProbeInfo *info, gpointer p);
    static GstPadProbeReturn onPicture(GstPad *, GstPadProbeInfo *info, gpointer p);
};

using SharedRoom = std::shared_ptr<Room>;

void deleteShared(gpointer p) { delete static_cast<SharedRoom *>(p); }

GstPadProbeReturn Room::onCaps(GstPad *entrance, GstPadProbeInfo *info, gpointer p)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    const SharedRoom &self = *static_cast<SharedRoom *>(p);
    GstQuery *query = decoder::newDecodeAheadQuery();
    const GstClockTime time = gst_pad_peer_query(entrance, query) ? decoder::decodeAheadOf(query) : 0;
    gst_query_unref(query);
    if (time == 0)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0, num = 0, den = 0;
    if (s) {
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    self->time = time;
    self->rate = s && gst_structure_get_fraction(s, "framerate", &num, &den) && den > 0 ? double(num) / den : 0;
    int areaWidth = 0, areaHeight = 0;
    self->area(areaWidth, areaHeight);
    const bool decoded = aheadroom::holdsDecoded(width, height, areaWidth, areaHeight);
    GST_INFO_OBJECT(self->bin, "room for %" GST_TIME_FORMAT " of %dx%d pictures, held %s (area %dx%d)",
                    GST_TIME_ARGS(time), width, height, decoded ? "as decoded" : "scaled", areaWidth, areaHeight);
    // Until the first picture tells its bytes.
    const guint64 guess = decoded ? guint64(3) * width * height : guint64(4) * areaWidth * areaHeight;
    self->pictureBytes = 0;
    if (!self->queue)
        self->putIn(entrance, decoded, self);
    if (self->queue)
        self->bound(guess ? guess : 4u * 3840 * 2160);
    return GST_PAD_PROBE_OK;
}

// Keeps the bound in bytes at the lead's pictures of the size held, as they come.
GstPadProbeReturn Room::onPicture(GstPad *, GstPadProbeInfo *info, gpointer p)
{
    Room &self = **static_cast<SharedRoom *>(p);
    const guint64 bytes = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    if (bytes != self.pictureBytes) {
        self.pictureBytes = bytes;
        self.bound(bytes);
    }
    return GST_PAD_PROBE_OK;
}

void Room::putIn(GstPad *entrance, bool decoded, std::shared_ptr<Room> self)
{
    GstPtr<GstElement> made = makeElement("queue", aheadroom::kName);
    if (!made)
        return;
    GstPtr<GstPad> in(gst_element_get_static_pad(made.get(), "sink"));
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, &Room::onPicture, new SharedRoom(std::move(self)),
                      deleteShared);
    queue = made.get();
    gst_bin_add(GST_BIN(bin), queue); // the bin takes a reference of its own
    if (!decoded) {
        gst_element_unlink(size, sink);
        gst_element_link_many(size, queue, sink, nullptr);
    } else {
        // In front of the scaler, behind whatever turns or deinterlaces.
        GstPtr<GstPad> scalerIn(gst_element_get_static_pad(scaler, "sink"));
        GstPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(entrance)));
        if (target.get() == scalerIn.get()) {
            gst_ghost_pad_set_target(GST_GHOST_PAD(entrance), in.get());
        } else {
            GstPtr<GstPad> peer(gst_pad_get_peer(scalerIn.get()));
            GstElement *before = peer ? GST_PAD_PARENT(peer.get()) : nullptr;
            if (before) {
                gst_element_unlink(before, scaler);
                gst_element_link(before, queue);
            }
        }
        gst_element_link(queue, scaler);
    }
    gst_element_sync_state_with_parent(queue);
}

} // namespace

namespace aheadroom {

void watch(GstPad *entrance, GstElement *bin, GstElement *scaler, GstElement *size, GstElement *sink, int areaWidth,
           int areaHeight)
{
    auto room = std::make_shared<Room>(
        Room{bin, scaler, size, sink, std::max(areaWidth, 0), std::max(areaHeight, 0)});
    gst_pad_add_probe(entrance, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Room::onCaps, new SharedRoom(std::move(room)),
                      deleteShared);
}

bool holdsDecoded(int width, int height, int areaWidth, int areaHeight)
{
    // A decoded picture is 1.5 bytes a pixel (3 at 10 bits), the scaled
    // one 4 at the area's size; an area not known yet is taken as large.
    if (width <= 0 || height <= 0)
        return false;
    if (areaWidth <= 0 || areaHeight <= 0)
        return true;
    return 3.0 * width * height <= 4.0 * areaWidth * areaHeight;
}

guint64 aheadBytes(GstClockTime time, double rate, guint64 pictureBytes)
{
    // Not known: the most any stream here has.
    if (!(rate > 0))
        rate = 60.0;
    // The picture the sink waits with beside those the time holds.
    const double pictures = std::ceil(double(time) / GST_SECOND * rate) + 1;
    return std::min<guint64>(guint64(pictures) * pictureBytes, G_MAXUINT);
}

} // namespace aheadroom
