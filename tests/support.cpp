/*
 * Lets tests look at the running program from outside, as the X server and the sound server show
 * it, and sets up the surroundings they run in. Window questions go over xcb through one query of
 * a window's children and parent, while clicks and window searches run xdotool. Sound is read from
 * pactl and parec, whose blocks are stamped on the same monotonic clock as the pictures a watcher
 * thread grabs, so the two can be compared. The remaining classes change something for as long as
 * they live (an environment variable, GLib's fatal mask, an emission hook, a sound server) and
 * undo it when destroyed.
 */
#include "support.h"

#include "app/x11.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <glib.h>
#include <gst/gst.h>

QString media(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("VP_TEST_MEDIA")) + QLatin1Char('/') + name;
}

int scaledMs(int ms)
{
#ifdef __SANITIZE_ADDRESS__
    return 3 * ms;
#else
    return ms;
#endif
}

QByteArray fileContents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage grabWindow(unsigned long window)
{
    return QGuiApplication::primaryScreen()->grabWindow(WId(window)).toImage();
}

QImage grabWidget(QWidget *widget)
{
    return grabWindow(widget->winId());
}

bool filledWith(const QImage &image, const QColor &colour, int tolerance)
{
    // A grab that failed or is under two pixels either way counts as not filled, so a wait on this
    // goes on instead of passing.
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        return false;
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            // Multiplying before dividing puts the last point on the last pixel: 698 wide gives x
            // = 0, 116, 232, 348, 464, 580 and 697.
            const int x = (image.width() - 1) * i / 6, y = (image.height() - 1) * j / 6;
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > tolerance || std::abs(c.green() - colour.green()) > tolerance
                || std::abs(c.blue() - colour.blue()) > tolerance)
                return false;
        }
    }
    return true;
}

namespace {
xcb_connection_t *conn() { return x11::connection(); }
xcb_window_t root() { return x11::rootWindow(conn()); }
QString atomName(xcb_atom_t a)
{
    const x11::Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(conn(), xcb_get_atom_name(conn(), a), nullptr));
    // The name in the reply has no terminating zero, hence the length.
    return r ? QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get())) : QString();
}
// Without a reply, as for a window already gone, the list is empty and `*parent` stays untouched.
// Callers set it to 0 beforehand, so 0 means either that the query failed or that `w` is the root.
QList<unsigned long> children(xcb_window_t w, xcb_window_t *parent = nullptr)
{
    QList<unsigned long> out;
    const x11::Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(conn(), xcb_query_tree(conn(), w), nullptr));
    if (!r)
        return out;
    const xcb_window_t *c = xcb_query_tree_children(r.get());
    for (int i = 0; i < xcb_query_tree_children_length(r.get()); ++i)
        out << c[i];
    if (parent)
        *parent = r->parent;
    return out;
}
} // namespace

