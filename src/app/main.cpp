#include "TForm2.h"
#include "errordisplay.h"
#include "icon.h"
#include "media/TMediaPlayer.h"
#include "translations.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char **argv)
{
    // Stay-on-top and the embedded video need X11; a Wayland session runs
    // the player through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The player takes no arguments: the toolkit sees only the program name.
    int qtArgc = 1;
    char *qtArgv[] = {argc > 0 ? argv[0] : const_cast<char *>("videoplayer"), nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("videoplayer"));
    QApplication::setDesktopFileName(QStringLiteral("videoplayer"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    QApplication::setWindowIcon(discIcon());
    installQtTranslations();

    int status = 0;
    {
        TForm2 form;
        form.show();
        status = app.exec();
    }
    shutDownMedia();
    return status;
}
