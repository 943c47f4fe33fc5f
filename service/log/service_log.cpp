#include "log/service_log.h"

#include "refusal_log.h"

#include <QUrl>

QString textForLog(const QString &text) {
    const QByteArray escaped = QUrl::toPercentEncoding(text.left(kMaxLoggedOriginChars), ":/[]");
    return QString::fromLatin1(escaped);
}
