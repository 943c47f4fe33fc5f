#include "job_template.h"

#include "sim_random.h"
#include "template_writer.h"
#include "virtual_finger.h"

namespace simreader {

// The seeds follow the reader's own rule (SimReader::StartJob, NewPlacement);
// job_template_test holds the two together.
std::vector<unsigned char> JobTemplate(int finger, std::uint64_t scenarioSeed, int job,
                                       bool enrol) {
    const Finger f = MakeFinger(finger);
    const std::uint64_t jobSeed = MixSeed(scenarioSeed, static_cast<std::uint64_t>(job));
    std::vector<Impression> placements;
    const int count = enrol ? kEnrolPlacements : kCapturePlacements;
    for (int k = 0; k < count; ++k) {
        placements.push_back(TakeImpression(f, MixSeed(jobSeed, static_cast<std::uint64_t>(k))));
    }
    const TemplateContent content =
        enrol ? MergeContent(f, placements) : CaptureContent(f, placements.back());
    std::vector<unsigned char> bytes(PALVEX_TEMPLATE_BYTES);
    bytes.resize(static_cast<std::size_t>(EncodeTemplate(content, bytes.data())));
    return bytes;
}

} // namespace simreader
