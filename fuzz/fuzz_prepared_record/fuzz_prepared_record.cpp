// Input: one mode byte, then the bytes of a prepared record (zero-padded to
// TROVEMARK_PREPARED_BYTES). Mode bit 0 seals the record's check value
// first, so that damage gets past it to the rest of the check. A record
// TrovemarkCheckPrepared accepts must compare as UserMatch compares the
// template it was made from, against itself and another, and in a search.
#include "prepared.h"
#include "trovemark.h"

#include <cstdint>
#include <cstring>

namespace {

void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A plain template of a dozen minutiae on a lattice.
void OtherTemplate(unsigned char *t) {
    std::memset(t, 0, TROVEMARK_TEMPLATE_BYTES);
    t[0] = 3;
    t[2] = 60;
    t[3] = 12;
    for (int i = 0; i < 12; ++i) {
        const uint32_t x = 60 + 30 * (i % 4);
        const uint32_t y = 70 + 40 * (i / 4);
        const uint32_t angle = (37 * i) % 360;
        const uint32_t w = x << 23 | y << 14 | angle << 5 | 12u << 1 | (i & 1u);
        unsigned char *m = t + 56 + 4 * i;
        m[0] = static_cast<unsigned char>(w >> 24);
        m[1] = static_cast<unsigned char>(w >> 16);
        m[2] = static_cast<unsigned char>(w >> 8);
        m[3] = static_cast<unsigned char>(w);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static TrovemarkPrepared gallery[2];
    TrovemarkPrepared &record = gallery[0];
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&record);
    std::memset(bytes, 0, sizeof record);
    const std::size_t n = size - 1 < sizeof record ? size - 1 : sizeof record;
    std::memcpy(bytes, data + 1, n);
    if ((data[0] & 1) != 0) {
        trovemark::SealRecord(bytes);
    }
    const int accepted = TrovemarkCheckPrepared(&record);
    Require(accepted == (trovemark::CheckRecord(bytes) ? 1 : 0));
    if (accepted == 0) {
        return 0;
    }
    // The template the record holds, as the library keeps it.
    unsigned char held[TROVEMARK_TEMPLATE_BYTES];
    std::memcpy(held, bytes + trovemark::kRecordTemplateOffset, sizeof held);
    unsigned char other[TROVEMARK_TEMPLATE_BYTES];
    OtherTemplate(other);
    TrovemarkPrepared &otherRecord = gallery[1];
    Require(TrovemarkPrepare(other, &otherRecord) == 1);

    int plainSelf = -1;
    int plainOther = -1;
    int plainBack = -1;
    UserMatch(held, held, 1, &plainSelf);
    UserMatch(held, other, 1, &plainOther);
    UserMatch(other, held, 1, &plainBack);
    int self = -1;
    int against = -1;
    int back = -1;
    TrovemarkMatchPrepared(&record, &record, 1, &self);
    TrovemarkMatchPrepared(&record, &otherRecord, 1, &against);
    TrovemarkMatchPrepared(&otherRecord, &record, 1, &back);
    Require(self == plainSelf && against == plainOther && back == plainBack);

    TrovemarkCandidate found[2];
    const int k = TrovemarkIdentify(&otherRecord, gallery, 2, 0, 0, 1, found, 2);
    const int best = plainBack > 0 ? plainBack : 0;
    int otherSelf = 0;
    UserMatch(other, other, 1, &otherSelf);
    Require(k == 1 && found[0].score == (best >= otherSelf ? best : otherSelf));
    return 0;
}
