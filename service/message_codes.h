// Values of "workmsg" in the messages the service sends. The progress codes
// and the two end codes are the device library's own work messages passed on;
// the answer codes are chosen so that they never collide with those.
#pragma once

namespace MessageCode {

// Progress of a running job, forwarded unchanged.
constexpr int Progress1 = 1;
constexpr int Progress2 = 2;
constexpr int Progress3 = 3;
constexpr int Progress8 = 8;
constexpr int Progress255 = 255;

// End of a job: retmsg 1 with the template in data1, or retmsg 0.
constexpr int CaptureEnd = 5;
constexpr int EnrolEnd = 6;

// A new picture of the finger, PNG in "image".
constexpr int Image = 7;

// Answers to commands.
constexpr int Match = 9;
constexpr int WsqImage = 10;
constexpr int OpenDevice = 15;
constexpr int AboutImage = 18;
constexpr int GetSn = 19;

// True for the work messages that are forwarded as plain progress.
constexpr bool isProgress(int workmsg) {
    return workmsg == Progress1 || workmsg == Progress2 || workmsg == Progress3 ||
           workmsg == Progress8 || workmsg == Progress255;
}

} // namespace MessageCode
