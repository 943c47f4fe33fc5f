#include "refusal_log.h"

bool RefusalLog::shouldLog(const QString &key) {
    if (!window.isValid() || window.elapsed() >= 60 * 1000) {
        window.start();
        logged.clear();
    }
    const QString cut = key.left(kMaxLoggedOriginChars);
    if (logged.size() >= 20 || logged.contains(cut))
        return false;
    logged.insert(cut);
    return true;
}