QStringList netWmState(unsigned long window)
{
    QStringList out;
    // The limit of 64 counts 32-bit units, so up to 64 atoms come back. The length read below is
    // in bytes and is divided by an atom's size; a window without the property gives 0 and an
    // empty list.
    const x11::Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn(), xcb_get_property(conn(), 0, xcb_window_t(window), x11::atom(conn(), "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!r)
        return out;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < n; ++i)
        out << atomName(atoms[i]);
    return out;
}

QList<unsigned long> stackingOrder()
{
    return children(root());
}

bool isFramedTopLevel(unsigned long window)
{
    // Exactly two steps up must reach the root: the window, its frame, the root. A window directly
    // on the root, such as a menu, has no frame and fails the first test; a child inside a framed
    // window fails the second.
    xcb_window_t parent = 0, grandparent = 0;
    children(xcb_window_t(window), &parent);
    if (!parent || parent == root())
        return false;
    children(parent, &grandparent);
    return grandparent == root();
}

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // The exit code is not looked at: a missing xdotool, or a search that finds nothing, gives an
    // empty string.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList playerWindows()
{
    QStringList out;
    // Skipping empty parts makes no output an empty list; otherwise it would be one empty name.
    for (const QString &w : xdotool({"search", "--onlyvisible", "--class", "videoplayer"}).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isFramedTopLevel(w.toULong()))
            out << w;
    return out;
}

int rootChildren()
{
    return int(children(root()).size());
}

int mappedRootChildren()
{
    int n = 0;
    for (unsigned long w : children(root())) {
        const x11::Reply<xcb_get_window_attributes_reply_t> r(
            xcb_get_window_attributes_reply(conn(), xcb_get_window_attributes(conn(), xcb_window_t(w)), nullptr));
        // A window may go between the listing and this query; it then has no reply and is not
        // counted.
        if (r && r->map_state == XCB_MAP_STATE_VIEWABLE)
            ++n;
    }
    return n;
}

unsigned long topLevelFrame(unsigned long window)
{
    xcb_window_t w = xcb_window_t(window);
    for (;;) {
        xcb_window_t parent = 0;
        children(w, &parent);
        // A parent of 0 ends the climb at the window reached so far, be it the root itself or one
        // that vanished on the way, so the loop cannot spin on a failed query.
        if (parent == root() || parent == 0)
            return w;
        w = parent;
    }
}

QList<SinkInput> sinkInputs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                          QStringLiteral("sink-inputs")});
    QList<SinkInput> out;
    // A pactl that fails looks the same as a server without streams: both give an empty list.
    if (!pactl.waitForFinished(10000))
        return out;
    const QJsonArray all = QJsonDocument::fromJson(pactl.readAllStandardOutput()).array();
    for (const QJsonValue &v : all) {
        const QJsonObject o = v.toObject();
        SinkInput s;
        s.index = o.value(QStringLiteral("index")).toInt();
        s.processId = o.value(QStringLiteral("properties")).toObject().value(QStringLiteral("application.process.id")).toString();
        // QJsonObject sorts its keys, so the channels' order cannot come from this object; the
        // names from the channel map are looked up in it.
        const QJsonObject vol = o.value(QStringLiteral("volume")).toObject();
        // pactl lists the channels in the stream's own order.
        const QStringList names = o.value(QStringLiteral("channel_map")).toString().split(QLatin1Char(','));
        for (const QString &name : names) {
            const double raw = vol.value(name).toObject().value(QStringLiteral("value")).toDouble();
            const double f = raw / 65536.0; // the server's volumes are cubic
            s.channels << name;
            // A raw value of 65536 gives 1; 32768 gives 0.5 and so a linear factor of 0.125.
            s.linear << f * f * f;
        }
        out << s;
    }
    return out;
}

QList<SinkInput> sinkInputsOf(qint64 pid)
{
    QList<SinkInput> out;
    for (const SinkInput &s : sinkInputs())
        if (s.processId == QString::number(pid))
            out << s;
    return out;
}

// Reads nine boxes as bits, the leftmost the lowest, so numbers run from 0 to 511: white in boxes
// 0 and 2 alone is 1 + 4 = 5. The centres are given for a 320 × 240 picture and scaled to the
// image, which must therefore be the picture alone; at 698 wide the first is at 23 * 698 / 320 =
// 50. A wholly black picture also reads 0.
int numberShown(const QImage &image)
{
    int number = 0;
    for (int k = 0; k < 9; ++k) {
        const QPoint centre((8 + 34 * k + 15) * image.width() / 320, 28 * image.height() / 240);
        const int grey = qGray(image.pixel(centre));
        // Greys from 91 to 169 are undecided, as in a blend of two pictures, and one such box
        // voids the whole number.
        if (grey > 90 && grey < 170)
            return -1;
        number |= (grey >= 170) << k;
    }
    return number;
}

qint64 monotonicMs()
{
    // Starting the timer takes the current time as its reference, which is then read back. The
    // clock is the system's, so values from different threads can be compared.
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference();
}

