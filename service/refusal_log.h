// Any web site can knock as often as it likes and nothing clears the log, so
// within a minute each refused key (an origin, a host) is logged once and at
// most 20 in all.
#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QString>

// Keys are cut to this many characters, as the log shows them.
constexpr int kMaxLoggedOriginChars = 200;

class RefusalLog {
public:
    // True when a refusal for key is to be logged now.
    bool shouldLog(const QString &key);

private:
    QElapsedTimer window;
    QSet<QString> logged;
};
