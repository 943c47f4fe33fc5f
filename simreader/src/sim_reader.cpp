#include "sim_reader.h"

#include "fingerprint_render.h"
#include "match_templates.h"
#include "sim_random.h"
#include "template_writer.h"

#include <algorithm>
#include <cstring>

namespace simreader {

namespace {

// A job started without a linked reader ends with failure this soon, so
// a polling caller is not left waiting.
constexpr int kNoReaderFailMs = 100;

constexpr int kCaptureEnd = 5;
constexpr int kEnrolEnd = 6;
constexpr int kPlaceFinger = 1;
constexpr int kPlaceAgain = 3;
constexpr int kImageReady = 7;

} // namespace

SimClock::SimClock() : origin_(Steady::now()) {}

double SimClock::NowMs() const {
    if (manual_) {
        return manualMs_;
    }
    std::chrono::duration<double, std::milli> elapsed = Steady::now() - origin_;
    return baseMs_ + elapsed.count() * speed_;
}

void SimClock::SetSpeed(double speed) {
    // Rebase so that a change of speed never moves the time backwards.
    baseMs_ = NowMs();
    origin_ = Steady::now();
    speed_ = speed;
}

void SimClock::SetManual(bool manual) {
    if (manual == manual_) {
        return;
    }
    double now = NowMs();
    manual_ = manual;
    manualMs_ = now;
    baseMs_ = now;
    origin_ = Steady::now();
}

void SimClock::Advance(double ms) {
    if (manual_ && ms > 0) {
        manualMs_ += ms;
    }
}

SimReader::SimReader() {
    fingers_.resize(kFingerCount + 1);
}

void SimReader::Reset() {
    Apply(Scenario());
}

void SimReader::Apply(const Scenario &scenario) {
    scenario_ = scenario;
    clock_ = SimClock();
    clock_.SetSpeed(scenario.speed);
    attached_ = scenario.attached;
    opened_ = false;
    linked_ = false;
    finger_ = scenario.finger;
    fingerQueuePos_ = 0;
    jobCounter_ = 0;
    job_ = Job();
    retMsg_ = 0;
    picture_ = Picture();
    capTemplate_.clear();
    enlTemplate_.clear();
}

void SimReader::SetAttached(bool attached) {
    attached_ = attached;
    if (!attached) {
        CloseDevice();
    }
}

bool SimReader::SetFinger(int finger) {
    if (finger < 1 || finger > kFingerCount) {
        return false;
    }
    finger_ = finger;
    fingerQueuePos_ = scenario_.fingerQueue.size();
    return true;
}

int SimReader::OpenDevice() {
    // A job cut off by closing the reader is gone once it is opened again,
    // as with a real reader's library: no stale end message follows.
    if (job_.aborted) {
        job_ = Job();
        retMsg_ = 0;
    }
    opened_ = attached_ && scenario_.openOk;
    linked_ = false;
    return opened_ ? 1 : 0;
}

int SimReader::LinkDevice() {
    linked_ = opened_ && attached_ && scenario_.linkOk;
    return linked_ ? 1 : 0;
}

int SimReader::GetDeviceSn(char *sn) {
    if (!sn || !linked_) {
        return 0;
    }
    char text[PALVEX_SN_BYTES] = {};
    std::memcpy(text, scenario_.serial.data(),
                std::min(scenario_.serial.size(), static_cast<std::size_t>(PALVEX_SN_BYTES - 1)));
    std::memcpy(sn, text, PALVEX_SN_BYTES);
    return 1;
}

int SimReader::CloseDevice() {
    if (job_.running) {
        job_.aborted = true;
    }
    opened_ = false;
    linked_ = false;
    return 1;
}

const Finger &SimReader::FingerById(int id) {
    auto &slot = fingers_[static_cast<std::size_t>(id)];
    if (!slot) {
        slot.reset(new Finger(MakeFinger(id)));
    }
    return *slot;
}

int SimReader::StartJob(bool enrol) {
    job_ = Job();
    job_.running = true;
    job_.enrol = enrol;
    if (fingerQueuePos_ < scenario_.fingerQueue.size()) {
        job_.finger = scenario_.fingerQueue[fingerQueuePos_++];
    } else {
        job_.finger = finger_;
    }
    job_.seed = MixSeed(scenario_.seed, ++jobCounter_);
    retMsg_ = 0;
    bool ready = linked_ && attached_;
    if (!ready) {
        job_.steps = {{kNoReaderFailMs, enrol ? kEnrolEnd : kCaptureEnd, false}};
    } else if (enrol) {
        job_.steps = scenario_.hasEnrolScript ? scenario_.enrolScript : DefaultEnrolScript();
    } else {
        job_.steps = scenario_.hasCaptureScript ? scenario_.captureScript : DefaultCaptureScript();
    }
    // Due times are fixed now, against the steady clock, so the sequence
    // does not depend on how often the caller polls.
    double due = clock_.NowMs();
    for (const auto &step : job_.steps) {
        due += step.delayMs;
        job_.dueMs.push_back(due);
    }
    return ready ? 1 : 0;
}

void SimReader::NewPlacement() {
    const Finger &finger = FingerById(job_.finger);
    job_.placements.push_back(TakeImpression(finger, MixSeed(job_.seed, job_.placements.size())));
    job_.picturesOfPlacement = 0;
}

int SimReader::EndJob(int msg, bool ok) {
    job_.running = false;
    retMsg_ = ok ? 1 : 0;
    std::vector<unsigned char> &target = (msg == kEnrolEnd) ? enlTemplate_ : capTemplate_;
    target.clear();
    if (ok) {
        if (job_.placements.empty()) {
            NewPlacement();
        }
        const Finger &finger = FingerById(job_.finger);
        TemplateContent content = (msg == kEnrolEnd)
                                      ? MergeContent(finger, job_.placements)
                                      : CaptureContent(finger, job_.placements.back());
        target.resize(PALVEX_TEMPLATE_BYTES);
        target.resize(static_cast<std::size_t>(EncodeTemplate(content, target.data())));
    }
    return msg;
}

int SimReader::GetWorkMsg() {
    if (!job_.running) {
        return 0;
    }
    if (job_.aborted) {
        return EndJob(job_.enrol ? kEnrolEnd : kCaptureEnd, false);
    }
    if (job_.next >= job_.steps.size() || clock_.NowMs() < job_.dueMs[job_.next]) {
        return 0;
    }
    const ScriptStep step = job_.steps[job_.next++];
    switch (step.msg) {
    case kPlaceFinger:
    case kPlaceAgain:
        NewPlacement();
        break;
    case kImageReady:
        if (job_.placements.empty()) {
            NewPlacement();
        }
        picture_ = Picture();
        picture_.valid = true;
        picture_.finger = job_.finger;
        picture_.impression = job_.placements.back();
        picture_.settle = job_.picturesOfPlacement++;
        picture_.width = step.hasWidth ? step.width : scenario_.imageWidth;
        picture_.height = step.hasHeight ? step.height : scenario_.imageHeight;
        break;
    case kCaptureEnd:
    case kEnrolEnd:
        return EndJob(step.msg, step.ok);
    default:
        break;
    }
    return step.msg;
}

int SimReader::GetTemplate(bool enrol, unsigned char *tp, int *tplen) const {
    const std::vector<unsigned char> &source = enrol ? enlTemplate_ : capTemplate_;
    if (tplen) {
        *tplen = 0;
    }
    if (!tp || source.empty()) {
        return 0;
    }
    std::size_t n = std::min(source.size(), static_cast<std::size_t>(PALVEX_TEMPLATE_BYTES));
    std::memcpy(tp, source.data(), n);
    if (tplen) {
        *tplen = static_cast<int>(n);
    }
    return 1;
}

int SimReader::GetImageSize(int *width, int *height) const {
    if (width) {
        *width = picture_.valid ? picture_.width : 0;
    }
    if (height) {
        *height = picture_.valid ? picture_.height : 0;
    }
    return picture_.valid ? 1 : 0;
}

int SimReader::GetRawImage(unsigned char *image, int *size) {
    if (size) {
        *size = 0;
    }
    if (!image || !picture_.valid) {
        return 0;
    }
    const long long w = picture_.width;
    const long long h = picture_.height;
    if (w <= 0 || h <= 0) {
        return 1;
    }
    if (picture_.pixels.empty()) {
        picture_.pixels =
            RenderImpression(FingerById(picture_.finger), picture_.impression, picture_.settle);
    }
    // A reported size other than the sensor's is filled by resampling; one
    // beyond the caller's buffer is cut at the buffer's end.
    const long long n = std::min(w * h, static_cast<long long>(PALVEX_IMAGE_BYTES));
    if (w == kImageWidth && h == kImageHeight) {
        std::memcpy(image, picture_.pixels.data(), static_cast<std::size_t>(n));
        if (size) {
            *size = static_cast<int>(n);
        }
        return 1;
    }
    for (long long i = 0; i < n; ++i) {
        long long x = i % w * kImageWidth / w;
        long long y = i / w * kImageHeight / h;
        image[i] = picture_.pixels[static_cast<std::size_t>(y * kImageWidth + x)];
    }
    if (size) {
        *size = static_cast<int>(n);
    }
    return 1;
}

int SimReader::Match(const unsigned char *src, const unsigned char *dst, int size) const {
    if (scenario_.hasMatchScore) {
        return scenario_.matchScore;
    }
    // The matcher reads a fixed span, so both go through zero-padded copies
    // that hold no more than the caller's bytes.
    unsigned char a[PALVEX_TEMPLATE_BYTES] = {};
    unsigned char b[PALVEX_TEMPLATE_BYTES] = {};
    if (dst && size > 0) {
        std::memcpy(a, dst, static_cast<std::size_t>(std::min<int>(size, PALVEX_TEMPLATE_BYTES)));
    }
    if (src) {
        // No byte count comes with src: read its header first and then only
        // as much as the header says the template holds.
        std::size_t length = 1;
        if (src[trovemark::kFormatOffset] == trovemark::kTemplateFormat) {
            length = trovemark::kCountOffset + 1;
            const int count = trovemark::CountOf(src);
            if (count >= 1 && count <= trovemark::kMaxStoredMinutiae) {
                length = static_cast<std::size_t>(
                    trovemark::TemplateSize(std::min(count, trovemark::kMaxUsedMinutiae)));
            }
        }
        std::memcpy(b, src, length);
    }
    return trovemark::MatchTemplates(a, b);
}

} // namespace simreader