namespace {
// A block is 48000 / 200 = 240 samples: 5 ms, or 480 bytes of 16-bit mono.
constexpr int kMonitorRate = 48000, kBlockSamples = kMonitorRate / 200;
} // namespace

SinkMonitor::SinkMonitor()
{
    // parec inherits the environment, so a PULSE_SERVER meant for it must be set before
    // construction.
    m_parec.start(QStringLiteral("parec"), {"-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                            "--rate=" + QString::number(kMonitorRate), "--channels=1",
                                            "--latency-msec=10"});
    m_parec.waitForStarted();
}

SinkMonitor::~SinkMonitor()
{
    m_parec.kill();
    m_parec.waitForFinished();
}

bool SinkMonitor::recording() const { return m_parec.state() == QProcess::Running; }

void SinkMonitor::poll()
{
    // Takes in what waits in the pipe without blocking and without an event loop running.
    m_parec.waitForReadyRead(0);
    const qint64 arrived = monotonicMs();
    // Whole blocks only: of 1,000 bytes two blocks (960) are read and 40 stay buffered for the
    // next poll.
    const qint64 blocks = m_parec.bytesAvailable() / (2 * kBlockSamples);
    if (blocks == 0)
        return;
    const QByteArray data = m_parec.read(blocks * 2 * kBlockSamples);
    const auto *pcm = reinterpret_cast<const qint16 *>(data.constData());
    // The monitor runs on without a gap, so a sample's time follows from
    // its count; every read bounds when the first one was taken.
    const qint64 start = arrived - (m_samples + blocks * kBlockSamples) * 1000 / kMonitorRate;
    // A late read can only put the start too late, so the smallest estimate is the nearest. If 100
    // ms of sound are in at 5000 the start is 4900; 300 ms in at 5210 would say 4910, and 4900
    // stays. Blocks hold offsets from the start, so a better estimate moves the earlier ones too.
    m_startMs = m_samples == 0 ? start : std::min(m_startMs, start);
    for (qint64 b = 0; b < blocks; ++b) {
        double sum = 0;
        for (int i = 0; i < kBlockSamples; ++i)
            sum += double(pcm[b * kBlockSamples + i]) * pcm[b * kBlockSamples + i];
        m_blocks.append({m_samples * 1000 / kMonitorRate, std::sqrt(sum / kBlockSamples) / 32768.0});
        m_samples += kBlockSamples;
    }
}

qint64 SinkMonitor::soundFrom(qint64 fromMs) const
{
    // Looks through what `poll()` has read so far, so -1 can also mean that nobody polled since.
    // The answer is the start of a 5 ms block.
    for (const auto &[at, level] : m_blocks)
        if (m_startMs + at >= fromMs && level >= 0.01)
            return m_startMs + at;
    return -1;
}

double SinkMonitor::heardShare(qint64 fromMs, qint64 toMs) const
{
    int blocks = 0, heard = 0;
    for (const auto &[at, level] : m_blocks) {
        // A block belongs to the span its start lies in, the end excluded: 700 ms hold about 140
        // blocks. A span without blocks gives 0, as silence does.
        if (m_startMs + at >= fromMs && m_startMs + at < toMs) {
            ++blocks;
            heard += level >= 0.01;
        }
    }
    return blocks ? double(heard) / blocks : 0.0;
}

double SinkMonitor::loudness(qint64 fromMs, qint64 toMs) const
{
    int blocks = 0;
    double squares = 0;
    for (const auto &[at, level] : m_blocks)
        if (m_startMs + at >= fromMs && m_startMs + at < toMs) {
            ++blocks;
            // Blocks are equally long, so the root of their mean square is the RMS of the whole
            // span: levels 0.2 and 0 give 0.141, not 0.1.
            squares += level * level;
        }
    return blocks ? std::sqrt(squares / blocks) : 0.0;
}

