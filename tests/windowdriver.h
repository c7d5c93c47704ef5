#pragma once
#include <QMap>
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QFileDialog;
class TForm2;

// Waits for a condition while the event loop runs.
bool waitUntil(const std::function<bool()> &condition, int ms = 5000);

// What error boxes showed.
struct BoxSeen
{
    int count = 0;
    QMap<QString, int> byFile; // by the file the player had as each showed
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool aboveWhileOpen = true;
    std::chrono::steady_clock::time_point lastShown;
};

// Drives the window as a user does: the open-file dialog, the error boxes.
class WindowDriver
{
public:
    explicit WindowDriver(TForm2 &form) : m_form(form) {}
    // Whether the window is in the window manager's top-most layer.
    bool above();
    // Presses Open once and types `path` into the dialog (cancels it when
    // empty); `look` sees the dialog first. False when no dialog came.
    bool choose(const QString &path, bool *aboveWhileOpen = nullptr,
                const std::function<void(QFileDialog *)> &look = {});
    // Acknowledges every error box that shows, recording the last.
    void watchBoxes(BoxSeen &seen);

private:
    TForm2 &m_form;
};

// The window as a user first meets it: shown, framed by the window
// manager and active, with a driver. For a test's init() and cleanup().
struct WindowFixture
{
    std::unique_ptr<TForm2> form;
    std::unique_ptr<WindowDriver> ui;
    void open();
    void close();
};
