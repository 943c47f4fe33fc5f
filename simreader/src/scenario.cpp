#include "scenario.h"

#include "located_json.h"

#include <cmath>
#include <exception>
#include <limits>

namespace simreader {

std::vector<ScriptStep> DefaultCaptureScript() {
    // Place finger, three pictures as it settles, then the template.
    return {{50, 1}, {450, 7}, {350, 7}, {350, 7}, {250, 5}};
}

std::vector<ScriptStep> DefaultEnrolScript() {
    std::vector<ScriptStep> steps;
    for (int placement = 0; placement < 3; ++placement) {
        steps.push_back({placement == 0 ? 50 : 700, placement == 0 ? 1 : 3});
        steps.push_back({450, 7});
        steps.push_back({300, 7});
        if (placement < 2) {
            steps.push_back({250, 2});
        }
    }
    steps.push_back({250, 6});
    return steps;
}

namespace {

class Reader {
public:
    explicit Reader(std::string &error) : error_(error) {}

    bool Fail(const JsonValue &at, const std::string &what) {
        error_ = "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                 ": " + what;
        return false;
    }

    bool Int(const JsonValue &v, const char *name, long long low, long long high, long long &out) {
        std::string range = std::to_string(low) + " to " + std::to_string(high);
        if (v.kind != JsonValue::Kind::Number || std::floor(v.number) != v.number ||
            v.number < static_cast<double>(low) || v.number > static_cast<double>(high)) {
            return Fail(v, std::string("\"") + name + "\" must be an integer from " + range);
        }
        out = static_cast<long long>(v.number);
        return true;
    }

    bool Int(const JsonValue &v, const char *name, long long low, long long high, int &out) {
        long long wide;
        if (!Int(v, name, low, high, wide)) {
            return false;
        }
        out = static_cast<int>(wide);
        return true;
    }

    bool Bool(const JsonValue &v, const char *name, bool &out) {
        if (v.kind != JsonValue::Kind::Bool) {
            return Fail(v, std::string("\"") + name + "\" must be true or false, not " +
                               KindName(v.kind));
        }
        out = v.boolean;
        return true;
    }

    bool Keys(const JsonValue &object, const char *what, const std::vector<std::string> &known) {
        if (object.kind != JsonValue::Kind::Object) {
            return Fail(object,
                        std::string(what) + " must be an object, not " + KindName(object.kind));
        }
        for (const auto &member : object.members) {
            bool found = false;
            for (const auto &k : known) {
                found = found || k == member.first;
            }
            if (!found) {
                std::string list;
                for (const auto &k : known) {
                    list += (list.empty() ? "\"" : ", \"") + k + "\"";
                }
                return Fail(member.second, "unknown key \"" + member.first + "\" in " + what +
                                               " (known: " + list + ")");
            }
        }
        return true;
    }

    bool Script(const JsonValue &v, const char *name, std::vector<ScriptStep> &out) {
        if (v.kind != JsonValue::Kind::Array) {
            return Fail(v, std::string("\"") + name + "\" must be an array of steps");
        }
        if (v.items.size() > kMaxScriptSteps) {
            return Fail(v, std::string("\"") + name + "\" has more than " +
                               std::to_string(kMaxScriptSteps) + " steps");
        }
        for (const auto &item : v.items) {
            if (!Keys(item, "a step", {"msg", "delay", "ok", "width", "height"})) {
                return false;
            }
            ScriptStep step;
            const JsonValue *msg = item.Find("msg");
            if (!msg) {
                return Fail(item, "a step needs \"msg\", the work message to report");
            }
            const long long intMax = std::numeric_limits<int>::max();
            const long long intMin = std::numeric_limits<int>::min();
            if (!Int(*msg, "msg", intMin, intMax, step.msg)) {
                return false;
            }
            if (const JsonValue *d = item.Find("delay")) {
                if (!Int(*d, "delay", 0, 600000, step.delayMs)) {
                    return false;
                }
            }
            if (const JsonValue *ok = item.Find("ok")) {
                if (!Bool(*ok, "ok", step.ok)) {
                    return false;
                }
            }
            step.hasWidth = item.Find("width") != nullptr;
            step.hasHeight = item.Find("height") != nullptr;
            if (!Size(item, step.width, step.height)) {
                return false;
            }
            out.push_back(step);
        }
        return true;
    }

