// How the logon entry names the executable, on each platform, as portable
// text functions so that both forms are tested everywhere.
#pragma once

#include <QByteArray>
#include <QString>

// Windows Run value: the path with "\" separators, in double quotes, so that
// a path with spaces cannot start a program at a shorter prefix of it
// ("C:\Program.exe" for "C:\Program Files\...").
QString quotedNativePath(const QString &applicationFilePath);

// The Exec value of a desktop entry that runs program with no arguments:
// quoted as one argument, "%" doubled for field codes, and escaped as a
// desktop-entry string, so any path survives (spaces, quotes, backslashes,
// "$", "`", newlines).
QString desktopExecValue(const QString &program);

// The program an Exec value runs, when it is exactly one argument; empty for
// anything else (arguments, field codes, broken quoting).
QString programFromDesktopExec(const QString &execValue);

// A complete autostart desktop entry file for program, UTF-8.
QByteArray desktopEntryFile(const QString &program);

// The program named by the Exec key of the file's [Desktop Entry] group;
// empty when there is none or the entry is marked Hidden (which the autostart
// convention treats as deleted).
QString programFromDesktopEntry(const QByteArray &fileText);
