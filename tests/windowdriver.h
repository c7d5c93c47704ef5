#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

class TForm2;

// Waits for a condition while the event loop runs.
bool waitUntil(const std::function<bool()> &condition, int ms = 5000);

// What error boxes showed.
struct BoxSeen
{
    int count = 0;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool aboveWhileOpen = true;
};

// Drives the window as a user does: the open-file dialog, the error boxes.
class WindowDriver
{
public:
    explicit WindowDriver(TForm2 &form) : m_form(form) {}
    // Whether the window is in the window manager's top-most layer.
    bool above();
    // Presses Open and types `path` into the dialog (cancels it when empty).
    bool choose(const QString &path, bool *aboveWhileOpen = nullptr);
    // Acknowledges every error box that shows, recording the last.
    void watchBoxes(BoxSeen &seen);

private:
    TForm2 &m_form;
};
