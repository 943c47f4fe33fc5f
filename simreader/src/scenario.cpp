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

// The scenario's rules on the document. Each check names its value's path,
// so that a fault is reported where that value starts.
class Reader {
public:
    Reader(const LocatedJson &doc, std::string &error) : doc_(doc), error_(error) {}

    bool Fail(const JsonPath &at, const std::string &what) {
        error_ = doc_.Where(at) + ": " + what;
        return false;
    }

    bool Int(const Json &v, const JsonPath &at, const char *name, long long low, long long high,
             long long &out) {
        std::string range = std::to_string(low) + " to " + std::to_string(high);
        // Every number is taken as a double, as the file's author would read it.
        const double number = v.is_number() ? v.get<double>() : 0;
        if (!v.is_number() || std::floor(number) != number || number < static_cast<double>(low) ||
            number > static_cast<double>(high)) {
            return Fail(at, std::string("\"") + name + "\" must be an integer from " + range);
        }
        out = static_cast<long long>(number);
        return true;
    }

    bool Int(const Json &v, const JsonPath &at, const char *name, long long low, long long high,
             int &out) {
        long long wide;
        if (!Int(v, at, name, low, high, wide)) {
            return false;
        }
        out = static_cast<int>(wide);
        return true;
    }

    bool Bool(const Json &v, const JsonPath &at, const char *name, bool &out) {
        if (!v.is_boolean()) {
            return Fail(at,
                        std::string("\"") + name + "\" must be true or false, not " + KindName(v));
        }
        out = v.get<bool>();
        return true;
    }

    bool Keys(const Json &object, const JsonPath &at, const char *what,
              const std::vector<std::string> &known) {
        if (!object.is_object()) {
            return Fail(at, std::string(what) + " must be an object, not " + KindName(object));
        }
        for (const auto &member : object.items()) {
            bool found = false;
            for (const auto &k : known) {
                found = found || k == member.key();
            }
            if (!found) {
                std::string list;
                for (const auto &k : known) {
                    list += (list.empty() ? "\"" : ", \"") + k + "\"";
                }
                return Fail(at / member.key(), "unknown key \"" + member.key() + "\" in " + what +
                                                   " (known: " + list + ")");
            }
        }
        return true;
    }

    bool Script(const Json &v, const JsonPath &at, const char *name, std::vector<ScriptStep> &out) {
        if (!v.is_array()) {
            return Fail(at, std::string("\"") + name + "\" must be an array of steps");
        }
        if (v.size() > kMaxScriptSteps) {
            return Fail(at, std::string("\"") + name + "\" has more than " +
                                std::to_string(kMaxScriptSteps) + " steps");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            const Json &item = v[i];
            const JsonPath itemAt = at / i;
            if (!Keys(item, itemAt, "a step", {"msg", "delay", "ok", "width", "height"})) {
                return false;
            }
            ScriptStep step;
            if (!item.contains("msg")) {
                return Fail(itemAt, "a step needs \"msg\", the work message to report");
            }
            const long long intMax = std::numeric_limits<int>::max();
            const long long intMin = std::numeric_limits<int>::min();
            if (!Int(item.at("msg"), itemAt / "msg", "msg", intMin, intMax, step.msg)) {
                return false;
            }
            if (item.contains("delay") &&
                !Int(item.at("delay"), itemAt / "delay", "delay", 0, 600000, step.delayMs)) {
                return false;
            }
            if (item.contains("ok") && !Bool(item.at("ok"), itemAt / "ok", "ok", step.ok)) {
                return false;
            }
            step.hasWidth = item.contains("width");
            step.hasHeight = item.contains("height");
            if (!Size(item, itemAt, step.width, step.height)) {
                return false;
            }
            out.push_back(step);
        }
        return true;
    }

    // Sizes may be zero, negative or too large on purpose: the service's
    // guards are tested with them.
    bool Size(const Json &object, const JsonPath &at, int &width, int &height) {
        if (object.contains("width") &&
            !Int(object.at("width"), at / "width", "width", -100000, 100000, width)) {
            return false;
        }
        if (object.contains("height") &&
            !Int(object.at("height"), at / "height", "height", -100000, 100000, height)) {
            return false;
        }
        return true;
    }

    bool Top(const Json &root, Scenario &s) {
        const JsonPath top;
        if (!Keys(root, top, "the scenario",
                  {"attached", "open", "link", "serial", "finger", "fingers", "capture", "enrol",
                   "image", "matchScore", "speed", "seed"})) {
            return false;
        }
        for (const auto &member : root.items()) {
            const std::string &key = member.key();
            const Json &v = member.value();
            const JsonPath at = top / key;
            bool ok = true;
            if (key == "attached") {
                ok = Bool(v, at, "attached", s.attached);
            } else if (key == "open") {
                ok = Bool(v, at, "open", s.openOk);
            } else if (key == "link") {
                ok = Bool(v, at, "link", s.linkOk);
            } else if (key == "serial") {
                if (!v.is_string() || v.get_ref<const std::string &>().size() > 31) {
                    return Fail(at, "\"serial\" must be a string of at most 31 bytes");
                }
                s.serial = v.get<std::string>();
            } else if (key == "finger") {
                ok = Int(v, at, "finger", 1, kFingerCount, s.finger);
            } else if (key == "fingers") {
                if (!v.is_array() || v.size() > kMaxFingerQueue) {
                    return Fail(at, "\"fingers\" must be an array of at most " +
                                        std::to_string(kMaxFingerQueue) + " finger numbers");
                }
                for (std::size_t i = 0; i < v.size(); ++i) {
                    int f = 0;
                    if (!Int(v[i], at / i, "fingers", 1, kFingerCount, f)) {
                        return false;
                    }
                    s.fingerQueue.push_back(f);
                }
            } else if (key == "capture") {
                s.hasCaptureScript = true;
                ok = Script(v, at, "capture", s.captureScript);
            } else if (key == "enrol") {
                s.hasEnrolScript = true;
                ok = Script(v, at, "enrol", s.enrolScript);
            } else if (key == "image") {
                ok = Keys(v, at, "\"image\"", {"width", "height"}) &&
                     Size(v, at, s.imageWidth, s.imageHeight);
            } else if (key == "matchScore") {
                s.hasMatchScore = true;
                ok = Int(v, at, "matchScore", std::numeric_limits<int>::min(),
                         std::numeric_limits<int>::max(), s.matchScore);
            } else if (key == "speed") {
                const double speed = v.is_number() ? v.get<double>() : 0;
                if (!(speed >= 0.01 && speed <= 1000)) {
                    return Fail(at, "\"speed\" must be a number from 0.01 to 1000");
                }
                s.speed = speed;
            } else if (key == "seed") {
                long long seed = 0;
                ok = Int(v, at, "seed", 0, 9007199254740991LL, seed);
                s.seed = static_cast<std::uint64_t>(seed);
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    const LocatedJson &doc_;
    std::string &error_;
};

} // namespace

bool ParseScenario(const char *text, std::size_t size, Scenario &out, std::string &error) {
    out = Scenario();
    // Nothing thrown may reach the C functions that call this.
    try {
        LocatedJson doc;
        if (!ReadLocatedJson(text, size, kScenarioMaxBytes, kScenarioMaxDepth, doc, error)) {
            return false;
        }
        Scenario parsed;
        Reader reader(doc, error);
        if (!reader.Top(doc.root, parsed)) {
            return false;
        }
        out = parsed;
        return true;
    } catch (const std::exception &e) {
        out = Scenario();
        error = std::string("cannot be read: ") + e.what();
        return false;
    }
}

} // namespace simreader
