// The per-user entry that starts the service at logon: the Run key value
// "Tessaport" on Windows, the autostart desktop entry Tessaport.desktop under
// $XDG_CONFIG_HOME/autostart on Linux. One implementation file per platform.
//
// An entry is a text in its platform's stored form; writeEntry(e) makes
// readEntry() give e back, so "registered" is readEntry() == executableEntry()
// on every platform and the logic on top is written once.
#pragma once

#include <QString>

namespace AutoRun {

// The entry that names the running executable (needs the application object).
QString executableEntry();

// The stored entry; empty when there is none.
QString readEntry();

// Store or remove the entry. Failures are not reported; a write never
// leaves a half-written entry behind.
void writeEntry(const QString &entry);
void removeEntry();

// The stored entry names exactly this executable.
inline bool isRegistered() {
    const QString entry = executableEntry();
    return !entry.isEmpty() && readEntry() == entry;
}

} // namespace AutoRun
