#ifndef QUENLITH_REFUSAL_LOG_H
#define QUENLITH_REFUSAL_LOG_H

#include <QElapsedTimer>
#include <QSet>
#include <QString>

// Any web site can knock as often as it likes and nothing clears the log, so
// within a minute each refused origin is logged once and at most 20 in all.
// What the person is offered about refused sites is limited the same way.
class RefusalLog {
public:
    static constexpr int kWindowMs = 60 * 1000;
    static constexpr int kMaxPerWindow = 20;
    // Longer origins count as their first this many characters.
    static constexpr int kMaxKeyChars = 200;

    bool shouldLog(const QString &origin) {
        if (!window.isValid() || window.elapsed() >= kWindowMs) {
            window.start();
            logged.clear();
        }
        const QString key = origin.left(kMaxKeyChars);
        if (logged.size() >= kMaxPerWindow || logged.contains(key))
            return false;
        logged.insert(key);
        return true;
    }

private:
    QElapsedTimer window;
    QSet<QString> logged;
};

#endif
