// Windows: a console's close or Ctrl+C comes on a thread of its own; the quit
// is queued to the application's thread. A GUI process without a console
// gets none of these, and a logoff ends it through its windows instead.
#include "termination.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void quitOnTerminationRequest() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
