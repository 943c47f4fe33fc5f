// The service's log, as its window shows it. Every line enters here, and a
// line only ever says what happened: no template, picture or serial number a
// page sends or is sent is ever logged, and text a page chose (an origin, a
// host) goes in through textForLog.
#pragma once

#include <QObject>
#include <QString>

class ServiceLog : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void append(const QString &line) { emit lineAdded(line); }

signals:
    void lineAdded(const QString &line);
};

// One line on standard error, for the person who started the service by
// hand; at logon nobody reads it, so what matters also goes to the log.
void printOnStandardError(const QString &line);

// A page's own text (an Origin or Host header) as a line may show it: cut to
// kMaxLoggedOriginChars; markup (the log view takes rich text) and control
// characters escaped, a serialised origin left as it is.
QString textForLog(const QString &text);
