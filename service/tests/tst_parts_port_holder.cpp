#include "port_holder.h"
#include "port_listeners.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_DECLARE_METATYPE(QList<ListeningSocket>)

namespace {

const QByteArray kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

// One row as the kernel writes it; port 21187 is 52C3.
QByteArray row(const char *local, const char *state, unsigned uid, unsigned long long inode) {
    return QByteArray("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  " + QByteArray::number(uid) + "        0 " +
           QByteArray::number(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// Wine (8.0, measured) lists a listening socket but gives 0 as its owner, so
// there only a real Windows shows the owner being named.
bool ownersAreHidden() {
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace

class TestPortHolder : public QObject {
    Q_OBJECT

private slots:
    void tables_data();
    void tables();
    void tableLineBound();
    void socketLinks_data();
    void socketLinks();
    void findsThisProcess();
    void freePortHasNoHolder();
};

void TestPortHolder::tables_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QList<ListeningSocket>>("expected");
    using List = QList<ListeningSocket>;
    QTest::newRow("loopback listener")
        << kHeader + row("0100007F:52C3", "0A", 1000, 4242) << List{{4242, 1000}};
    QTest::newRow("any address listens too")
        << kHeader + row("00000000:52C3", "0A", 0, 7) << List{{7, 0}};
    QTest::newRow("IPv6 loopback")
        << kHeader + row("00000000000000000000000001000000:52C3", "0A", 1001, 9) << List{{9, 1001}};
    QTest::newRow("lower-case hex port")
        << kHeader + row("0100007F:52c3", "0A", 5, 10) << List{{10, 5}};
    QTest::newRow("connected, not listening")
        << kHeader + row("0100007F:52C3", "01", 1000, 11) + row("0100007F:52C3", "06", 1000, 12)
        << List{};
    QTest::newRow("another port") << kHeader + row("0100007F:52C4", "0A", 1000, 13) << List{};
    QTest::newRow("the header alone is no row") << kHeader << List{};
    QTest::newRow("no header: the first line is skipped as one")
        << row("0100007F:52C3", "0A", 1, 14) << List{};
    QTest::newRow("each inode once, in order")
        << kHeader + row("0100007F:52C3", "0A", 1, 20) + row("00000000:52C3", "0A", 2, 21) +
               row("0100007F:52C3", "0A", 1, 20)
        << List{{20, 1}, {21, 2}};
    QTest::newRow("inode 0 (a socket going away)")
        << kHeader + row("0100007F:52C3", "0A", 1, 0) << List{};
    QTest::newRow("malformed rows are skipped")
        << kHeader + "   0: 0100007F:52C3 00000000:0000 0A\n" +
               "   1: 0100007F52C3 00000000:0000 0A 0:0 0:0 0 1 0 30\n" +
               "   2: 0100007Z:52C3 00000000:0000 0A 0:0 0:0 0 1 0 31\n" +
               "   3: 0100007F:152C3 00000000:0000 0A 0:0 0:0 0 1 0 32\n" +
               "   4: 0100007F:52C3 00000000:0000 0A 0:0 0:0 0 -1 0 33\n" +
               "   5: 0100007F:52C3 00000000:0000 0A 0:0 0:0 0 1 0 3x\n" +
               "   6 0100007F:52C3 00000000:0000 0A 0:0 0:0 0 1 0 34\n" +
               "   7: 0100007F:52C3 00000000:0000 0A 0:0 0:0 0 99999999999 0 35\n" +
               row("0100007F:52C3", "0A", 3, 36)
        << List{{36, 3}};
    QTest::newRow("nothing") << QByteArray() << List{};
}

void TestPortHolder::tables() {
    QFETCH(QByteArray, table);
    QFETCH(QList<ListeningSocket>, expected);
    QCOMPARE(listeningSocketsOnPort(table, 21187), expected);
}

void TestPortHolder::tableLineBound() {
    const QByteArray filler = row("0100007F:0050", "0A", 0, 1);
    QByteArray table = kHeader;
    for (int i = 1; i < kMaxSocketTableLines; ++i)
        table += filler;
    const QByteArray atBound = table + row("0100007F:52C3", "0A", 0, 2);
    QCOMPARE(listeningSocketsOnPort(atBound, 21187), (QList<ListeningSocket>{{2, 0}}));
    const QByteArray pastBound = table + filler + row("0100007F:52C3", "0A", 0, 2);
    QVERIFY(listeningSocketsOnPort(pastBound, 21187).isEmpty());
}

void TestPortHolder::socketLinks_data() {
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<quint64>("inode");
    QTest::newRow("socket") << QByteArray("socket:[12345]") << quint64(12345);
    QTest::newRow("largest") << QByteArray("socket:[18446744073709551615]")
                             << quint64(18446744073709551615ULL);
    QTest::newRow("past 64 bits") << QByteArray("socket:[18446744073709551616]") << quint64(0);
    QTest::newRow("file") << QByteArray("/dev/null") << quint64(0);
    QTest::newRow("pipe") << QByteArray("pipe:[12345]") << quint64(0);
    QTest::newRow("anon inode") << QByteArray("anon_inode:[eventfd]") << quint64(0);
    QTest::newRow("no digits") << QByteArray("socket:[]") << quint64(0);
    QTest::newRow("sign") << QByteArray("socket:[+5]") << quint64(0);
    QTest::newRow("unclosed") << QByteArray("socket:[5") << quint64(0);
    QTest::newRow("trailing text") << QByteArray("socket:[5] (deleted)") << quint64(0);
}

void TestPortHolder::socketLinks() {
    QFETCH(QByteArray, link);
    QFETCH(quint64, inode);
    QCOMPARE(socketInodeOfLink(link), inode);
}

// The system's own answer for a port this test holds.
void TestPortHolder::findsThisProcess() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const PortHolder holder = findPortHolder(server.serverPort());
    if (ownersAreHidden()) {
        QCOMPARE(holder.pid, qint64(0));
        QVERIFY(!holder.known());
        return;
    }
    QCOMPARE(holder.pid, QCoreApplication::applicationPid());
    QCOMPARE(holder.program, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QVERIFY(holder.user.isEmpty());
}

void TestPortHolder::freePortHasNoHolder() {
    quint16 port = 0;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    QVERIFY(!findPortHolder(port).known());
}

QTEST_GUILESS_MAIN(TestPortHolder)
#include "tst_parts_port_holder.moc"
