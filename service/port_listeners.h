// Who listens on a TCP port, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6) and from the links in /proc/PID/fd.
#pragma once

#include <QByteArray>
#include <QList>

struct ListeningSocket {
    quint64 inode = 0;
    // The user that owns the socket: the tables give it for every user's
    // sockets, where a process's descriptors can only be read for our own.
    quint32 uid = 0;

    bool operator==(const ListeningSocket &other) const {
        return inode == other.inode && uid == other.uid;
    }
};

// A table holds one socket a line; more lines than this are not looked at.
constexpr int kMaxSocketTableLines = 65536;

// The sockets of a /proc/net/tcp or /proc/net/tcp6 table that listen (state
// 0A) on port, on any local address. The header line and any line that is
// not a well-formed row are skipped; each inode is listed once.
QList<ListeningSocket> listeningSocketsOnPort(const QByteArray &table, quint16 port);

// The inode of a descriptor's link text "socket:[12345]"; 0 for any other
// text (files, pipes, "anon_inode:…").
quint64 socketInodeOfLink(const QByteArray &linkTarget);
