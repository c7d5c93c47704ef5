#include "mediaopen.h"

#include "elements/decoder.h"
#include "elements/threads.h"
#include "gstsession.h"
#include "h264skip.h"
#include "subtitles/subtitlereader.h"

#include <gst/pbutils/missing-plugins.h>

#include <libintl.h>

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace {

// playbin's GstPlayFlags; the type is not in any public header.
constexpr guint kFlagVideo = 0x1, kFlagAudio = 0x2, kFlagText = 0x4, kFlagNativeVideo = 0x40;
// decodebin takes an element that failed while it was being tried out of
// the pipeline at once; one that is still inside after this has failed it.
constexpr GstClockTime kHeldErrorGrace = 100 * GST_MSECOND;

// GStreamer's own words for what it looked for and does not have.
QString missingText(const QStringList &missing)
{
    return gstsession::errorText(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) + QStringLiteral(" (")
           + missing.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Why one try failed.
struct Failure
{
    QString error;
    QStringList missing; // decoders GStreamer looked for and does not have
    bool soundFailed = false;
    bool pictureFailed = false;
    bool windowFailed = false; // the sink could not use the window itself

    QString text() const { return missing.isEmpty() ? error : missingText(missing); }
};

// Checked before GStreamer sees the file: the C library's text says why it
// cannot be read, and a FIFO or a device would block filesrc.
QString whyUnreadable(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : errno));
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (statOk && S_ISDIR(st.st_mode))
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!statOk || !S_ISREG(st.st_mode))
        return gstsession::errorText(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ);
    return {};
}

void onElementSetup(GstElement *, GstElement *element, gpointer)
{
    if (decoder::isOwn(element))
        return;
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name = factory ? GST_OBJECT_NAME(factory) : nullptr;
    // playbin's own converter in front of its subtitle overlay keeps the
    // picture's proportions with borders; the picture is stretched instead.
    if (name && g_str_equal(name, "videoscale"))
        g_object_set(element, "add-borders", FALSE, nullptr);
    if (!name || !g_str_has_prefix(name, "avdec_"))
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads")) {
        static const int threads = threading::forFrames(threading::usableCpus());
        g_object_set(element, "max-threads", threads, nullptr);
    }
    if (g_str_equal(name, "avdec_h264"))
        skipUnreferencedPicturesBeforeTarget(element);
}

// How a subtitle track is drawn, if at all.
enum class Subtitles { None, Ours, Playbins };

// The pictures as the decoder gives them go straight to our own output,
// which draws text subtitles itself from the demuxer's cues: playbin takes
// no part in them. Subtitles that are pictures playbin draws over the
// picture, and then needs its own converter (GStreamer 1.22's playsink
// cannot link its overlay to a native video chain).
GstPtr<GstElement> makePlaybin(const QString &fileName, GstElement *videoSink, GstElement *audioSink,
                               Subtitles subtitles, int subtitleTrack)
{
    // A path, never a URI: gst_filename_to_uri escapes what a URI would read.
    GCharPtr uri(gst_filename_to_uri(QFile::encodeName(fileName).constData(), nullptr));
    GstPtr<GstElement> playbin = makeElement("playbin");
    if (!uri || !playbin)
        return nullptr;
    guint flags = kFlagVideo | kFlagAudio;
    if (subtitles == Subtitles::Playbins)
        flags |= kFlagText;
    else
        flags |= kFlagNativeVideo;
    g_object_set(playbin.get(), "uri", uri.get(), "flags", flags, "video-sink", videoSink, "audio-sink", audioSink,
                 nullptr);
    if (subtitles == Subtitles::Playbins)
        g_object_set(playbin.get(), "current-text", subtitleTrack, nullptr);
    g_signal_connect(playbin.get(), "element-setup", G_CALLBACK(onElementSetup), nullptr);
    return playbin;
}

// Fills in what a failing message says.
void takeError(Failure &failure, const OpenedMedia &media, GstMessage *message)
{
    GErrorPtr error;
    gst_message_parse_error(message, OutParam(error), nullptr);
    failure.soundFailed = comesFrom(message, media.soundSink.get());
    failure.pictureFailed = media.video && media.video->contains(GST_MESSAGE_SRC(message));
    failure.windowFailed = failure.pictureFailed && media.video->isWindowSink(GST_MESSAGE_SRC(message))
                           && error && error->domain == GST_RESOURCE_ERROR;
    if (failure.error.isEmpty() && error && error->message)
        failure.error = QString::fromUtf8(error->message);
}

