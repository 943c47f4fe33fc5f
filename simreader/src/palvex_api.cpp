// The exported C functions: the 13 of the device library and the control
// interface. Each takes the one lock, records itself in the call log and
// forwards to the simulator.
#include "palvex.h"
#include "palvex_sim.h"

#include "call_log.h"
#include "scenario.h"
#include "sim_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <string>

#ifdef _WIN32
#include <process.h>
#define PALVEXSIM_PID _getpid
#else
#include <unistd.h>
#define PALVEXSIM_PID getpid
#endif

using simreader::Scenario;

namespace {

// The device contract has one calling thread; the lock only keeps a test
// that drives the controls from another thread honest. A spin flag, since
// mingw's win32 thread model has no std::mutex.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct Simulator {
    SpinLock lock;
    bool started = false;
    simreader::SimReader reader;
    simreader::CallLog log{PALVEXSIM_LOG_CAPACITY};
    bool logIdlePolls = false;
    bool lastPollIdle = false;
    // PALVEX_SIM_CALL_LOG: the call log, also as lines in a file, for tests
    // that watch a host in another process.
    std::FILE *callFile = nullptr;
};

Simulator &Instance() {
    // Never destroyed: a host may still call us from its own exit handlers.
    static Simulator *sim = new Simulator();
    return *sim;
}

void LoadScenarioFromEnvironment(Simulator &sim) {
    const char *path = std::getenv("PALVEX_SIM_SCENARIO");
    if (!path || !*path) {
        return;
    }
    std::string text;
    std::string error;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
    } else {
        // One byte beyond the limit, so that the parser reports an oversized file.
        text.resize(simreader::kScenarioMaxBytes + 1);
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    Scenario scenario;
    if (error.empty() && simreader::ParseScenario(text.data(), text.size(), scenario, error)) {
        sim.reader.Apply(scenario);
        return;
    }
    std::fprintf(stderr,
                 "palvex simulator: scenario file \"%s\": %s; using the default behaviour\n", path,
                 error.c_str());
    sim.reader.Reset();
}

void OpenCallFileFromEnvironment(Simulator &sim) {
    const char *path = std::getenv("PALVEX_SIM_CALL_LOG");
    if (!path || !*path) {
        return;
    }
    // Appended to, so that several processes can share one file.
    sim.callFile = std::fopen(path, "a");
    if (!sim.callFile) {
        std::fprintf(stderr, "palvex simulator: call log \"%s\" cannot be opened; not written\n",
                     path);
    }
}

// Holds the lock for one call; the first call of the process reads the
// scenario file and opens the call log file named in the environment.
class Session {
public:
    Session() : sim_(Instance()) {
        sim_.lock.lock();
        if (!sim_.started) {
            sim_.started = true;
            OpenCallFileFromEnvironment(sim_);
            LoadScenarioFromEnvironment(sim_);
        }
    }

