#pragma once
#include "media/gsthandles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The last picture that came to the scaler, as decoded, and its stream
// time: a paused picture is scaled again from it when the area's size
// changes, where the sink could only draw what it holds. Written by the
// streaming thread, read by the application's.
struct KeptPicture
{
    // Keeps what passes the scaler's sink pad `scalerIn` and counts what
    // passes the sink's `sinkIn`.
    static std::shared_ptr<KeptPicture> watch(GstPad *scalerIn, GstPad *sinkIn);

    std::mutex lock;
    BufferPtr picture;
    CapsPtr caps;
    GstClockTime at = GST_CLOCK_TIME_NONE;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    std::atomic<std::uint64_t> shownBySink{0}; // pictures the sink has been given
    // The stamp of the last picture the sink was given: with room between
    // the scaler and the sink, it need not be the one kept.
    std::atomic<GstClockTime> shownPts{GST_CLOCK_TIME_NONE};
};