// An error a bin held back: the error message itself.
MessagePtr heldError(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    GstMessage *inner = nullptr;
    if (!s || !gst_structure_has_name(s, gstsession::kErrorSeen)
        || !gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr))
        return nullptr;
    return MessagePtr(inner);
}

// Waits until the media has prerolled, and gathers why it did not.
class PrerollWait
{
public:
    explicit PrerollWait(const OpenedMedia &media) : m_media(media), m_pipeline(media.pipeline.get()) {}
    std::optional<Failure> run(int timeoutMs);
    // What GStreamer looked for and does not have, also when the rest plays.
    const QStringList &missing() const { return m_failure.missing; }

private:
    enum class Outcome { Waiting, Ready, Failed };
    Outcome take(GstMessage *message);
    Outcome judgeHeld(GstClockTime now);

    const OpenedMedia &m_media;
    GstElement *m_pipeline;
    Failure m_failure;
    MessagePtr m_held; // an error a bin held back
    GstClockTime m_heldUntil = 0;
};

std::optional<Failure> PrerollWait::run(int timeoutMs)
{
    const gstsession::ErrorWatch watch(m_pipeline);
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        // The error, if any, is on the bus already.
        if (MessagePtr msg{gst_bus_pop_filtered(m_media.bus.get(), GST_MESSAGE_ERROR)})
            takeError(m_failure, m_media, msg.get());
        return m_failure;
    }
    const GstClockTime deadline = gst_util_get_timestamp() + GstClockTime(timeoutMs) * GST_MSECOND;
    for (GstClockTime now = gst_util_get_timestamp(); now < deadline; now = gst_util_get_timestamp()) {
        Outcome outcome = judgeHeld(now);
        if (outcome == Outcome::Waiting) {
            const GstClockTime until = m_held ? std::min(m_heldUntil, deadline) : deadline;
            const MessagePtr msg(gst_bus_timed_pop_filtered(
                m_media.bus.get(), until - now,
                GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT | GST_MESSAGE_APPLICATION)));
            if (msg)
                outcome = take(msg.get());
        }
        if (outcome != Outcome::Waiting)
            return outcome == Outcome::Ready ? std::nullopt : std::optional(m_failure);
    }
    m_failure.error = gstsession::errorText(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);
    return m_failure;
}

PrerollWait::Outcome PrerollWait::take(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        takeError(m_failure, m_media, message);
        return Outcome::Failed;
    case GST_MESSAGE_ASYNC_DONE:
        return GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline) ? Outcome::Ready : Outcome::Waiting;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message))
            if (GCharPtr desc{gst_missing_plugin_message_get_description(message)})
                m_failure.missing << QString::fromUtf8(desc.get());
        return Outcome::Waiting;
    default:
        if (!m_held && (m_held = heldError(message)))
            m_heldUntil = gst_util_get_timestamp() + kHeldErrorGrace;
        return Outcome::Waiting;
    }
}

// A held error whose element is still inside once its time is up stands.
PrerollWait::Outcome PrerollWait::judgeHeld(GstClockTime now)
{
    if (!m_held || now < m_heldUntil)
        return Outcome::Waiting;
    if (gst_object_has_as_ancestor(GST_MESSAGE_SRC(m_held.get()), GST_OBJECT(m_pipeline))) {
        takeError(m_failure, m_media, m_held.get());
        return Outcome::Failed;
    }
    m_held.reset();
    return Outcome::Waiting;
}

// Streams of each kind playbin found.
struct Streams
{
    gint video = 0, audio = 0, text = 0;
    explicit Streams(GstElement *playbin)
    {
        g_object_get(playbin, "n-video", &video, "n-audio", &audio, "n-text", &text, nullptr);
    }
    bool nothingToPlay() const { return video == 0 && audio == 0; }
};

