#pragma once
#include <QIcon>
#include <QImage>

// The application's artwork: a blue optical disc.
QImage discImage(int size);
QIcon discIcon();
