// POSIX: the handler only writes the signal's number to a socket pair; a
// notifier on the other end quits the event loop, where Qt may be called.
#include "termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

void onSignal(int number) {
    const char byte = char(number);
    // Nothing more may be done in a handler; never blocks, and a full pair
    // already wakes us.
    const ssize_t written = ::write(wakeFds[0], &byte, 1);
    (void)written;
}

} // namespace

void quitOnTerminationRequest() {
    if (wakeFds[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        const ssize_t read = ::read(wakeFds[1], &byte, 1);
        (void)read;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}
