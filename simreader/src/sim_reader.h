// The simulated reader's state machine behind the 13 device functions:
// attachment, open and link state, the running job with its timeline,
// the latest picture and the last templates. Not thread-safe; the C
// entry points serialise access.
#pragma once

#include "palvex.h"
#include "scenario.h"
#include "virtual_finger.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace simreader {

// Steady time in milliseconds, scaled by the scenario's speed, or driven
// by hand in tests.
class SimClock {
public:
    SimClock();
    double NowMs() const;
    void SetSpeed(double speed);
    void SetManual(bool manual);
    void Advance(double ms);

private:
    using Steady = std::chrono::steady_clock;
    bool manual_ = false;
    double manualMs_ = 0;
    double speed_ = 1;
    double baseMs_ = 0;
    Steady::time_point origin_;
};

class SimReader {
public:
    SimReader();

    void Reset();
    void Apply(const Scenario &scenario);
    SimClock &Clock() { return clock_; }

    void SetAttached(bool attached);
    bool SetFinger(int finger);

    int OpenDevice();
    int LinkDevice();
    int GetDeviceSn(char *sn);
    int CloseDevice();
    int StartJob(bool enrol);
    int GetWorkMsg();
    int GetRetMsg() const { return retMsg_; }
    int GetTemplate(bool enrol, unsigned char *tp, int *tplen) const;
    int GetImageSize(int *width, int *height) const;
    int GetRawImage(unsigned char *image, int *size);
    int Match(const unsigned char *src, const unsigned char *dst, int size) const;

private:
    struct Job {
        bool running = false;
        bool enrol = false;
        bool aborted = false;
        int finger = 1;
        std::uint64_t seed = 0;
        std::vector<ScriptStep> steps;
        std::vector<double> dueMs;
        std::size_t next = 0;
        std::vector<Impression> placements;
        int picturesOfPlacement = 0;
    };
    struct Picture {
        bool valid = false;
        int finger = 1;
        Impression impression;
        int settle = 0;
        int width = 0;
        int height = 0;
        std::vector<unsigned char> pixels; // rendered on first read
    };

    const Finger &FingerById(int id);
    void NewPlacement();
    int EndJob(int msg, bool ok);

    SimClock clock_;
    Scenario scenario_;
    bool attached_ = true;
    bool opened_ = false;
    bool linked_ = false;
    int finger_ = 1;
    std::size_t fingerQueuePos_ = 0;
    std::uint64_t jobCounter_ = 0;
    Job job_;
    int retMsg_ = 0;
    Picture picture_;
    std::vector<unsigned char> capTemplate_;
    std::vector<unsigned char> enlTemplate_;
    std::vector<std::unique_ptr<Finger>> fingers_;
};

} // namespace simreader
