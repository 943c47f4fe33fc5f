#include "reader_paths.h"

#include <QStringList>

bool containsBoth(const QString &text, const QString &first, const QString &second) {
    return text.contains(first, Qt::CaseSensitive) && text.contains(second, Qt::CaseSensitive);
}

int supportedReaderRow(const QString &path) {
    for (int row = 0; row < supportedReaderCount; ++row) {
        if (containsBoth(path, QLatin1String(supportedReaders[row].vendor),
                         QLatin1String(supportedReaders[row].product))) {
            return row;
        }
    }
    return -1;
}

namespace {

// A USB identifier is 16 bits: one to four hex digits, nothing else.
bool parseUsbId(const QString &text, unsigned *value) {
    if (text.isEmpty() || text.size() > 4) {
        return false;
    }
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) {
            return false;
        }
    }
    bool ok = false;
    *value = text.toUInt(&ok, 16);
    return ok;
}

QString hardwareId(unsigned vendor, unsigned product) {
    return QStringLiteral("USB\\VID_%1&PID_%2")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(product, 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

QString udevDevicePath(const QString &vendorId, const QString &modelId, const QString &product) {
    unsigned vendor = 0;
    unsigned model = 0;
    if (parseUsbId(vendorId, &vendor) && parseUsbId(modelId, &model)) {
        return hardwareId(vendor, model);
    }
    const QStringList parts = product.split(QLatin1Char('/'));
    if (parts.size() >= 2 && parseUsbId(parts.at(0), &vendor) && parseUsbId(parts.at(1), &model)) {
        return hardwareId(vendor, model);
    }
    return QString();
}

DeviceChange udevDeviceChange(const QString &action, const QString &vendorId,
                              const QString &modelId, const QString &product) {
    DeviceChange change;
    if (action == QLatin1String("add")) {
        change.kind = DeviceChange::Arrival;
    } else if (action == QLatin1String("remove")) {
        change.kind = DeviceChange::Removal;
    } else {
        return change;
    }
    change.path = udevDevicePath(vendorId, modelId, product);
    return change;
}
