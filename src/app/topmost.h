#pragma once
class QWidget;

// Puts the window into or out of the window manager's top-most layer
// (_NET_WM_STATE_ABOVE) without re-creating it: re-creating the top-level
// X window would destroy the native video window inside it.
void setStaysOnTop(QWidget *window, bool onTop);

// While one lives, the window is out of the top-most layer, so a dialog or
// box of ours that is not top-most shows above it.
class ModalScope
{
public:
    explicit ModalScope(QWidget *window);
    ~ModalScope();
    ModalScope(const ModalScope &) = delete;
    ModalScope &operator=(const ModalScope &) = delete;

private:
    QWidget *m_window;
};
