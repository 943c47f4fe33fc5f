// Which program holds a TCP port of this machine, as far as the system tells:
// one file per platform.
#pragma once

#include <QString>

struct PortHolder {
    // The program's file name ("nc", "python3.exe"); empty when unknown.
    QString program;
    // 0 when unknown.
    qint64 pid = 0;
    // Set when only the owning user is known (another user's program on
    // Linux, whose descriptors cannot be read).
    QString user;

    bool known() const { return !program.isEmpty() || pid != 0 || !user.isEmpty(); }
};

// The first program found listening on port, on any local address.
PortHolder findPortHolder(quint16 port);
