// Scenario text from anywhere must neither crash the simulator nor make
// it write past the service's buffers: parse it, and when it is accepted,
// run a capture and an enrolment with it on a hand-driven clock.
#include "scenario.h"
#include "sim_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void RunJob(simreader::SimReader &reader, bool enrol, std::size_t steps) {
    reader.StartJob(enrol);
    bool pictureRead = false;
    for (std::size_t i = 0; i < steps + 4; ++i) {
        reader.Clock().Advance(700000); // past the longest delay
        int msg = reader.GetWorkMsg();
        reader.GetRetMsg();
        if (msg == 7 && !pictureRead) {
            // Rendering is slow, so one picture per job is enough.
            pictureRead = true;
            int width = 0, height = 0, size = 0;
            reader.GetImageSize(&width, &height);
            std::vector<unsigned char> image(PALVEX_IMAGE_BYTES);
            reader.GetRawImage(image.data(), &size);
        }
        if (msg == 5 || msg == 6) {
            std::vector<unsigned char> templ(PALVEX_TEMPLATE_BYTES);
            int size = 0;
            reader.GetTemplate(msg == 6, templ.data(), &size);
            if (size > 0) {
                std::vector<unsigned char> exact(templ.begin(), templ.begin() + size);
                reader.Match(exact.data(), exact.data(), size);
            }
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    simreader::Scenario scenario;
    std::string error;
    if (!simreader::ParseScenario(reinterpret_cast<const char *>(data), size, scenario, error)) {
        return 0;
    }
    static simreader::SimReader reader;
    reader.Apply(scenario);
    reader.Clock().SetManual(true);
    reader.OpenDevice();
    reader.LinkDevice();
    char sn[PALVEX_SN_BYTES];
    reader.GetDeviceSn(sn);
    RunJob(reader, false, scenario.captureScript.size() + 5);
    RunJob(reader, true, scenario.enrolScript.size() + 12);
    return 0;
}