// The size of the first video stream, as the decoder gives it.
void describeVideo(OpenedMedia &media)
{
    GstPad *raw = nullptr;
    g_signal_emit_by_name(media.pipeline.get(), "get-video-pad", 0, &raw);
    GstPtr<GstPad> pad(raw);
    CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    if (caps && gst_caps_get_size(caps.get()) > 0) {
        const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
        gst_structure_get_int(s, "width", &media.videoWidth);
        gst_structure_get_int(s, "height", &media.videoHeight);
    }
}

// GStreamer's own text for it, from its good plugins' catalogue (where the
// MP4 demuxer says it), in the user's language.
QString noPlayableStreams()
{
    constexpr const char *domain = "gst-plugins-good-1.0";
    bind_textdomain_codeset(domain, "UTF-8");
    return QString::fromUtf8(g_dgettext(domain, "This file contains no playable streams."));
}

// playbin may show its first subtitle track though told another before
// it prerolled: then it is switched, and the media taken back to its start
// for the track's first pictures.
void showSubtitles(OpenedMedia &media, int track)
{
    GstElement *playbin = media.pipeline.get();
    gint current = -1;
    g_object_get(playbin, "current-text", &current, nullptr);
    if (current == track)
        return;
    g_object_set(playbin, "current-text", track, nullptr);
    gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    gst_element_get_state(playbin, nullptr, nullptr, 5 * GST_SECOND);
}

// One try, with the outputs it may use.
struct Outputs
{
    bool picture, sound;
    VideoPath videoPath;
    int subtitleTrack = -1; // -1: none drawn
    std::shared_ptr<SubtitleCues> cues; // the track's, when our output draws it
};

std::variant<OpenedMedia, Failure> tryOpen(const OpenRequest &request, const Outputs &outputs)
{
    OpenedMedia media;
    Subtitles subtitles = Subtitles::None;
    if (outputs.subtitleTrack >= 0) {
        subtitles = outputs.cues ? Subtitles::Ours : Subtitles::Playbins;
        media.cues = outputs.cues;
    }
    if (outputs.picture)
        media.video = VideoOutput::create(request.window, outputs.videoPath, media.cues, request.areaWidth,
                                          request.areaHeight);
    // Nothing is drawn while the open prerolls: the area's rectangle is not
    // set yet, and a try that fails would leave its picture behind.
    if (media.video)
        media.video->showPrerolledPicture(false);
    const GstPtr<GstElement> hiddenVideo = media.video ? nullptr : VideoOutput::makeHiddenSink();
    if (outputs.sound) {
        gstsession::keepSoundLoopAlive();
        media.soundSink = makeElement("pulsesink");
        if (media.soundSink) {
            media.soundVolume = std::make_unique<SinkVolume>(media.soundSink.get());
            media.soundClock = SoundClock::guard(media.soundSink.get());
        }
    }
    GstPtr<GstElement> silence;
    if (!media.soundSink && (silence = makeElement("fakesink")))
        g_object_set(silence.get(), "sync", TRUE, nullptr);
    GstElement *videoSink = media.video ? media.video->element() : hiddenVideo.get();
    GstElement *audioSink = media.soundSink ? media.soundSink.get() : silence.get();
    if (videoSink && audioSink)
        media.pipeline = makePlaybin(request.fileName, videoSink, audioSink, subtitles, outputs.subtitleTrack);
    if (media.pipeline && subtitles == Subtitles::Ours)
        SubtitleReader::feed(media.pipeline.get(), QFile::encodeName(request.fileName).toStdString(),
                             outputs.subtitleTrack, media.cues);
    if (!media.pipeline) {
        Failure failure;
        failure.error = gstsession::errorText(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN);
        return failure;
    }
    media.bus.reset(gst_element_get_bus(media.pipeline.get()));
    PrerollWait preroll(media);
    std::optional<Failure> failure = preroll.run(request.timeoutMs);
    const Streams streams(media.pipeline.get());
    // Only subtitles, say: whichever element noticed (if any did), GStreamer's
    // own text for a file with nothing to show or play.
    if (streams.nothingToPlay() && (!failure || streams.text > 0)) {
        if (!failure)
            failure.emplace();
        failure->error = noPlayableStreams();
    }
    if (failure) {
        gst_element_set_state(media.pipeline.get(), GST_STATE_NULL);
        return std::move(*failure);
    }
    // Prerolled, the sink's stream is made and still corked.
    if (media.soundVolume)
        media.soundVolume->sendAgain();
    media.hasVideo = streams.video > 0;
    if (!preroll.missing().isEmpty())
        media.missing = missingText(preroll.missing());
    if (media.hasVideo)
        describeVideo(media);
    if (subtitles == Subtitles::Playbins)
        showSubtitles(media, outputs.subtitleTrack);
    return media;
}

