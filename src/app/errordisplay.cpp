/*
 * Runs event handlers so that whatever they throw becomes a message box. runHandler picks the text
 * by exception type, and showError completes it through withFullStop and blocks until the user
 * closes the box.
 */
#include "errordisplay.h"

#include "media/mediaplayer.h"
#include "topmost.h"

#include <QMessageBox>

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showError(QWidget *window, const QString &message)
{
    // Declared before the box, so destroyed after it: the window returns to the top-most layer
    // only once the box is gone.
    ModalScope scope(window);
    // Owned by the application, like the framework's own box.
    QMessageBox box(QMessageBox::Critical, kAppTitle, withFullStop(message), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void runHandler(QWidget *window, const std::function<void()> &handler)
{
    QString message;
    try {
        handler();
        return;
    } catch (const EMCIDeviceError &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QString::fromLatin1(kUnknownErrorCode);
    }
    showError(window, message);
}
