// What the first open needs loads on a thread of its own once the window is
// shown: an open or the end of the program while it runs.
#include "support.h"
#include "windowdriver.h"

#include "app/TForm2.h"
#include "app/widgets.h"
#include "app/x11.h"
#include "media/TMediaPlayer.h"

#include <QProcess>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// What the window manager sends for the close button or Alt+F4.
void askToClose(unsigned long window)
{
    xcb_connection_t *c = x11::connection();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(window);
    ev.type = x11::atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = x11::atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
}

bool pluginLoaded(const char *name)
{
    GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), name);
    const bool loaded = plugin && gst_plugin_is_loaded(plugin);
    if (plugin)
        gst_object_unref(plugin);
    return loaded;
}

// Holds the preload's thread where it logs its start, before its first
// plugin, until `until` holds (10 s at most): what happens meanwhile meets
// a running preload. Its log is read in the process, so GStreamer must be
// initialised first.
class PreloadHold
{
public:
    explicit PreloadHold(std::function<bool()> until) : m_until(std::move(until))
    {
        gst_debug_set_threshold_for_name("vppreload", GST_LEVEL_INFO);
        gst_debug_add_log_function(&PreloadHold::log, this, nullptr);
    }
    // Lets a preload still held go before this goes.
    ~PreloadHold()
    {
        m_ending = true;
        gst_debug_remove_log_function_by_data(this);
        while (m_reached && !m_over)
            std::this_thread::yield();
    }
    PreloadHold(const PreloadHold &) = delete;
    PreloadHold &operator=(const PreloadHold &) = delete;

    bool reached() const { return m_reached; }
    bool over() const { return m_over; }
    // Whether `until` came while the preload was held.
    bool met() const { return m_met; }

private:
    static void log(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *, gint, GObject *,
                    GstDebugMessage *message, gpointer data)
    {
        auto *self = static_cast<PreloadHold *>(data);
        if (std::strcmp(gst_debug_category_get_name(category), "vppreload") != 0
            || std::strcmp(gst_debug_message_get(message), "preload started") != 0)
            return;
        self->m_reached = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(self->m_met = self->m_until()) && !self->m_ending && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        self->m_over = true;
    }

    std::function<bool()> m_until;
    std::atomic<bool> m_reached{false}, m_over{false}, m_met{false}, m_ending{false};
};

} // namespace

class TestPreload : public QObject
{
    Q_OBJECT
private slots:
    // First in the process: the only open that can meet the preload.
    void playWhileThePreloadRuns()
    {
        TForm2 form;
        // The preload goes on once the open has loaded the demuxer itself:
        // the open is under way, and the two load the rest side by side.
        PreloadHold hold([] { return pluginLoaded("isomp4"); });
        form.show();
        QVERIFY(waitUntil([&] { return hold.reached(); }, 10000));
        QCOMPARE(gstsession::preloadState(), gstsession::Preload::Running);
        QVERIFY(!pluginLoaded("isomp4"));
        // H.264 through the own decoder and AAC through the libav plugin,
        // both being loaded by the preload now.
        CurrentFile = media(QStringLiteral("av.mp4"));
        form.BitBtn1Click();
        QVERIFY(waitUntil([&] { return hold.over(); }, 15000));
        QVERIFY2(hold.met(), "the open did not get under way while the preload ran");
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWidget(form.Panel1), QColor(255, 0, 0)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(gstsession::preloadState(), gstsession::Preload::Finished, 10000);
        GstPlugin *libav = gst_registry_find_plugin(gst_registry_get(), "libav");
        QVERIFY(libav);
        QVERIFY(gst_plugin_is_loaded(libav));
        gst_object_unref(libav);
    }

    // The program quits as soon as its window shows, the preload running
    // (held before its first plugin until the end): it ends at once,
    // cleanly, the preload stopped before GStreamer is released.
    void quitWhileThePreloadRuns()
    {
        QTemporaryDir dir;
        const QString trace = dir.filePath(QStringLiteral("trace.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : leakTracerEnvironment(trace))
            env.insert(QString::fromLatin1(name), QFile::decodeName(value));
        env.insert(QStringLiteral("GST_DEBUG"), env.value(QStringLiteral("GST_DEBUG")) + QStringLiteral(",vppreload:4"));
        env.insert(QStringLiteral("VP_PRELOAD_HOLD"), QStringLiteral("1"));
        QProcess player;
        player.setProcessEnvironment(env);
        player.setProgram(QString::fromLocal8Bit(qgetenv("VP_PLAYER")));
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start();
        QVERIFY(player.waitForStarted());
        QStringList shown;
        QVERIFY(waitUntil([&] { return !(shown = playerWindows()).isEmpty(); }, 15000));
        QCOMPARE(shown.size(), 1);
        const QString w = shown.first();
        QVERIFY(waitUntil([&] { return fileContents(trace).contains("preload started"); }, 10000));
        askToClose(w.toULong());
        QVERIFY(player.waitForFinished(15000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(playerWindows().isEmpty());
        const std::optional<QByteArrayList> alive = gstObjectsAlive(trace);
        QVERIFY2(alive, "GStreamer was not released at the end");
        const QByteArray log = fileContents(trace);
        QVERIFY2(log.contains("waiting for the preload to stop"), "the end did not meet the running preload");
        const qsizetype stopped = log.indexOf("preload stopped before coreelements");
        QVERIFY2(stopped >= 0, "the preload was not stopped at the end");
        QVERIFY2(stopped < log.indexOf("deinitialized GStreamer"), "the preload stopped after GStreamer was released");
        QVERIFY2(alive->isEmpty(), alive->join('\n').left(4000).constData());
    }
};

QTEST_MAIN(TestPreload)
#include "tst_preload.moc"
