// What one page, or all of them together, may cost the service: plain rules
// over counts, so the bounds can be tested at and just past their limits.
#pragma once

#include <QVector>
#include <QtGlobal>

// Text waiting in the service to be written to one page. A reading page
// keeps this near zero (the kernel's socket buffer takes each message at
// once); a capture at full rate sends about 2 MiB a second. Past the bound
// the page is taken for one that does not read and is closed.
constexpr qint64 kMaxQueuedBytesPerPage = 4 * 1024 * 1024;

// The longest message a page may send. Templates are under 1 KiB, a match
// request two of them; without a bound a page could make us buffer gigabytes.
// A page that sends more is closed with 1009, the others carry on.
constexpr qint64 kMaxIncomingMessageBytes = 1024 * 1024;

// Text waiting in the service for all pages together. Sixteen pages that do
// not read fill it; past it the page with the most waiting is closed first,
// so what slow pages hold stays far under pages times the per-page bound.
constexpr qint64 kMaxQueuedBytesAllPages = 64 * 1024 * 1024;

// Connected pages. A desktop has a handful; this many covers any real use
// and, times the queue bound, caps what all pages can hold (512 MiB).
constexpr int kMaxPages = 128;

// Connections whose handshake has not arrived yet. Each holds a descriptor
// for up to the handshake timeout, so they are bounded apart from pages; while
// this many are open, further connections wait in the kernel's backlog (50
// more, beyond which the kernel drops them and clients try again a second
// later). As many as pages, so a burst of pages that all connect at once
// goes straight in; with the pages that makes 256 descriptors at most.
constexpr int kMaxHandshakesInProgress = 128;

// A connection that has sent nothing for this long is dropped: a browser
// writes its request head at once. The full handshake timeout holds for one
// that has begun its head.
constexpr int kSilentConnectionMs = 2000;

// While the handshake slots are full, a new connection takes the slot of the
// oldest one that has sent nothing, or else of the oldest that has had at
// least this long to finish its head; a browser's head arrives in
// milliseconds, so only connections that hold a slot on purpose lose it.
constexpr int kEvictableHeadMs = 1000;

// A connection in its handshake, as the rule for giving up its slot sees it.
struct PendingConnection {
    qint64 acceptedAtMs = 0;
    bool heard = false;     // it has sent a byte
    bool answering = false; // its answer is being written; it leaves by itself
};

// The index of the connection to drop for a newcomer at nowMs, or -1.
int connectionToEvict(const QVector<PendingConnection> &pending, qint64 nowMs);

// A browser's handshake is under 1 KiB; cookies for the loopback host can
// add a few more. A longer request head is refused.
constexpr int kMaxRequestHeadBytes = 16 * 1024;

// How long accepting pauses after the process ran out of descriptors.
constexpr int kAcceptRetryMs = 500;

// Close code for a page that is closed because it does not read: the
// private range (4000-4999), so it cannot be mistaken for a protocol error.
constexpr int kCloseCodeNotReading = 4000;

// True when queuedBytes are more than one page may keep waiting.
bool pageFellBehind(qint64 queuedBytes);

// True when queuedBytes, summed over all pages, are more than they may keep.
bool pagesFellBehind(qint64 queuedBytes);

// True when a page arriving while pages are connected must be refused.
bool pageCapReached(int pages);

// True when no further connection is accepted while handshakesInProgress
// are open.
bool handshakeCapReached(int handshakesInProgress);