thread_local bool settingVolume = false; // the notification our own set raises

} // namespace

// The sink tells, while it plays, that its stream's volume changed on the
// server (another client, or the level just set): the next level is then
// sent again. Setting the property notifies at once too; that one is ours.
SinkVolume::SinkVolume(GstElement *sink)
    : m_sink(GST_ELEMENT(gst_object_ref(sink))), m_stream([sink](double linear) {
          settingVolume = true;
          g_object_set(sink, "volume", linear, nullptr);
          settingVolume = false;
      })
{
    m_handler = g_signal_connect(sink, "notify::volume", G_CALLBACK(+[](GObject *, GParamSpec *, gpointer stream) {
        if (!settingVolume)
            static_cast<waveout::OwnStream *>(stream)->changedElsewhere();
    }), &m_stream);
}

SinkVolume::~SinkVolume()
{
    g_signal_handler_disconnect(m_sink.get(), m_handler);
}

bool comesFrom(GstMessage *message, GstElement *element)
{
    if (!element)
        return false;
    GstObject *src = GST_MESSAGE_SRC(message);
    return src == GST_OBJECT(element) || gst_object_has_as_ancestor(src, GST_OBJECT(element));
}

OpenResult openMedia(const OpenRequest &request)
{
    if (QString why = whyUnreadable(request.fileName); !why.isEmpty())
        return {std::nullopt, why};
    Outputs outputs{request.window != 0, request.sound, request.videoPath, -1, nullptr};
    QString pictureRefused; // why this file plays without its picture
    bool windowRefused = false;
    // The marked subtitle track is known before the pipeline is built, so
    // that one preroll serves: with a track or without, it is the same.
    if (outputs.picture) {
        // Found in milliseconds where a file reads at all.
        const GstClockTime wait = std::min<GstClockTime>(GstClockTime(request.timeoutMs) * GST_MSECOND, GST_SECOND);
        if (const std::unique_ptr<SubtitleReader> reader =
                SubtitleReader::open(QFile::encodeName(request.fileName).toStdString(), wait)) {
            outputs.subtitleTrack = reader->markedTrack();
            outputs.cues = reader->cues();
        }
    }
    for (;;) {
        std::variant<OpenedMedia, Failure> tried = tryOpen(request, outputs);
        if (auto *media = std::get_if<OpenedMedia>(&tried)) {
            // Its picture shows at the next preroll (a seek, a new size) or as it plays.
            if (media->video)
                media->video->showPrerolledPicture(true);
            // Told at the first Play, as a decoder that is missing is.
            if (!pictureRefused.isEmpty())
                media->missing = media->missing.isEmpty() ? pictureRefused
                                                          : pictureRefused + QLatin1Char('\n') + media->missing;
            return {std::move(*media), {}, windowRefused};
        }
        const Failure &failure = std::get<Failure>(tried);
        // An output that cannot be opened costs only its own stream.
        if (failure.soundFailed && outputs.sound) {
            outputs.sound = false;
        } else if (failure.pictureFailed && outputs.picture && !failure.windowFailed
                   && outputs.videoPath != VideoPath::Scaled && xvideoAvailable()) {
            outputs.videoPath = VideoPath::Scaled; // what XVideo refuses, ours may scale
        } else if (failure.pictureFailed && outputs.picture) {
            outputs.picture = false;
            pictureRefused = failure.text();
            windowRefused = failure.windowFailed;
        } else if (outputs.subtitleTrack >= 0) {
            outputs.subtitleTrack = -1;
            outputs.cues.reset();
        } else {
            return {std::nullopt, failure.text()};
        }
    }
}