bool PrivateSoundServer::installed(Kind kind)
{
    if (kind == PulseAudio)
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
    for (const char *program : {"pipewire", "pipewire-pulse", "wireplumber"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return false;
    return true;
}

bool PrivateSoundServer::start()
{
    QString ready;
    if (m_kind == PulseAudio) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Runtime and state files go to the temporary folder, apart from those of the user's own
        // server.
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        m_process.setProcessEnvironment(env);
        ready = m_dir.filePath(QStringLiteral("native"));
        // With -n no default script is loaded, leaving just the null sink and the socket; the idle
        // time of -1 keeps the server up while no client is connected.
        m_process.start(QStringLiteral("pulseaudio"),
                        {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "-L", "module-null-sink",
                         "-L", "module-native-protocol-unix socket=" + ready + " auth-anonymous=1"});
    } else {
        ready = m_dir.filePath(QStringLiteral("ready"));
        // Its complaints of no D-Bus go to a log, told only when it fails.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("log")));
        m_process.start(QStringLiteral(VP_SOURCE_DIR "/scripts/pipewire-server.sh"), {m_dir.path()});
    }
    if (!m_process.waitForStarted())
        return false;
    QDeadlineTimer deadline(10000);
    // Waits for the socket (PulseAudio) or the script's ready file (PipeWire), and gives up early
    // if the process ends. qWait runs the event loop, through which QProcess learns of that end.
    while (!QFile::exists(ready) && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(20);
    if (QFile::exists(ready))
        return true;
    if (QFile log(m_dir.filePath(QStringLiteral("log"))); log.open(QIODevice::ReadOnly))
        qWarning("%s", log.readAll().constData());
    return false;
}

QByteArray PrivateSoundServer::address() const
{
    return "unix:"
           + QFile::encodeName(m_dir.filePath(m_kind == PulseAudio ? QStringLiteral("native") : QStringLiteral("pulse/native")));
}

void PrivateSoundServer::kill()
{
    // Makes a repeated call, such as the destructor's after a test's own, do nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The script stops its three processes on SIGTERM; SIGKILL would leave them.
    if (m_kind == PipeWire) {
        m_process.terminate();
        if (m_process.waitForFinished(5000))
            return;
    }
    m_process.kill();
    m_process.waitForFinished();
}

ScopedEnv::ScopedEnv(const char *name, const QByteArray &value) : m_name(name)
{
    // A variable set to an empty value is saved as such and comes back empty, not unset.
    if (qEnvironmentVariableIsSet(name))
        m_saved = qgetenv(name);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_saved)
        qputenv(m_name.constData(), *m_saved);
    else
        qunsetenv(m_name.constData());
}

FatalCriticals::FatalCriticals()
    : m_was(g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL)))
{
}

FatalCriticals::~FatalCriticals()
{
    g_log_set_always_fatal(GLogLevelFlags(m_was));
}

ElementAddedHook::ElementAddedHook(std::function<void(GstElement *)> added)
    : m_signal(g_signal_lookup("element-added", GST_TYPE_BIN))
{
    // GLib frees the function with the hook, not this object.
    m_hook = g_signal_add_emission_hook(
        m_signal, 0,
        [](GSignalInvocationHint *, guint, const GValue *values, gpointer data) -> gboolean {
            (*static_cast<std::function<void(GstElement *)> *>(data))(
                static_cast<GstElement *>(g_value_get_object(&values[1])));
            // TRUE keeps the hook; FALSE would drop it after the first element. In the values, 0
            // is the bin and 1 the element added.
            return TRUE;
        },
        new std::function<void(GstElement *)>(std::move(added)),
        [](gpointer data) { delete static_cast<std::function<void(GstElement *)> *>(data); });
}

void ElementAddedHook::remove()
{
    if (m_hook)
        g_signal_remove_emission_hook(m_signal, m_hook);
    // With the id cleared, the destructor after an explicit `remove()` does not remove the hook
    // twice.
    m_hook = 0;
}