    ~Session() { sim_.lock.unlock(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    simreader::SimReader &Reader() { return sim_.reader; }
    Simulator &Sim() { return sim_; }

    int Log(const std::string &text, int result) {
        sim_.lastPollIdle = false;
        sim_.log.Add(text, result);
        if (sim_.callFile) {
            // One write per line, whole, so lines of processes do not mix.
            std::fprintf(sim_.callFile, "%ld %s %d\n", static_cast<long>(PALVEXSIM_PID()),
                         text.c_str(), result);
            std::fflush(sim_.callFile);
        }
        return result;
    }

private:
    Simulator &sim_;
};

std::string Ptr(const void *p) {
    return p ? "ptr" : "null";
}

std::string Args(std::initializer_list<std::string> parts) {
    std::string out = "(";
    for (const auto &p : parts) {
        if (out.size() > 1) {
            out += ",";
        }
        out += p;
    }
    return out + ")";
}

void CopyText(const std::string &text, char *out, int outSize) {
    if (!out || outSize <= 0) {
        return;
    }
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(outSize - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

extern "C" {

PALVEX_API int OpenDevice(int port, int baud, int flags) {
    Session s;
    using std::to_string;
    return s.Log("OpenDevice" + Args({to_string(port), to_string(baud), to_string(flags)}),
                 s.Reader().OpenDevice());
}

PALVEX_API int LinkDevice(int password) {
    Session s;
    return s.Log("LinkDevice" + Args({std::to_string(password)}), s.Reader().LinkDevice());
}

PALVEX_API int GetDeviceSnStr(int index, char *sn) {
    Session s;
    return s.Log("GetDeviceSnStr" + Args({std::to_string(index), Ptr(sn)}),
                 s.Reader().GetDeviceSn(sn));
}

PALVEX_API int CloseDevice(void) {
    Session s;
    return s.Log("CloseDevice()", s.Reader().CloseDevice());
}

PALVEX_API int EnrollTemplate(void) {
    Session s;
    return s.Log("EnrollTemplate()", s.Reader().StartJob(true));
}

PALVEX_API int CaptureTemplate(void) {
    Session s;
    return s.Log("CaptureTemplate()", s.Reader().StartJob(false));
}

PALVEX_API int GetWorkMsg(void) {
    Session s;
    int msg = s.Reader().GetWorkMsg();
    // A host polls a million times a second; idle polls would bury the
    // calls that matter.
    if (msg == 0 && !s.Sim().logIdlePolls) {
        s.Sim().lastPollIdle = true;
        return 0;
    }
    return s.Log("GetWorkMsg()", msg);
}

PALVEX_API int GetRetMsg(void) {
    Session s;
    int ret = s.Reader().GetRetMsg();
    if (s.Sim().lastPollIdle) {
        s.Sim().lastPollIdle = false;
        return ret;
    }
    return s.Log("GetRetMsg()", ret);
}

PALVEX_API int GetTemplateByCap(unsigned char *tp, int *tplen) {
    Session s;
    return s.Log("GetTemplateByCap" + Args({Ptr(tp), Ptr(tplen)}),
                 s.Reader().GetTemplate(false, tp, tplen));
}

PALVEX_API int GetTemplateByEnl(unsigned char *tp, int *tplen) {
    Session s;
    return s.Log("GetTemplateByEnl" + Args({Ptr(tp), Ptr(tplen)}),
                 s.Reader().GetTemplate(true, tp, tplen));
}

PALVEX_API int GetImageSize(int *width, int *height) {
    Session s;
    return s.Log("GetImageSize" + Args({Ptr(width), Ptr(height)}),
                 s.Reader().GetImageSize(width, height));
}

PALVEX_API int GetRawImage(unsigned char *image, int *size) {
    Session s;
    return s.Log("GetRawImage" + Args({Ptr(image), Ptr(size)}),
                 s.Reader().GetRawImage(image, size));
}

PALVEX_API int MatchTemplateOne(unsigned char *src, unsigned char *dst, int size) {
    Session s;
    return s.Log("MatchTemplateOne" + Args({Ptr(src), Ptr(dst), std::to_string(size)}),
                 s.Reader().Match(src, dst, size));
}

PALVEXSIM_API void palvexsim_reset(void) {
    Session s;
    s.Reader().Reset();
    s.Sim().log.Clear();
    s.Sim().logIdlePolls = false;
    s.Sim().lastPollIdle = false;
}

PALVEXSIM_API int palvexsim_load_scenario(const char *text, char *error, int error_size) {
    Session s;
    s.Sim().log.Clear();
    s.Sim().logIdlePolls = false;
    s.Sim().lastPollIdle = false;
    Scenario scenario;
    std::string reason;
    std::size_t size = text ? std::strlen(text) : 0;
    bool ok = simreader::ParseScenario(text, size, scenario, reason);
    s.Reader().Apply(scenario);
    CopyText(ok ? std::string() : reason, error, error_size);
    return ok ? 1 : 0;
}

PALVEXSIM_API void palvexsim_set_attached(int attached) {
    Session s;
    s.Reader().SetAttached(attached != 0);
}

PALVEXSIM_API int palvexsim_set_finger(int finger) {
    Session s;
    return s.Reader().SetFinger(finger) ? 1 : 0;
}

PALVEXSIM_API void palvexsim_set_manual_clock(int manual) {
    Session s;
    s.Reader().Clock().SetManual(manual != 0);
}

PALVEXSIM_API void palvexsim_advance_ms(int milliseconds) {
    Session s;
    s.Reader().Clock().Advance(milliseconds);
}

PALVEXSIM_API int palvexsim_log_count(void) {
    Session s;
    return static_cast<int>(s.Sim().log.Count());
}

PALVEXSIM_API int palvexsim_log_entry(int index, char *text, int text_size, int *result) {
    Session s;
    const simreader::CallLog &log = s.Sim().log;
    if (index < 0 || static_cast<std::size_t>(index) >= log.Count()) {
        return 0;
    }
    CopyText(log.Text(static_cast<std::size_t>(index)), text, text_size);
    if (result) {
        *result = log.Result(static_cast<std::size_t>(index));
    }
    return 1;
}

PALVEXSIM_API int palvexsim_log_text(char *buffer, int buffer_size) {
    Session s;
    std::string all = s.Sim().log.AllText();
    CopyText(all, buffer, buffer_size);
    return static_cast<int>(all.size());
}

PALVEXSIM_API int palvexsim_log_dropped(void) {
    Session s;
    return s.Sim().log.Dropped();
}

PALVEXSIM_API void palvexsim_log_clear(void) {
    Session s;
    s.Sim().log.Clear();
    s.Sim().lastPollIdle = false;
}

PALVEXSIM_API void palvexsim_log_idle_polls(int on) {
    Session s;
    s.Sim().logIdlePolls = on != 0;
}

} // extern "C"
