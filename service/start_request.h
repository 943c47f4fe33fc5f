// What a later start asks of the instance already running for this user, over
// its local socket: one line, "show\n" or "quit\n", answered with one line.
// The running instance reads at most kMaxStartRequestBytes of it and waits
// kStartRequestWaitMs at most; older starts write nothing and wait for
// "shown\n", so no line in time, or a peer that goes, is a request to show.
#pragma once

#include <QByteArray>

// Room for any request line; what a peer sends beyond it is never read.
constexpr int kMaxStartRequestBytes = 16;

// How long the running instance waits for the request line.
constexpr int kStartRequestWaitMs = 1000;

constexpr char kShowRequestLine[] = "show\n";
constexpr char kQuitRequestLine[] = "quit\n";
constexpr char kShownAnswer[] = "shown\n";
constexpr char kQuittingAnswer[] = "quitting\n";

enum class StartRequest {
    // No whole line yet, and room for more.
    Incomplete,
    // Bring up the window: "show", a word this version does not know, or no
    // line within the bound, as a start older than the request line gets.
    Show,
    // Quit as the tray menu's Quit does.
    Quit,
};

// The request in the bytes a peer sent so far. Only the first line within
// the bound counts, spaces and a carriage return around its word aside; once
// the answer is not Incomplete, more bytes never change it.
StartRequest readStartRequest(const QByteArray &received);
