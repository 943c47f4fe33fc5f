// Drives the simulated reader through its C interface the way the service
// does: one GetWorkMsg and one GetRetMsg per tick.
#pragma once

#include "palvex.h"
#include "palvex_sim.h"

#include <string>
#include <vector>

struct JobRun {
    std::vector<int> events; // every nonzero work message, in order
    int retAtEnd = -1;       // GetRetMsg right after the end message
    std::vector<unsigned char> templ;
};

// Polls a started job on the manual clock, advancing stepMs after every
// tick, until 5 or 6 or until maxMs of simulated time have passed.
inline JobRun PollJob(int stepMs, int maxMs = 60000) {
    JobRun run;
    for (int t = 0; t <= maxMs; t += stepMs) {
        int w = GetWorkMsg();
        int r = GetRetMsg();
        if (w != 0) {
            run.events.push_back(w);
        }
        if (w == 5 || w == 6) {
            run.retAtEnd = r;
            unsigned char buffer[PALVEX_TEMPLATE_BYTES] = {};
            int size = -1;
            if (w == 5) {
                GetTemplateByCap(buffer, &size);
            } else {
                GetTemplateByEnl(buffer, &size);
            }
            if (size > 0 && size <= PALVEX_TEMPLATE_BYTES) {
                run.templ.assign(buffer, buffer + size);
            }
            return run;
        }
        palvexsim_advance_ms(stepMs);
    }
    return run;
}

// Opens and links the reader as the service does at start-up.
inline bool OpenReader() {
    CloseDevice();
    if (!OpenDevice(0, 0, 0)) {
        return false;
    }
    return LinkDevice(0) != 0;
}

inline std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    int n = palvexsim_log_count();
    for (int i = 0; i < n; ++i) {
        char text[128];
        palvexsim_log_entry(i, text, sizeof text, nullptr);
        lines.push_back(text);
    }
    return lines;
}
