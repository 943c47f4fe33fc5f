// Any web site can knock as often as it likes and nothing clears the log, so
// within a minute each refused key (an origin, a host) is logged once and only
// so many in all. A site can make up names without end (every sub-domain is
// an origin of its own), so refusals that name a site are also shared out by
// site: one site cannot use up what another needs.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

// Keys are cut to this many characters, as the log shows them: the longest
// origin a browser sends ("https://", a 253-character host, ":65535") stays
// whole, so its end, which says whose it is, is seen.
constexpr int kMaxLoggedOriginChars = 267;

class RefusalLog {
public:
    // Milliseconds from any fixed point; tests give their own.
    using Clock = std::function<qint64()>;

    explicit RefusalLog(Clock now = Clock());

    // Keys a minute in all, except a site's first below.
    static constexpr int kMaxPerMinute = 20;
    // Keys of one site a minute.
    static constexpr int kMaxPerSite = 3;
    // A site's first key of the minute is taken even past kMaxPerMinute, so
    // a site that knocks late is still seen, up to this many keys in all.
    static constexpr int kMaxWithFirsts = 50;

    // True when a refusal for key is to be logged now: at most
    // kMaxPerMinute keys a minute.
    bool shouldLog(const QString &key);
    // The same for a key that belongs to site, under the per-site bounds
    // above; site may be empty, a site of its own.
    bool shouldLog(const QString &key, const QString &site);

private:
    void startMinuteIfOver();
    qint64 time() const;

    Clock now;
    QElapsedTimer ownClock;
    bool started = false;
    qint64 minuteStart = 0;
    QSet<QString> logged;
    QHash<QString, int> keysOfSite;
};