QList<HostileName> hostileNames()
{
    // Sixteen folders of 240 letters with their slashes make 3,856 bytes, and the file name 8
    // more: 3,864. Each component stays below the usual limit of 255, and the whole leaves room
    // for a parent folder within Linux's 4,096.
    const QString component(240, QLatin1Char('d'));
    QString deep;
    for (int i = 0; i < 16; ++i)
        deep += component + QLatin1Char('/');
    return {
        {"spaces", QStringLiteral("a b  c.mp4"), false},
        {"single quote", QStringLiteral("it's.mp4"), false},
        // Qt's file dialog reads double quotes in a typed name as a list of names.
        {"double quotes", QStringLiteral("say \"x\".mp4"), true},
        {"backslashes", QStringLiteral("a\\b\\c.mp4"), false},
        {"newline", QStringLiteral("two\nlines.mp4"), true},
        {"hash percent query", QStringLiteral("#1 50%25 ?q.mp4"), false},
        {"semicolon and $()", QStringLiteral("x; $(touch pwned).mp4"), false},
        {"leading dash", QStringLiteral("-rf.mp4"), false},
        {"Cyrillic and emoji", QStringLiteral("Фильм 🎞.mp4"), false},
        {"URI-like", QStringLiteral("file:%2F%2Fetc%2Fpasswd.mp4"), false},
        {"4,000-byte path", deep + QStringLiteral("clip.mp4"), true},
    };
}

QList<std::pair<QByteArray, QByteArray>> leakTracerEnvironment(const QString &file)
{
    // GST_INIT names the release, so that a log without it shows none.
    return {{"GST_TRACERS", "leaks"}, {"GST_DEBUG", "GST_TRACER:7,GST_INIT:4"}, {"GST_DEBUG_FILE", QFile::encodeName(file)}};
}

std::optional<QByteArrayList> gstObjectsAlive(const QString &file)
{
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray traced = log.readAll();
    // Checked before listing: the log of a program that crashed has no object lines either and
    // would pass for one without leaks.
    if (!traced.contains("deinitialized GStreamer"))
        return std::nullopt;
    QByteArrayList alive;
    for (const QByteArray &line : traced.split('\n'))
        if (line.contains("object-alive, ") && !line.contains("format string")) // not the record's declaration
            alive << line.mid(line.indexOf("object-alive, "));
    return alive;
}

ScreenWatcher::ScreenWatcher(unsigned long window)
{
    m_thread = std::thread([this, window] {
        // A connection of its own keeps the thread's requests apart from the test's. The thread
        // starts in the constructor's body, when the members it uses exist, and it alone touches
        // `m_seen` until `stop()` has joined it.
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const auto w = xcb_window_t(window);
        while (!m_stop && !xcb_connection_has_error(c)) {
            // Asked anew each round, as the window may be resized. If it shrinks before the image
            // request, that request fails and the round is skipped.
            const x11::Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
            const x11::Reply<xcb_get_image_reply_t> r(
                g ? xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u),
                                        nullptr)
                  : nullptr);
            if (r && r->depth >= 24) {
                // The image uses the reply's bytes without copying them, so it must not outlive
                // `r`. The depth test above goes with the four bytes a pixel assumed here.
                const QImage image(xcb_get_image_data(r.get()), g->width, g->height, g->width * 4, QImage::Format_RGB32);
                const Seen seen{monotonicMs(), numberShown(image), filledWith(image, Qt::black, 16)};
                // Only changes are kept, so `ms` is when a state was first seen. `black` is
                // compared as well because a black window and picture number 0 read the same.
                if (m_seen.isEmpty() || m_seen.last().number != seen.number || m_seen.last().black != seen.black)
                    m_seen.append(seen);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        xcb_disconnect(c);
    });
}

ScreenWatcher::~ScreenWatcher() { stop(); }

QList<ScreenWatcher::Seen> ScreenWatcher::stop()
{
    m_stop = true;
    // A second call finds nothing to join and returns the same list, so the destructor may follow
    // an explicit stop.
    if (m_thread.joinable())
        m_thread.join();
    return m_seen;
}
