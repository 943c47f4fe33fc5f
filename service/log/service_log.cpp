#include "log/service_log.h"

#include "refusal_log.h"

#include <QUrl>

#include <cstdio>

void printOnStandardError(const QString &line) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

QString textForLog(const QString &text) {
    const QByteArray escaped = QUrl::toPercentEncoding(text.left(kMaxLoggedOriginChars), ":/[]");
    return QString::fromLatin1(escaped);
}
