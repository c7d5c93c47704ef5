#pragma once
#include <atomic>
#include <thread>
#include <QColor>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <utility>

class QWidget;
typedef struct _GstElement GstElement;

// A clip made by the test setup.
QString media(const QString &name);
// A file's bytes; empty where it cannot be read.
QByteArray fileContents(const QString &path);

// A limit on how long the program may take, for this build: three times
// as long in the sanitizer build, which runs that much slower.
int scaledMs(int ms);

// What the X server shows of a window now.
QImage grabWindow(unsigned long window);
QImage grabWidget(QWidget *widget);

// Whether a 7 × 7 grid over the whole image, corners included, has the colour.
bool filledWith(const QImage &image, const QColor &colour, int tolerance = 48);

// The window manager's state of a top-level window (_NET_WM_STATE).
QStringList netWmState(unsigned long window);
// The frame of each top-level window, bottom to top, as X stacks them.
QList<unsigned long> stackingOrder();
// The child of the root window that holds `window`.
unsigned long topLevelFrame(unsigned long window);
// Whether the window manager frames this window (a top-level, not a child).
bool isFramedTopLevel(unsigned long window);
// xdotool's output for these arguments, trimmed.
QString xdotool(const QStringList &args);
// The program's windows that show, framed by the window manager.
QStringList playerWindows();
// How many windows the root window has, mapped or not.
int rootChildren();
// How many of them show.
int mappedRootChildren();

// An output stream on the sound server.
struct SinkInput
{
    int index = -1;
    QString processId;
    QStringList channels;
    QList<double> linear; // each channel's volume as a linear factor
};
QList<SinkInput> sinkInputs();
QList<SinkInput> sinkInputsOf(qint64 pid);

// The number a picture of numbered.mp4 shows in the boxes along its top;
// -1 while one is neither black nor white.
int numberShown(const QImage &image);

// Now on the monotonic clock, in ms.
qint64 monotonicMs();

// What a window shows as another client sees it, read every few ms by a
// thread of its own from construction on, while the test's thread may be
// held up in the program: each change of the frame number shown
// (numberShown) or of its being black, and when it came (monotonicMs()).
class ScreenWatcher
{
public:
    struct Seen
    {
        qint64 ms;
        int number;
        bool black;
    };
    explicit ScreenWatcher(unsigned long window);
    ~ScreenWatcher();
    // Stops watching; what was seen.
    QList<Seen> stop();

private:
    std::atomic<bool> m_stop{false};
    QList<Seen> m_seen;
    std::thread m_thread;
};

// The default sink's monitor, recorded from construction on: what the
// server played, each 5 ms block's loudness stamped with when it sounded
// (monotonicMs(), the recording's latency taken off).
class SinkMonitor
{
public:
    SinkMonitor();
    ~SinkMonitor();
    bool recording() const;
    // Reads what has come so far.
    void poll();
    // When the sound was first heard (a hundredth of full scale) at or
    // after `fromMs`, or -1.
    qint64 soundFrom(qint64 fromMs) const;
    // The share of the blocks from `fromMs` to `toMs` that were heard.
    double heardShare(qint64 fromMs, qint64 toMs) const;
    // The RMS of what sounded from `fromMs` to `toMs`, as a share of full
    // scale; 0 when nothing was recorded then.
    double loudness(qint64 fromMs, qint64 toMs) const;

private:
    QProcess m_parec;
    QList<std::pair<qint64, double>> m_blocks; // time, RMS as a share of full scale
    qint64 m_samples = 0, m_startMs = 0;
};

// A sound server of the test's own, with a null sink as its default, on a
// socket of its own; PULSE_SERVER takes `address()`. PipeWire is served by
// pipewire-pulse, with WirePlumber (scripts/pipewire-server.sh).
class PrivateSoundServer
{
public:
    enum Kind { PulseAudio, PipeWire };
    explicit PrivateSoundServer(Kind kind = PulseAudio) : m_kind(kind) {}
    ~PrivateSoundServer() { kill(); }
    static bool installed(Kind kind);
    bool start(); // waits until a client can play on it
    QByteArray address() const;
    void kill();

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Sets an environment variable while it lives; the old value (or none)
// comes back however the test ends.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_saved;
};

// GLib's criticals abort the program while it lives.
class FatalCriticals
{
public:
    FatalCriticals();
    ~FatalCriticals();
    FatalCriticals(const FatalCriticals &) = delete;
    FatalCriticals &operator=(const FatalCriticals &) = delete;

private:
    int m_was;
};

// Calls `added` with each element put in a bin, on the thread that puts
// it there, from construction until `remove()` or destruction.
class ElementAddedHook
{
public:
    explicit ElementAddedHook(std::function<void(GstElement *)> added);
    ~ElementAddedHook() { remove(); }
    ElementAddedHook(const ElementAddedHook &) = delete;
    ElementAddedHook &operator=(const ElementAddedHook &) = delete;
    void remove();

private:
    unsigned m_signal = 0;
    unsigned long m_hook = 0;
};

// File names a path must survive as they are. `typed`: the file dialog
// cannot take the name, so a test sets it as typed.
struct HostileName
{
    const char *label;
    QString name;
    bool typed;
};
QList<HostileName> hostileNames();

// GStreamer's leak tracer writing to `file`: the environment it needs from
// GStreamer's first use on.
QList<std::pair<QByteArray, QByteArray>> leakTracerEnvironment(const QString &file);
// The objects the tracer's `file` lists as alive when GStreamer was
// released; nothing when GStreamer was never released.
std::optional<QByteArrayList> gstObjectsAlive(const QString &file);