    // Sizes may be zero, negative or too large on purpose: the service's
    // guards are tested with them.
    bool Size(const JsonValue &object, int &width, int &height) {
        if (const JsonValue *w = object.Find("width")) {
            if (!Int(*w, "width", -100000, 100000, width)) {
                return false;
            }
        }
        if (const JsonValue *h = object.Find("height")) {
            if (!Int(*h, "height", -100000, 100000, height)) {
                return false;
            }
        }
        return true;
    }

    bool Top(const JsonValue &root, Scenario &s) {
        if (!Keys(root, "the scenario",
                  {"attached", "open", "link", "serial", "finger", "fingers", "capture", "enrol",
                   "image", "matchScore", "speed", "seed"})) {
            return false;
        }
        for (const auto &member : root.members) {
            const std::string &key = member.first;
            const JsonValue &v = member.second;
            bool ok = true;
            if (key == "attached") {
                ok = Bool(v, "attached", s.attached);
            } else if (key == "open") {
                ok = Bool(v, "open", s.openOk);
            } else if (key == "link") {
                ok = Bool(v, "link", s.linkOk);
            } else if (key == "serial") {
                if (v.kind != JsonValue::Kind::String || v.text.size() > 31) {
                    return Fail(v, "\"serial\" must be a string of at most 31 bytes");
                }
                s.serial = v.text;
            } else if (key == "finger") {
                ok = Int(v, "finger", 1, kFingerCount, s.finger);
            } else if (key == "fingers") {
                if (v.kind != JsonValue::Kind::Array || v.items.size() > kMaxFingerQueue) {
                    return Fail(v, "\"fingers\" must be an array of at most " +
                                       std::to_string(kMaxFingerQueue) + " finger numbers");
                }
                for (const auto &item : v.items) {
                    int f = 0;
                    if (!Int(item, "fingers", 1, kFingerCount, f)) {
                        return false;
                    }
                    s.fingerQueue.push_back(f);
                }
            } else if (key == "capture") {
                s.hasCaptureScript = true;
                ok = Script(v, "capture", s.captureScript);
            } else if (key == "enrol") {
                s.hasEnrolScript = true;
                ok = Script(v, "enrol", s.enrolScript);
            } else if (key == "image") {
                ok = Keys(v, "\"image\"", {"width", "height"}) &&
                     Size(v, s.imageWidth, s.imageHeight);
            } else if (key == "matchScore") {
                s.hasMatchScore = true;
                ok = Int(v, "matchScore", std::numeric_limits<int>::min(),
                         std::numeric_limits<int>::max(), s.matchScore);
            } else if (key == "speed") {
                if (v.kind != JsonValue::Kind::Number || !(v.number >= 0.01 && v.number <= 1000)) {
                    return Fail(v, "\"speed\" must be a number from 0.01 to 1000");
                }
                s.speed = v.number;
            } else if (key == "seed") {
                long long seed = 0;
                ok = Int(v, "seed", 0, 9007199254740991LL, seed);
                s.seed = static_cast<std::uint64_t>(seed);
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    std::string &error_;
};

} // namespace

bool ParseScenario(const char *text, std::size_t size, Scenario &out, std::string &error) {
    out = Scenario();
    // nlohmann-json throws when memory runs out; the callers are C functions.
    try {
        JsonValue root;
        if (!ReadLocatedJson(text, size, kScenarioMaxBytes, kScenarioMaxDepth, root, error)) {
            return false;
        }
        Scenario parsed;
        Reader reader(error);
        if (!reader.Top(root, parsed)) {
            return false;
        }
        out = parsed;
        return true;
    } catch (const std::exception &e) {
        out = Scenario();
        try { // even the reason may not fit
            error = std::string("cannot be read: ") + e.what();
        } catch (const std::exception &) {
            error.clear();
        }
        return false;
    }
}

} // namespace simreader
