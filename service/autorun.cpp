#include "window.h"

// TODO(autorun): first-start registration for logon.
bool Window::initAutoRun() {
    return false;
}

// TODO(autorun): compare the stored logon entry with this executable.
int Window::isAutoRunRegistered() {
    return 0;
}

// TODO(autorun): toggle the logon entry.
void Window::setAutoRun(bool bautorun) {
    Q_UNUSED(bautorun);
}
