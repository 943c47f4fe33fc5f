#include "device_change_record.h"

#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(DeviceChange::Kind)

namespace {

const QString readerPath =
    QStringLiteral("\\\\?\\USB#VID_0483&PID_5720#6&1a2b3c4&0&1#{a5dcbf10-6530-11d2-901f-"
                   "00c04fb951ed}");

void putUint32(QByteArray &bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

// A DEV_BROADCAST_DEVICEINTERFACE_W as Windows lays it out; declaredSize < 0
// means the true size of header, GUID, name and NUL.
QByteArray record(quint32 deviceType, const QString &name, bool terminated = true,
                  qint64 declaredSize = -1) {
    QByteArray bytes(12, '\0');
    putUint32(bytes, 4, deviceType);
    const char guid[16] = {'\x10', '\xbf', '\xdc', '\xa5', '\x30', '\x65', '\xd2', '\x11',
                           '\x90', '\x1f', '\x00', '\xc0', '\x4f', '\xb9', '\x51', '\xed'};
    bytes.append(guid, 16);
    for (QChar c : name) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    if (terminated) {
        bytes.append(2, '\0');
    }
    putUint32(bytes, 0, declaredSize < 0 ? quint32(bytes.size()) : quint32(declaredSize));
    return bytes;
}

} // namespace

class TestDeviceRecord : public QObject {
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void otherEventsLeaveTheRecordAlone();
};

void TestDeviceRecord::records_data() {
    QTest::addColumn<quint32>("event");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("available"); // bytes given to the reader; -1: all
    QTest::addColumn<DeviceChange::Kind>("kind");
    QTest::addColumn<QString>("path");

    const quint32 arrival = 0x8000;
    const quint32 removal = 0x8004;
    const QByteArray reader = record(5, readerPath);

    QTest::newRow("arrival") << arrival << reader << -1 << DeviceChange::Arrival << readerPath;
    QTest::newRow("removal") << removal << reader << -1 << DeviceChange::Removal << readerPath;
    QTest::newRow("query remove") << 0x8001u << reader << -1 << DeviceChange::None << QString();
    QTest::newRow("remove pending") << 0x8003u << reader << -1 << DeviceChange::None << QString();
    QTest::newRow("custom event") << 0x8006u << reader << -1 << DeviceChange::None << QString();
    QTest::newRow("high bits set") << 0x18000u << reader << -1 << DeviceChange::None << QString();
    QTest::newRow("volume") << arrival << record(2, readerPath) << -1 << DeviceChange::None
                            << QString();
    QTest::newRow("port") << removal << record(3, readerPath) << -1 << DeviceChange::None
                          << QString();
    QTest::newRow("handle") << arrival << record(6, readerPath) << -1 << DeviceChange::None
                            << QString();
    QTest::newRow("type in high byte")
        << arrival << record(0x05000000, readerPath) << -1 << DeviceChange::None << QString();
    QTest::newRow("stops at NUL") << arrival << record(5, QString("ABC") + QChar(0) + "DEF") << -1
                                  << DeviceChange::Arrival << "ABC";
    QTest::newRow("empty name") << arrival << record(5, QString()) << -1 << DeviceChange::Arrival
                                << QString();
    QTest::newRow("unterminated, exact size")
        << arrival << record(5, "VID_0483", false) << -1 << DeviceChange::Arrival << "VID_0483";
    QTest::newRow("size cuts the name") << arrival << record(5, "VID_0483&PID_5720", true, 28 + 8)
                                        << -1 << DeviceChange::Arrival << "VID_";
    QTest::newRow("odd size drops the half unit")
        << arrival << record(5, "ABCD", true, 28 + 5) << -1 << DeviceChange::Arrival << "AB";
    QTest::newRow("size larger than the bytes") << arrival << record(5, "VID_0483", false, 4096)
                                                << -1 << DeviceChange::Arrival << "VID_0483";
    QTest::newRow("bytes fewer than the size")
        << removal << reader << 28 + 6 << DeviceChange::Removal << "\\\\?";
    QTest::newRow("size covers only the header")
        << arrival << record(5, readerPath, true, 12) << -1 << DeviceChange::Arrival << QString();
    QTest::newRow("size short of the header")
        << arrival << record(5, readerPath, true, 11) << -1 << DeviceChange::None << QString();
    QTest::newRow("size zero") << arrival << record(5, readerPath, true, 0) << -1
                               << DeviceChange::None << QString();
    QTest::newRow("size 0xffffffff")
        << arrival << record(5, "X", false, 0xffffffffu) << -1 << DeviceChange::Arrival << "X";
    QTest::newRow("bytes short of the header")
        << arrival << reader << 11 << DeviceChange::None << QString();
    QTest::newRow("no bytes") << arrival << QByteArray() << -1 << DeviceChange::None << QString();
    QTest::newRow("UTF-16 beyond Latin-1")
        << arrival << record(5, QString::fromUtf8("\xe8\xaf\xbb\xef\xbb\xbf\xf0\x9f\x96\x90")) << -1
        << DeviceChange::Arrival << QString::fromUtf8("\xe8\xaf\xbb\xef\xbb\xbf\xf0\x9f\x96\x90");
}

void TestDeviceRecord::records() {
    QFETCH(quint32, event);
    QFETCH(QByteArray, bytes);
    QFETCH(int, available);
    QFETCH(DeviceChange::Kind, kind);
    QFETCH(QString, path);
    // Exactly the given bytes on the heap, so ASan sees any read past them.
    const std::size_t count = available < 0 ? std::size_t(bytes.size()) : std::size_t(available);
    std::vector<unsigned char> given(bytes.constData(), bytes.constData() + count);
    const DeviceChange change = readDeviceChange(event, count ? given.data() : nullptr, count);
    QCOMPARE(change.kind, kind);
    QCOMPARE(change.path, path);
}

void TestDeviceRecord::otherEventsLeaveTheRecordAlone() {
    // DBT_DEVNODES_CHANGED and DBT_CONFIGCHANGED carry no record; lParam is 0
    // or garbage and must not be dereferenced.
    const auto *garbage = reinterpret_cast<const unsigned char *>(std::uintptr_t(0x10));
    QCOMPARE(readDeviceChange(0x0007, garbage, 1 << 20).kind, DeviceChange::None);
    QCOMPARE(readDeviceChange(0x0018, garbage, 1 << 20).kind, DeviceChange::None);
    QCOMPARE(readDeviceChange(0x8000, nullptr, 1 << 20).kind, DeviceChange::None);
}

QTEST_APPLESS_MAIN(TestDeviceRecord)
#include "tst_parts_device_record.moc"
