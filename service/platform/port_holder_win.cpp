// Windows: the TCP table with owner process ids, and the image name of that
// process where we may ask for it.
#include "port_holder.h"

#include <QFileInfo>
#include <QVector>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

namespace {

// The first call passes no buffer and size 0, so it fails with ERROR_INSUFFICIENT_BUFFER and
// leaves the needed byte count in size; a later call fills the buffer. Any other error, or four
// tries without a fit, gives an empty vector, which the caller treats as no listeners.
template <typename Table> QVector<char> ownerTable(ULONG family) {
    QVector<char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = GetExtendedTcpTable(buffer.isEmpty() ? nullptr : buffer.data(), &size,
                                                 FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        // The table may grow between the two calls.
        buffer.resize(int(size + sizeof(Table)));
        // The next call must be told the enlarged capacity, not the size just reported.
        size = DWORD(buffer.size());
    }
    return QVector<char>();
}

// IPv4 is searched first, so its listener wins when both families have one on the port.
DWORD ownerOnPort(quint16 port) {
    const QVector<char> v4 = ownerTable<MIB_TCPTABLE_OWNER_PID>(AF_INET);
    if (!v4.isEmpty()) {
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(v4.constData());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            // The low 16 bits hold the port in network byte order: port 80 reads as 0x5000, and
            // ntohs turns it back into 80.
            if (ntohs(u_short(table->table[i].dwLocalPort)) == port)
                return table->table[i].dwOwningPid;
        }
    }
    const QVector<char> v6 = ownerTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (!v6.isEmpty()) {
        const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(v6.constData());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            if (ntohs(u_short(table->table[i].dwLocalPort)) == port)
                return table->table[i].dwOwningPid;
        }
    }
    return 0;
}

QString imageName(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return QString();
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    QString name;
    // length goes in as the capacity and comes back as the characters written, without the
    // terminator.
    if (QueryFullProcessImageNameW(process, 0, path, &length))
        name = QFileInfo(QString::fromWCharArray(path, int(length))).fileName();
    CloseHandle(process);
    return name;
}

} // namespace

PortHolder findPortHolder(quint16 port) {
    PortHolder holder;
    const DWORD pid = ownerOnPort(port);
    if (pid == 0)
        return holder;
    holder.pid = qint64(pid);
    // The name may be empty when the process cannot be queried; the pid alone still makes known()
    // true.
    holder.program = imageName(pid);
    return holder;
}
