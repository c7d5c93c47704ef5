// Writes the application icon at the sizes the desktop entry installs.
#include "icon.h"

#include <QString>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    for (int size : {16, 32, 48})
        if (!discImage(size).save(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/videoplayer-%1.png").arg(size)))
            return 1;
    return 0;
}
