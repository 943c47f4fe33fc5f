#include "refusal_log.h"

RefusalLog::RefusalLog(Clock clock) : now(std::move(clock)) {
    ownClock.start();
}

qint64 RefusalLog::time() const {
    return now ? now() : ownClock.elapsed();
}

void RefusalLog::startMinuteIfOver() {
    const qint64 at = time();
    if (!started || at - minuteStart >= 60 * 1000) {
        started = true;
        minuteStart = at;
        logged.clear();
        keysOfSite.clear();
    }
}

bool RefusalLog::shouldLog(const QString &key) {
    startMinuteIfOver();
    const QString cut = key.left(kMaxLoggedOriginChars);
    if (logged.size() >= kMaxPerMinute || logged.contains(cut))
        return false;
    logged.insert(cut);
    return true;
}

bool RefusalLog::shouldLog(const QString &key, const QString &site) {
    startMinuteIfOver();
    const QString cut = key.left(kMaxLoggedOriginChars);
    if (logged.contains(cut))
        return false;
    // Only taken keys are counted, so what is held stays within kMaxWithFirsts.
    const auto counted = keysOfSite.constFind(site);
    const int ofSite = counted == keysOfSite.cend() ? 0 : counted.value();
    if (ofSite >= kMaxPerSite)
        return false;
    const bool first = ofSite == 0;
    if (logged.size() >= (first ? kMaxWithFirsts : kMaxPerMinute))
        return false;
    logged.insert(cut);
    keysOfSite[site] = ofSite + 1;
    return true;
}
