#pragma once
#include <QString>
#include <functional>

class QWidget;

inline const QString kAppTitle = QStringLiteral("Видеоплеер");

// The message with a full stop, unless it ends in one or in a character
// whose code is no higher than the full stop's.
QString withFullStop(const QString &message);

// Runs one event handler; a failure it raises ends it and is shown in one
// modal box (error icon, OK, the application's title), then the event loop
// carries on. Nothing thrown ever crosses the event loop.
void runHandler(QWidget *window, const std::function<void()> &handler);

// The box itself.
void showError(QWidget *window, const QString &message);
