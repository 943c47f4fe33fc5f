// What a scenario can change about the simulated reader, and the reader
// of its JSON form. Every field is optional; an absent field keeps the
// default behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simreader {

constexpr int kFingerCount = 10;
constexpr std::size_t kMaxScriptSteps = 256;
constexpr std::size_t kMaxFingerQueue = 1000;
// A scenario file is written by hand: a few KiB, a few levels deep.
constexpr std::size_t kScenarioMaxBytes = 64 * 1024;
constexpr int kScenarioMaxDepth = 16;

struct ScriptStep {
    int delayMs = 0;       // after the previous event, or the start of the job
    int msg = 0;           // the work message GetWorkMsg returns
    bool ok = true;        // outcome, for the end messages 5 and 6
    bool hasWidth = false; // image size reported for this picture, when given
    int width = 0;
    bool hasHeight = false;
    int height = 0;
};

struct Scenario {
    bool attached = true;
    bool openOk = true;
    bool linkOk = true;
    std::string serial = "SIM00001";
    int finger = 1;
    std::vector<int> fingerQueue; // one finger per job, before `finger`
    bool hasCaptureScript = false;
    std::vector<ScriptStep> captureScript;
    bool hasEnrolScript = false;
    std::vector<ScriptStep> enrolScript;
    int imageWidth = 256;
    int imageHeight = 288;
    bool hasMatchScore = false;
    int matchScore = 0;
    double speed = 1;
    std::uint64_t seed = 0;
};

// The sequences a job follows when no scenario replaces them.
std::vector<ScriptStep> DefaultCaptureScript();
std::vector<ScriptStep> DefaultEnrolScript();

// Reads a scenario. On failure returns false, leaves `out` at the defaults
// and gives the reason, with the line and column of the offending value.
bool ParseScenario(const char *text, std::size_t size, Scenario &out, std::string &error);

} // namespace simreader
