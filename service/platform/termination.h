// When the system asks the process to end (SIGTERM from a session manager or
// `kill`, SIGINT from Ctrl+C, SIGHUP when the terminal goes; a console close
// on Windows), the application quits as its menu's Quit makes it, so the
// single-instance lock and socket and the reader are let go as on any clean
// exit. One implementation file per platform.
#pragma once

// Call once, from the GUI thread, once the application object exists.
void quitOnTerminationRequest();
